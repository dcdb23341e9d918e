#include "addin/plain_files.h"

#include "platform/win32.h"

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsRoot(const WCHAR* path, size_t length) {
  if (length == 1 && IsSeparator(path[0])) return true;
  if (length == 3 && path[1] == u':' && IsSeparator(path[2])) return true;
  // "\\server\": two separators, a name without one, a final separator.
  if (length >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && IsSeparator(path[length - 1])) {
    for (size_t i = 2; i + 1 < length; ++i) {
      if (IsSeparator(path[i])) return false;
    }
    return true;
  }
  return false;
}

bool LastPartHasWildcard(const WCHAR* path, size_t length) {
  for (size_t i = length; i > 0; --i) {
    const WCHAR c = path[i - 1];
    if (IsSeparator(c)) return false;
    if (c == u'*' || c == u'?') return true;
  }
  return false;
}

bool IsFolder(const WIN32_FIND_DATAW& found) { return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace

bool IsExistingPlainFile(const WCHAR* path) {
  if (path == nullptr || *path == 0) return false;
  const size_t length = static_cast<size_t>(lstrlenW(path));
  if (IsRoot(path, length) || LastPartHasWildcard(path, length)) return false;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  // A folder whose name begins with '.' is a folder like any other (never taken for a file).
  const bool folder = IsFolder(found);
  FindClose(search);
  return !folder;
}
