// FindFirstFileW / FindNextFileW / FindClose: the entries of a folder that match a name
// with '*' and '?', compared ignoring case. The matches are taken when the search starts
// and come back in Windows' order ("." and ".." first, then by upper-cased name). A name
// without wildcards finds the one entry every other file function opens under it, and a
// host name no Windows spelling reaches is never listed (the layer's spelling rule).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/case_fold.h"
#include "win32/kernel/file_time.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/kernel_object.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

using vnp::FailWith;

namespace vnp {
namespace {

class FindObject : public KernelObject {
 public:
  std::mutex mutex;  // guards next: a handle may be shared between threads
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// '*' matches any run of characters, '?' any one; both sides already upper-cased.
bool MatchesFolded(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0;
  size_t starAt = std::u16string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starAt = p++;
      resumeAt = n;
    } else if (starAt != std::u16string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Windows' own readings: "*.*" is everything, and "name.*" also matches "name".
bool MatchesWindowsPattern(std::u16string_view foldedPattern, std::u16string_view foldedName) {
  if (foldedPattern == u"*.*") return true;
  if (MatchesFolded(foldedPattern, foldedName)) return true;
  if (foldedPattern.size() >= 2 && foldedPattern.substr(foldedPattern.size() - 2) == u".*" &&
      foldedName.find(u'.') == std::u16string_view::npos) {
    return MatchesFolded(foldedPattern.substr(0, foldedPattern.size() - 2), foldedName);
  }
  return false;
}

bool FillEntry(const std::string& hostPath, std::u16string_view name, WIN32_FIND_DATAW* data) {
  struct statx info;
  if (statx(AT_FDCWD, hostPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
  if (name.size() >= static_cast<size_t>(MAX_PATH)) return false;
  *data = WIN32_FIND_DATAW{};
  bool folder = S_ISDIR(info.stx_mode);
  data->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY
                                  : FILE_ATTRIBUTE_ARCHIVE | ((info.stx_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
  if (IsHostSymbolicLink(hostPath)) data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  const statx_timestamp& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  data->ftCreationTime = FileTimeFromHost(born.tv_sec, born.tv_nsec);
  data->ftLastAccessTime = FileTimeFromHost(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  data->ftLastWriteTime = FileTimeFromHost(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  if (!folder) {
    data->nFileSizeHigh = static_cast<DWORD>(info.stx_size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.stx_size & 0xFFFFFFFF);
  }
  name.copy(data->cFileName, name.size());
  return true;
}

struct Candidate {
  std::u16string folded;
  std::u16string name;
  std::string hostPath;
};

HANDLE StartSearch(std::shared_ptr<FindObject> search, LPWIN32_FIND_DATAW findFileData) {
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *findFileData = search->entries[0];
  search->next = 1;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(search);
}

// A name without wildcards: the entry the path resolves to, reported under its host name,
// so that a test of the entry and a use of the name never meet two different entries.
HANDLE FindNamedEntry(const std::u16string& given, LPWIN32_FIND_DATAW findFileData) {
  HostPath entry;
  DWORD error = ResolveHostPath(given.c_str(), &entry);
  if (error == ERROR_SUCCESS && !entry.exists) error = ERROR_FILE_NOT_FOUND;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<FindObject>();
  WIN32_FIND_DATAW data;
  const std::u16string name = Utf8ToUtf16(std::string_view(entry.path).substr(entry.path.find_last_of('/') + 1));
  if (FillEntry(entry.path, name, &data)) search->entries.push_back(data);
  return StartSearch(std::move(search), findFileData);
}

}  // namespace
}  // namespace vnp

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData) {
  if (fileName == nullptr || findFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string given(fileName, vnp::WideLength(fileName));
  for (char16_t& c : given) {
    if (c == u'/') c = u'\\';
  }
  size_t split = given.find_last_of(u'\\');
  std::u16string pattern = split == std::u16string::npos ? given : given.substr(split + 1);
  std::u16string folderName = split == std::u16string::npos ? std::u16string(u".") : given.substr(0, split + 1);
  if (given.empty() || pattern.empty()) {  // nothing to look for, or a name ending in '\'
    SetLastError(given.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!vnp::HasWildcard(pattern) && pattern != u"." && pattern != u"..") {
    return vnp::FindNamedEntry(given, findFileData);
  }
  vnp::HostPath folder;
  DWORD error = vnp::ResolveHostPath(folderName.c_str(), &folder);
  if (error == ERROR_SUCCESS && !folder.exists) error = ERROR_PATH_NOT_FOUND;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.path.c_str());
  if (dir == nullptr) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : vnp::Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::u16string foldedPattern = vnp::FoldCase(pattern);
  std::string hostFolder = folder.path == "/" ? std::string() : folder.path;
  std::vector<vnp::Candidate> matches;
  auto consider = [&](std::u16string name, std::string hostPath) {
    std::u16string folded = vnp::FoldCase(name);
    if (vnp::MatchesWindowsPattern(foldedPattern, folded)) {
      matches.push_back({std::move(folded), std::move(name), std::move(hostPath)});
    }
  };
  if (!hostFolder.empty()) {  // the root has no "." and ".." entries on Windows
    consider(u".", hostFolder);
    consider(u"..", hostFolder + "/..");
  }
  while (dirent* entry = readdir(dir)) {
    std::string_view hostName(entry->d_name);
    if (hostName == "." || hostName == ".." || !vnp::IsReachableHostName(hostName)) continue;
    consider(vnp::Utf8ToUtf16(hostName), hostFolder + "/" + std::string(hostName));
  }
  closedir(dir);
  std::sort(matches.begin(), matches.end(), [](const vnp::Candidate& a, const vnp::Candidate& b) {
    bool aDots = a.name == u"." || a.name == u"..";
    bool bDots = b.name == u"." || b.name == u"..";
    if (aDots != bDots) return aDots;
    return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
  });
  auto search = std::make_shared<vnp::FindObject>();
  for (const vnp::Candidate& match : matches) {
    WIN32_FIND_DATAW data;
    if (vnp::FillEntry(match.hostPath, match.name, &data)) search->entries.push_back(data);  // gone meanwhile: skipped
  }
  return vnp::StartSearch(std::move(search), findFileData);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData) {
  std::shared_ptr<vnp::FindObject> search = vnp::ReferenceHandleAs<vnp::FindObject>(findFile);
  if (!search) return FailWith(ERROR_INVALID_HANDLE);
  if (findFileData == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(search->mutex);
  if (search->next >= search->entries.size()) return FailWith(ERROR_NO_MORE_FILES);
  *findFileData = search->entries[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE findFile) {
  if (!vnp::ReferenceHandleAs<vnp::FindObject>(findFile)) return FailWith(ERROR_INVALID_HANDLE);
  vnp::RemoveHandle(findFile);
  return TRUE;
}
