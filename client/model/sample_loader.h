// Reads a sample server folder: "server.txt" (the server and its custom classes), every
// "*.txt" of "objects/" (the objects, in file-name order) and the content files under
// "files/" that objects name. The folder is taken whole or not at all.
#pragma once

#include <string>

#include "model/sample_format.h"

namespace vnclient::model {

constexpr const char* kServerFileName = "server.txt";
constexpr const char* kObjectsFolderName = "objects";
constexpr const char* kFilesFolderName = "files";
// No single content file of a sample may be larger.
constexpr size_t kMaxSampleFileSize = 64u << 20;

bool LoadSampleFolder(const std::string& folder, ModelContents& contents, FormatError& error);

// Resolves the server's references (current user, root, shortcuts) once the items are known.
bool ResolveServerReferences(const ServerSection& server, const std::string& fileName, ModelContents& contents,
                             FormatError& error);

// The whole model checked as a loader checks it: ids unique and references sound.
bool CheckContents(const std::vector<Reference>& references, const ModelContents& contents, FormatError& error);

}  // namespace vnclient::model
