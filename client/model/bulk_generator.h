// Large folders for benchmarks and load tests: a collection of N documents of varied names,
// owners, dates and types added below a container of a model's contents. Content bytes are
// shared between the documents so that 100,000 items stay small in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/server_model.h"

namespace vnclient::model {

// Adds the collection (named name) with count documents below parent and returns its id, or
// 0 when the ids would leave the handle range. Ids continue after the highest in contents.
uint32_t AddGeneratedFolder(ModelContents& contents, uint32_t parent, const std::string& name, size_t count);

// Adds below parent a document of `bytes` bytes of generated text ("<name>.txt") and returns
// its id, or 0 when the ids would leave the handle range.
uint32_t AddLargeDocument(ModelContents& contents, uint32_t parent, const std::string& name, size_t bytes);

// Copies a sample folder to `output` and adds below its root one collection per count
// ("Generated <count>"), written as the objects file "objects/90-generated.txt", and, with
// documentBytes, the document "Large document" of that size in the "Policies" collection
// (its content in "files/generated/Large document.txt"). Every step is linear in the number
// of objects. False with the reason when it cannot.
bool WriteGeneratedSample(const std::string& sample, const std::string& output, const std::vector<size_t>& counts,
                          size_t* added, std::string* error, size_t documentBytes = 0);

}  // namespace vnclient::model
