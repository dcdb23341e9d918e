/*
 * Turns Windows path names into host paths and back, and holds the process's current directory as
 * a Windows path. A name first goes through FullWindowsPath, which works on text alone, then
 * ResolveFullPath maps its drive or share, refuses bad characters and looks it up on the host,
 * ignoring case where the exact spelling is missing. ResolveHostPath chains the two, and
 * ResolveExisting also demands that the result exists. The current directory is the only state
 * kept here; a mutex guards it and relative names are laid behind it.
 */
#include "win32/kernel/path_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/errors.h"
#include "win32/kernel/case_fold.h"
#include "win32/kernel/folder_name_index.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/mapped_folders.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

constexpr WCHAR kSeparator = u'\\';

bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Characters Windows refuses in a file name (wildcards are checked separately).
bool IsForbiddenInName(WCHAR c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|';
}

struct CurrentDirectoryState {
  std::mutex mutex;
  std::u16string path;
};

// Built once, on first use, and not destroyed, so code running during process exit can still ask
// for the directory. When getcwd fails, for example because the path exceeds the 4096-byte buffer,
// the directory starts as "\".
CurrentDirectoryState& CurrentDirectoryStateInstance() {
  static CurrentDirectoryState* state = [] {
    auto* created = new CurrentDirectoryState;
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      created->path = HostToWindowsPath(buffer.data());
    } else {
      created->path.assign(1, kSeparator);
    }
    return created;
  }();
  return *state;
}

// Splits a full Windows path into its components (the root prefix removed).
std::vector<std::u16string_view> Components(std::u16string_view full) {
  // The parts are views into the caller's text, which must outlive them. Runs of separators give
  // no empty parts, and "\" alone gives none.
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < full.size()) {
    while (i < full.size() && full[i] == kSeparator) ++i;
    size_t start = i;
    while (i < full.size() && full[i] != kSeparator) ++i;
    if (i > start) parts.push_back(full.substr(start, i - start));
  }
  return parts;
}

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string joined = folder;
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace

bool HasWildcard(std::u16string_view text) {
  return text.find_first_of(u"*?") != std::u16string_view::npos;
}

// Tells whether a Windows name can lead to this host entry. FullWindowsPath strips trailing dots
// and spaces, so "notes." would be looked up as "notes"; bytes that do not survive the trip
// through UTF-16 and back could not be spelt either.
bool IsReachableHostName(std::string_view hostName) {
  if (hostName.empty() || hostName.back() == '.' || hostName.back() == ' ') return false;
  std::u16string spelling = Utf8ToUtf16(hostName);
  if (Utf16ToUtf8(spelling) != hostName || HasWildcard(spelling)) return false;
  for (WCHAR c : spelling) {
    if (c == kSeparator || c == u'/' || IsForbiddenInName(c)) return false;
  }
  return true;
}

DWORD FullWindowsPath(std::u16string_view name, std::u16string* full) {
  if (name.empty()) return ERROR_INVALID_NAME;
  std::u16string path(name);
  for (char16_t& c : path) {
    if (c == u'/') c = kSeparator;
  }
  // The root prefix: "\\server\share", "X:" or "" (rooted at the host's root).
  std::u16string prefix;
  std::u16string_view rest = path;
  if (path.size() >= 2 && path[0] == kSeparator && path[1] == kSeparator) {
    // For "\\server\share\x" the separators are found at 8 and 14, so the prefix is
    // "\\server\share" and rest is "\x". With no separator after the share, the whole path is the
    // prefix.
    size_t server = path.find(kSeparator, 2);
    size_t share = server == std::u16string::npos ? std::u16string::npos : path.find(kSeparator, server + 1);
    size_t end = share == std::u16string::npos ? path.size() : share;
    prefix = path.substr(0, end);
    rest = std::u16string_view(path).substr(end);
  } else if (path.size() >= 2 && path[1] == u':' && IsDriveLetter(path[0])) {
    prefix = path.substr(0, 2);
    rest = std::u16string_view(path).substr(2);
    if (rest.empty() || rest[0] != kSeparator) {
      // "C:x" is relative to a drive's own current directory; there are no drives here.
      prefix.push_back(kSeparator);
    }
  } else if (path[0] != kSeparator) {
    std::u16string current = CurrentDirectory();
    path = current + (current.back() == kSeparator ? u"" : u"\\") + path;
    // rest viewed the old contents of path, which has just been replaced, so it must be pointed at
    // the new text.
    rest = path;
  }
  bool trailingSeparator = !rest.empty() && rest.back() == kSeparator;
  // The components are laid after the prefix as they come, each behind its separator: a ".."
  // cuts the result back to the last one, which no prefix character follows.
  std::u16string result;
  result.reserve(prefix.size() + rest.size() + 1);
  result = prefix;
  // The root is held without its separator because each component brings its own: "C:x" has the
  // prefix "C:\", is cut to "C:" and ends as "C:\x".
  if (!result.empty() && result.back() == kSeparator) result.pop_back();
  const size_t rootEnd = result.size();
  for (size_t i = 0; i < rest.size();) {
    while (i < rest.size() && rest[i] == kSeparator) ++i;
    const size_t start = i;
    while (i < rest.size() && rest[i] != kSeparator) ++i;
    const std::u16string_view component = rest.substr(start, i - start);
    if (component.empty() || component == u".") continue;
    if (component == u"..") {
      // At the root a ".." does nothing. "C:\a\..\..\b" goes "C:\a", "C:", "C:", "C:\b".
      if (result.size() > rootEnd) result.resize(result.rfind(kSeparator));
      continue;
    }
    // Trailing dots and spaces are dropped, so "b. " becomes "b"; a component made of nothing
    // else, such as "...", vanishes.
    size_t kept = component.size();
    while (kept > 0 && (component[kept - 1] == u'.' || component[kept - 1] == u' ')) --kept;
    if (kept == 0) continue;
    result.push_back(kSeparator);
    result.append(component.data(), kept);
  }
  if (result.size() == rootEnd || trailingSeparator) result.push_back(kSeparator);
  *full = std::move(result);
  return ERROR_SUCCESS;
}

DWORD ResolveHostPath(const WCHAR* name, HostPath* out, size_t maxLength) {
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string_view given(name, WideLength(name));
  if (given.empty()) return ERROR_PATH_NOT_FOUND;
  std::u16string full;
  DWORD error = FullWindowsPath(given, &full);
  if (error != ERROR_SUCCESS) return error;
  // The limit applies to the full name, after the current directory has been added, and does not
  // count a terminator.
  if (full.size() > maxLength) return ERROR_FILENAME_EXCED_RANGE;
  return ResolveFullPath(full, out);
}

// A missing last name gives ERROR_FILE_NOT_FOUND, while a missing folder before it gives
// ERROR_PATH_NOT_FOUND from the look-up.
DWORD ResolveExisting(const WCHAR* name, HostPath* out, struct stat* info) {
  DWORD error = ResolveHostPath(name, out);
  if (error != ERROR_SUCCESS) return error;
  if (!out->exists) return ERROR_FILE_NOT_FOUND;
  return stat(out->path.c_str(), info) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Success with exists false means that only the last name is missing, and path says where to
// create it. On an error out is left untouched; GetTempPathW reads exists even then.
DWORD ResolveFullPath(std::u16string_view full, HostPath* out) {
  // A drive or share stands for the host folder mapped to it; the rest of the path then
  // follows the same rule as any other. FullWindowsPath kept ".." inside the root.
  std::u16string mapped;
  if (const size_t rootLength = MappedRootLength(full); rootLength > 0) {
    const bool share = full[0] == kSeparator;
    if (!FindMappedRoot(full.substr(0, rootLength), &mapped)) return share ? kErrorBadNetPath : ERROR_PATH_NOT_FOUND;
    std::u16string_view rest = full.substr(rootLength);
    PrepareMappedContent(full.substr(0, rootLength), rest);
    if (!rest.empty() && mapped.back() == kSeparator) rest.remove_prefix(1);
    mapped += rest;
    // full and the parts cut from it now view mapped, which is why mapped is declared outside this
    // block.
    full = mapped;
  }
  if (full.empty() || full[0] != kSeparator) return ERROR_PATH_NOT_FOUND;
  std::vector<std::u16string_view> parts = Components(full);
  for (std::u16string_view part : parts) {
    // Tested after the root is replaced, so a drive's own colon does not count. A search pattern
    // must be cut off before coming here.
    if (HasWildcard(part)) return ERROR_INVALID_NAME;
    for (WCHAR c : part) {
      if (IsForbiddenInName(c)) return ERROR_INVALID_NAME;
    }
  }
  // Fast path: the exact spelling exists.
  std::string exact = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) exact.push_back('/');
    exact += Utf16ToUtf8(parts[i]);
  }
  struct stat info;
  if (stat(exact.c_str(), &info) == 0) {
    out->path = std::move(exact);
    out->exists = true;
    return ERROR_SUCCESS;
  }
  // The folder exists as spelt and only the last name is missing (a file being created):
  // one look-up ignoring case, not a walk.
  if (errno == ENOENT && !parts.empty()) {
    const size_t cut = exact.rfind('/');
    std::string folder = cut == 0 ? std::string("/") : exact.substr(0, cut);
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      std::string found;
      out->exists = FindEntryIgnoringCase(folder, info, parts.back(), &found);
      out->path = out->exists ? JoinHost(folder, found) : std::move(exact);
      return ERROR_SUCCESS;
    }
  }
  // Walk the components, matching each missing one ignoring case.
  std::string host = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string component = Utf16ToUtf8(parts[i]);
    std::string candidate = JoinHost(host, component);
    if (stat(candidate.c_str(), &info) == 0) {
      // An exact match wins and is not reconsidered: if both "/A" and "/a" exist, "\A\x" is sought
      // in "/A" only.
      host = std::move(candidate);
      continue;
    }
    if (errno != ENOENT) return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    std::string found;
    if (FindEntryIgnoringCase(host, parts[i], &found)) {
      // The host's spelling replaces the caller's: with "/Users/bob" on disk, "\USERS\BOB" becomes
      // "/Users", then "/Users/bob".
      host = JoinHost(host, found);
      continue;
    }
    if (i + 1 < parts.size()) return ERROR_PATH_NOT_FOUND;
    out->path = std::move(candidate);
    out->exists = false;
    return ERROR_SUCCESS;
  }
  out->path = std::move(host);
  out->exists = true;
  return ERROR_SUCCESS;
}

bool IsHostSymbolicLink(const std::string& hostPath) {
  struct stat link;
  return lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
}

std::u16string HostToWindowsPath(std::string_view hostPath) {
  std::u16string converted = Utf8ToUtf16(hostPath);
  std::u16string path;
  path.reserve(converted.size() + 1);
  if (converted.empty() || (converted[0] != u'/' && converted[0] != kSeparator)) path.push_back(kSeparator);
  for (char16_t c : converted) path.push_back(c == u'/' ? kSeparator : c);
  while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
  return path;
}

std::u16string CurrentDirectory() {
  CurrentDirectoryState& state = CurrentDirectoryStateInstance();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.path;
}

// Only the stored path changes, not the host's working directory. It must not be empty, since
// FullWindowsPath looks at its last character.
void SetCurrentDirectoryPath(std::u16string path) {
  CurrentDirectoryState& state = CurrentDirectoryStateInstance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.path = std::move(path);
}

// Returns the length without the terminator when the text was copied, else the size needed with
// it, leaving buffer alone. Five characters with size 6 return 5; with size 5 they return 6.
// GetFullPathNameW relies on this difference to know that buffer was filled.
DWORD CopyPathOut(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || text.size() >= size) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace vnp
