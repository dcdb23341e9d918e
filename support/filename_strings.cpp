/*
 * Keeps a path as the string's own text and tests or creates directories from it.
 * CreateDirectoryTree splits off a leading part that it does not create and passes the rest to
 * CreateDirectoryPart, which makes one level at a time. The temporary and trace folder setters
 * store their path first, because these helpers read the current text.
 */
#include "support/filename_strings.h"

#include "platform/win32/kernel/text.h"
#include "support/data_folders.h"
#include "support/support_core.h"

#include <string>

HANDLE TFilenameString::FindFirst(const WCHAR* pattern, WIN32_FIND_DATAW* data) { return FindFirstFileW(pattern, data); }

BOOL TFilenameString::FindNext(HANDLE find, WIN32_FIND_DATAW* data) { return FindNextFileW(find, data); }

BOOL TFilenameString::RemoveDir(const WCHAR* path) { return RemoveDirectoryW(path); }

BOOL TFilenameString::DeleteFile(const WCHAR* path) { return DeleteFileW(path); }

int TFilenameString::IsExistingDirectory() {
  if (IsEmpty()) return 0;
  std::u16string path(GetText());
  // A root such as "C:\" keeps its backslash, since "C:" alone means the drive's current
  // directory.
  if (path.size() > 1 && path.back() == u'\\' && !IsRootPath(path.c_str())) path.pop_back();
  return IsRootPath(path.c_str()) || DirectoryExists(path.c_str()) ? 1 : 0;
}

int TFilenameString::CreateDirectoryTree() {
  if (IsEmpty()) return 0;
  if (IsExistingDirectory()) return 1;
  const std::u16string path(GetText());
  size_t split;
  if (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\') {
    // Server and share are never created: the first folder to make is the one after them.
    const size_t afterServer = path.find(u'\\', 2);
    // For "\\srv\share\a\b" the split falls behind "share": built is "\\srv\share\" and the rest
    // is "a\b".
    split = afterServer == std::u16string::npos ? afterServer : path.find(u'\\', afterServer + 1);
    if (split == std::u16string::npos) return 0;
  } else {
    split = path.find(u'\\');
  }
  if (split == std::u16string::npos) {
    // The second test accepts a directory that another thread or process made in the meantime.
    return CreateDirectoryW(path.c_str(), nullptr) || IsExistingDirectory() ? 1 : 0;
  }
  const std::u16string built = path.substr(0, split + 1);
  return CreateDirectoryPart(path.c_str() + split + 1, built.c_str());
}

int TFilenameString::CreateDirectoryPart(const WCHAR* rest, const WCHAR* built) {
  std::u16string done(built);
  std::u16string remaining(rest);
  while (!remaining.empty()) {
    // The rfind from position 0 is a starts-with test. Searching behind a leading pair of
    // backslashes cuts "\\srv\share" at "\\srv" rather than at an empty piece.
    size_t end = remaining.find(u'\\', remaining.rfind(u"\\\\", 0) == 0 ? 2 : 0);
    if (end == std::u16string::npos) end = remaining.size();
    done += remaining.substr(0, end);
    remaining = end < remaining.size() ? remaining.substr(end + 1) : std::u16string();
    // A doubled backslash yields an empty piece, which names no new level.
    if (done.empty() || done.back() == u'\\') continue;
    if (!IsRootPath(done.c_str()) && !DirectoryExists(done.c_str()) && !CreateDirectoryW(done.c_str(), nullptr)) {
      return 0;
    }
    if (!remaining.empty()) done += u'\\';
  }
  return 1;
}

int TFilenameString::SetToTempPath() {
  WCHAR temp[kPathChars];
  const DWORD length = GetTempPathW(kPathChars, temp);
  // When the buffer is too small, GetTempPathW returns the size it needs, so a length of
  // kPathChars or more means no usable path.
  if (length > 0 && length < kPathChars && Assign(temp) && IsExistingDirectory()) return 1;
  Free();
  return 0;
}

int TLogFilenameString::SetToTraceFolder(const WCHAR* lastComponent) {
  WCHAR logs[kPathChars];
  GetSupportCore().GetLogsFolder(logs, kPathChars);
  if (!Assign(logs)) return 0;
  int result = 1;
  for (const WCHAR* level : {u"CallTrace", u"VNCMS", u"MessageProcess"}) {
    const WCHAR* text = GetTextOrEmpty();
    const size_t length = wcslen(text);
    if (length > 0 && text[length - 1] != u'\\' && !Append(u"\\")) return 0;
    if (!Append(level)) return 0;
    // Runs once per level, on the path as extended so far.
    result = CreateDirectoryTree();
  }
  if (lastComponent) {
    const WCHAR* text = GetTextOrEmpty();
    const size_t length = wcslen(text);
    if (length > 0 && text[length - 1] != u'\\' && !Append(u"\\")) return 0;
    // The last component is appended without being created, and the result is then that of the
    // append.
    result = Append(lastComponent);
  }
  return result;
}
