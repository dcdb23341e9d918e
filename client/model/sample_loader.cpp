/*
 * Loads a folder of text files into a complete model, or leaves the caller's model as it was. The
 * server file comes first, since its class table is needed to read the object files. These add
 * their items and references to one local model, and only when all are in are the references
 * checked and the server's own handles turned into ids. The result is moved to the caller as the
 * last step.
 */
#include "model/sample_loader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace vnclient::model {
namespace {

namespace fs = std::filesystem;

// Takes the size first, so the limit is applied before any memory is allocated. Binary mode keeps
// the bytes read equal to that size; a file that has shrunk meanwhile fails the read.
bool ReadWholeFile(const fs::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return error = "cannot read " + path.string(), false;
  if (size > kMaxSampleFileSize) return error = path.string() + " is larger than the sample limit", false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return error = "cannot open " + path.string(), false;
  text.assign(static_cast<size_t>(size), '\0');
  if (size && !in.read(text.data(), static_cast<std::streamsize>(size)))
    return error = "cannot read " + path.string(), false;
  return true;
}

// A content reference is a relative path below files/: no root, no "..", forward slashes.
bool SafeRelativePath(const std::string& reference) {
  if (reference.empty() || reference.front() == '/' || reference.find('\\') != std::string::npos) return false;
  // Whole parts are compared, so "a..b/c.txt" passes while "a/../c.txt" is refused.
  for (const auto& part : fs::path(reference))
    if (part == ".." || part == ".") return false;
  return true;
}

}  // namespace

// Needs contents.items to be complete, since handles are looked up there. On failure contents may
// be partly filled. A wantedBase of 0 asks for any container, as the root and shortcuts do;
// another value asks for that base class.
bool ResolveServerReferences(const ServerSection& server, const std::string& fileName, ModelContents& contents,
                             FormatError& error) {
  std::unordered_map<uint32_t, const ServerItem*> byId;
  for (const auto& item : contents.items) byId.emplace(item.id, &item);
  auto resolve = [&](const std::string& handle, int line, uint16_t wantedBase, uint32_t& id) {
    auto h = ParseHandle(handle);
    auto it = h ? byId.find(h->id) : byId.end();
    const auto code = h ? server.classes.CodeOf(h->className) : std::nullopt;
    if (it == byId.end() || !code || *code != it->second->classCode) {
      error = {fileName, line, "no object " + handle};
      return false;
    }
    const uint16_t base = server.classes.BaseOf(*code);
    if (wantedBase && base != wantedBase) {
      error = {fileName, line, handle + " cannot be used here"};
      return false;
    }
    if (!wantedBase && !ClassTable::IsContainerCode(base)) {
      error = {fileName, line, handle + " is not a container"};
      return false;
    }
    id = h->id;
    return true;
  };
  // Copied before resolving, because the ids found below are written into this copy and would
  // otherwise be overwritten.
  contents.info = server.info;
  contents.classes = server.classes;
  if (server.userHandle.empty() || server.rootHandle.empty()) {
    error = {fileName, server.line, "server needs a user and a root"};
    return false;
  }
  if (!resolve(server.userHandle, server.line, kClassUser, contents.info.currentUser)) return false;
  if (!resolve(server.rootHandle, server.line, 0, contents.info.root)) return false;
  contents.info.shortcuts.clear();
  for (const auto& [handle, line] : server.shortcutHandles) {
    uint32_t id = 0;
    if (!resolve(handle, line, 0, id)) return false;
    contents.info.shortcuts.push_back(id);
  }
  return true;
}

bool CheckContents(const std::vector<Reference>& references, const ModelContents& contents, FormatError& error) {
  std::unordered_map<uint32_t, const ServerItem*> byId;
  for (const auto& item : contents.items) byId.emplace(item.id, &item);
  return CheckReferences(
      references,
      [&](uint32_t id) -> const ServerItem* {
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : it->second;
      },
      contents.classes, error);
}

bool LoadSampleFolder(const std::string& folder, ModelContents& contents, FormatError& error) {
  const fs::path root(folder);
  const fs::path filesRoot = root / kFilesFolderName;
  std::string text, why;

  const fs::path serverPath = root / kServerFileName;
  const std::string serverName = serverPath.string();
  if (!ReadWholeFile(serverPath, text, why)) return error = {serverName, 0, why}, false;
  std::vector<Section> sections;
  if (!ParseSections(text, serverName, sections, error)) return false;
  ServerSection server;
  if (!ReadServerSections(sections, serverName, server, error)) return false;

  std::vector<fs::path> objectFiles;
  std::error_code ec;
  // Errors go to ec instead of being thrown by the iterator. A missing folder ends the loop at
  // once, and the test after it tells that from an empty folder.
  for (fs::directory_iterator it(root / kObjectsFolderName, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".txt") objectFiles.push_back(it->path());
  if (ec) return error = {(root / kObjectsFolderName).string(), 0, "cannot list the objects folder"}, false;
  // Directory order is unspecified; sorting makes the order of items, and which fault is reported
  // first, the same on each run.
  std::sort(objectFiles.begin(), objectFiles.end());

  const ContentResolver resolveContent = [&](const std::string& reference, Bytes& content, std::string& failure) {
    if (!SafeRelativePath(reference)) return failure = "content must be a relative path below files/: " + reference, false;
    std::string bytes;
    if (!ReadWholeFile(filesRoot / reference, bytes, failure)) return false;
    content = std::make_shared<const std::string>(std::move(bytes));
    return true;
  };

  ModelContents loaded;
  std::vector<Reference> references;
  std::unordered_map<uint32_t, std::pair<std::string, int>> firstSeen;
  for (const auto& path : objectFiles) {
    const std::string name = path.string();
    if (!ReadWholeFile(path, text, why)) return error = {name, 0, why}, false;
    if (!ParseSections(text, name, sections, error)) return false;
    const size_t before = loaded.items.size();
    if (!ReadItemSections(sections, name, server.classes, resolveContent, loaded.items, references, error))
      return false;
    for (size_t i = before; i < loaded.items.size(); ++i) {
      // Each section gave one item, so the offset finds its header: with 5 items before this file,
      // item 7 comes from sections[2].
      const int line = sections[i - before].line;
      // Ids are unique across classes and files: Document-5 and Collection-5 clash, because
      // lookups go by number alone.
      auto [it, fresh] = firstSeen.emplace(loaded.items[i].id, std::make_pair(name, line));
      if (!fresh)
        return error = {name, line,
                        "object id " + std::to_string(loaded.items[i].id) + " already used at " + it->second.first +
                            ":" + std::to_string(it->second.second)},
               false;
    }
  }
  loaded.classes = server.classes;
  if (!CheckContents(references, loaded, error)) return false;
  if (!ResolveServerReferences(server, serverName, loaded, error)) return false;
  contents = std::move(loaded);
  return true;
}

}  // namespace vnclient::model
