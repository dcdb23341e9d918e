#include "support/data_folders.h"

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/mapi/base/errors.h"
#include "platform/ole/storage_interfaces.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/text.h"
#include "support/file_contents.h"
#include "support/file_creation_log.h"
#include "support/narrow_strings.h"
#include "support/support_core.h"
#include "support/wide_strings.h"

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr const WCHAR* kMapiFolder = u"MAPI";
constexpr const WCHAR* kItemFolder = u"MS";
constexpr const WCHAR* kBackupFolder = u"Backup";
constexpr const WCHAR* kNoSubject = u"No_Subject";
constexpr const WCHAR* kTempPrefix = u"VNC";
constexpr const WCHAR* kReservedNameChars = u"\\/:*?\"<>|";
constexpr size_t kDriveRootChars = 3;
constexpr size_t kMinServerRootChars = 5;
constexpr size_t kBackupPrefixChars = 40;
// The host's file systems hold a name of at most 255 bytes of its UTF-8 form, which is
// fewer characters than Windows allows where a subject is not Latin.
constexpr size_t kMaxHostNameBytes = 255;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

const WCHAR* LastComponent(const WCHAR* path) {
  const WCHAR* last = path;
  for (const WCHAR* p = path; *p; ++p) {
    if (IsSeparator(*p)) last = p + 1;
  }
  return last;
}

// Appends a part with the separator rule; false (buffer unchanged) when it would not fit.
bool AppendPathPart(WCHAR* buffer, const WCHAR* part) {
  const size_t length = wcslen(buffer);
  const bool needsSeparator = length > 0 && buffer[length - 1] != u'\\';
  if (length + (needsSeparator ? 1 : 0) + wcslen(part) >= kPathChars) return false;
  if (needsSeparator) wcscat_s(buffer, kPathChars, u"\\");
  wcscat_s(buffer, kPathChars, part);
  return true;
}

// Creates one level unless it is a root or exists; 0 or the Win32 error.
DWORD CreateLevel(const WCHAR* path) {
  if (IsRootPath(path) || DirectoryExists(path)) return ERROR_SUCCESS;
  if (CreateDirectoryW(path, nullptr)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

DWORD AppendAndCreate(WCHAR* buffer, const WCHAR* part, int create) {
  if (!AppendPathPart(buffer, part)) return ERROR_FILENAME_EXCED_RANGE;
  return create ? CreateLevel(buffer) : ERROR_SUCCESS;
}

// The item folder (Cache\MAPI\MS), created when missing.
DWORD GetItemFolder(WCHAR* buffer) {
  if (!GetCacheMapiFolder(buffer)[0]) return ERROR_PATH_NOT_FOUND;
  if (DWORD error = CreateLevel(buffer)) return error;
  return AppendAndCreate(buffer, kItemFolder, 1);
}

bool IsCleanChar(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || c == u'[' || c == u']' || c == u'^' || c == u'_' ||
         c == u'`' || (c >= u'a' && c <= u'z');
}

bool IsDeviceName(const WCHAR* name) {
  static constexpr const WCHAR* kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL"};
  size_t base = 0;
  while (name[base] && name[base] != u'.') ++base;
  for (const WCHAR* device : kDevices) {
    if (base == 3 && _wcsnicmp(name, device, 3) == 0) return true;
  }
  return base == 4 && (_wcsnicmp(name, u"COM", 3) == 0 || _wcsnicmp(name, u"LPT", 3) == 0) && name[3] >= u'1' &&
         name[3] <= u'9';
}

// One name inside a folder, kept as Windows keeps it: not empty, no separator, reserved or
// control character, and no trailing dot or blank, which Windows drops ("x." names "x", and
// "...", ".. " the folder above).
bool IsPlainComponent(const WCHAR* name) {
  if (!name || !*name) return false;
  for (const WCHAR* p = name; *p; ++p) {
    if (*p < 0x20 || wcschr(kReservedNameChars, *p)) return false;
  }
  const WCHAR last = name[wcslen(name) - 1];
  return last != u'.' && last != u' ';
}

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// How many units of the text to keep so that no surrogate pair is split.
size_t CharBoundaryAtOrBelow(const std::u16string& text, size_t units) {
  if (units >= text.size()) return text.size();
  return units > 0 && IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units]) ? units - 1 : units;
}

// The bytes of the character at `at` in UTF-8 (a unit of a broken pair becomes U+FFFD) and
// the units it takes.
size_t Utf8CharBytes(const std::u16string& text, size_t at, size_t* units) {
  const WCHAR c = text[at];
  const bool pair = IsHighSurrogate(c) && at + 1 < text.size() && IsLowSurrogate(text[at + 1]);
  *units = pair ? 2 : 1;
  return c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
}

size_t Utf8Length(const std::u16string& text) {
  size_t bytes = 0;
  for (size_t at = 0, units = 0; at < text.size(); at += units) bytes += Utf8CharBytes(text, at, &units);
  return bytes;
}

// How many units of the text fit in maxBytes of its UTF-8 form, whole characters only.
size_t UnitsWithinUtf8Bytes(const std::u16string& text, size_t maxBytes) {
  size_t bytes = 0;
  size_t at = 0;
  size_t units = 0;
  while (at < text.size()) {
    const size_t charBytes = Utf8CharBytes(text, at, &units);
    if (bytes + charBytes > maxBytes) break;
    bytes += charBytes;
    at += units;
  }
  return at;
}

}  // namespace

int IsRootPath(const WCHAR* path) {
  if (!path) return 0;
  const size_t length = wcslen(path);
  if (length == 1 && path[0] == u'\\') return 1;
  if (length == kDriveRootChars && path[0] < 0x80 && path[1] == u':' && path[2] == u'\\') return 1;
  if (length >= kMinServerRootChars && path[0] == u'\\' && path[1] == u'\\') {
    const WCHAR* next = wcschr(path + 2, u'\\');
    return next == path + length - 1 ? 1 : 0;
  }
  return 0;
}

int HasWildcard(const WCHAR* path) { return path && wcspbrk(LastComponent(path), u"*?") ? 1 : 0; }

namespace {

// The first entry of the path that is not a '.'-named folder; false when none.
bool FindEntry(const WCHAR* path, WIN32_FIND_DATAW* data) {
  HANDLE find = FindFirstFileW(path, data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = true;
  while ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data->cFileName[0] == u'.') {
    if (!FindNextFileW(find, data)) {
      found = false;
      break;
    }
  }
  FindClose(find);
  return found;
}

}  // namespace

int DirectoryExists(const WCHAR* path) {
  if (!path || !*path || HasWildcard(path)) return 0;
  WIN32_FIND_DATAW data;
  if (FindEntry(path, &data)) return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  if (path[0] == u'\\' && path[1] == u'\\') {
    if (!wcschr(path + 2, u'\\')) return 1;
    std::u16string all = std::u16string(path) + u"\\*.*";
    HANDLE find = FindFirstFileW(all.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return 1;
  }
  return 0;
}

int FileExists(const WCHAR* path) {
  if (!path || !*path || HasWildcard(path)) return 0;
  WIN32_FIND_DATAW data;
  return FindEntry(path, &data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

size_t MakeSafeNameComponent(WCHAR* name, size_t capacity) {
  if (!name || capacity == 0) return 0;
  size_t length = wcsnlen(name, capacity - 1);
  if (length > kMaxNameComponentChars) length = kMaxNameComponentChars;
  name[length] = 0;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] < 0x20 || wcschr(kReservedNameChars, name[i])) name[i] = u'_';
  }
  // Trailing points and blanks vanish from Windows names, so "a." would name "a" and ".." a parent.
  for (size_t i = length; i > 0 && (name[i - 1] == u'.' || name[i - 1] == u' '); --i) name[i - 1] = u'_';
  if (IsDeviceName(name)) name[0] = u'_';
  return length;
}

DWORD GetWorkMapiFolder(const WCHAR* subFolder, WCHAR* buffer, int create) {
  buffer[0] = 0;
  GetSupportCore().GetWorkFolder(buffer);
  // No recorded location is no folder: "MAPI" alone would name one below the current directory.
  if (!buffer[0]) return ERROR_PATH_NOT_FOUND;
  if (DWORD error = AppendAndCreate(buffer, kMapiFolder, create)) return error;
  if (!subFolder) return ERROR_SUCCESS;
  if (!IsPlainComponent(subFolder)) return ERROR_INVALID_NAME;
  return AppendAndCreate(buffer, subFolder, create);
}

DWORD GetStoreLocalFolder(const WCHAR* storeKey, WCHAR* buffer, int create) {
  if (!storeKey || !*storeKey) return ERROR_INVALID_NAME;
  return GetWorkMapiFolder(storeKey, buffer, create);
}

WCHAR* GetCacheMapiFolder(WCHAR* buffer) {
  buffer[0] = 0;
  GetSupportCore().GetCacheFolder(buffer);
  // No recorded location, or one too long for "\\MAPI", gives no folder: neither a relative one
  // below the current directory nor the location itself.
  if (!buffer[0] || !AppendPathPart(buffer, kMapiFolder)) buffer[0] = 0;
  return buffer;
}

HRESULT CreateCacheMapiFolder() {
  WCHAR folder[kPathChars];
  if (!GetCacheMapiFolder(folder)[0]) return vnsup::FromWin32(ERROR_PATH_NOT_FOUND);
  if (CreateDirectoryW(folder, nullptr)) return S_OK;
  return vnsup::FromWin32(GetLastError());
}

HRESULT ReserveStoreFilePath(const WCHAR* storeKey, const char* fileName, WCHAR* out) {
  if (!fileName || !out) return E_INVALIDARG;
  out[0] = 0;
  WCHAR path[kPathChars];
  if (GetStoreLocalFolder(storeKey, path, 0) != ERROR_SUCCESS) return E_FAIL;
  WString name;
  if (!name.AssignAnsi(fileName)) return E_OUTOFMEMORY;
  if (!IsPlainComponent(name.GetText())) return E_INVALIDARG;
  if (!AppendPathPart(path, name.GetText())) return E_INVALIDARG;
  // A store's files are reserved again at every logon and at each opening of a mirrored
  // object: a file that is there has its folders, which then need no look-up of their own.
  if (!IsRootPath(path) && FileExists(path)) {
    wcscpy_s(out, kPathChars, path);
    return S_OK;
  }
  WCHAR folder[kPathChars];
  if (GetStoreLocalFolder(storeKey, folder, 1) != ERROR_SUCCESS) return E_FAIL;
  wcscpy_s(out, kPathChars, path);
  // Some files (a directory's mirror) are made only when their content changes: a
  // reservation is logged once, while the file is not there yet.
  if (!IsRootPath(path)) GetSupportCore().AppendUnlisted(path, kFileLogCreator);
  return S_OK;
}

HRESULT MakeItemFolderPath(const WCHAR* storeKey, const WCHAR* id, const WCHAR* suffix, DWORD value, WString** out) {
  if (!id || !out) return E_INVALIDARG;
  *out = nullptr;
  if (!suffix) suffix = u"";
  WCHAR name[kPathChars];
  if (_wtoi(id) != 0 || iswdigit(id[0])) {
    _snwprintf(name, kPathChars, u"dir_%d_%X%s", _wtoi(id), value, suffix);
  } else {
    _snwprintf(name, kPathChars, u"dir_%s_%X%s", id, value, suffix);
  }
  name[kPathChars - 1] = 0;
  MakeSafeNameComponent(name, kPathChars);  // ids come from the server
  AString ansiName;
  if (!ansiName.AssignWide(name)) return E_OUTOFMEMORY;
  WCHAR path[kPathChars];
  const HRESULT result = ReserveStoreFilePath(storeKey, ansiName.GetText(), path);
  if (FAILED(result)) return result;
  WString* text = new (std::nothrow) WString;
  if (!text || !text->Assign(path)) {
    delete text;
    return E_OUTOFMEMORY;
  }
  *out = text;
  return S_OK;
}

HRESULT MakeTempFileInCache(WCHAR* out) {
  if (!out) return E_INVALIDARG;
  out[0] = 0;
  WCHAR folder[kPathChars];
  if (DWORD error = GetItemFolder(folder)) return vnsup::FromWin32(error);
  if (!GetTempFileNameW(folder, kTempPrefix, 0, out)) {
    out[0] = 0;
    return vnsup::FromWin32(GetLastError());
  }
  GetSupportCore().Append(out, kFileLogCreator, 0);
  return S_OK;
}

HRESULT MakeItemFilePath(const WCHAR* subject, const WCHAR* extension, WCHAR* out, int tick, int clean, int mode) {
  if (!extension || !out || wcspbrk(extension, u"\\/")) return E_INVALIDARG;
  out[0] = 0;
  if (!subject || !*subject) subject = kNoSubject;
  WCHAR folder[kPathChars];
  std::u16string name;
  if (mode == ITEM_FILE_MODE_BACKUP) {
    if (DWORD error = GetWorkMapiFolder(kBackupFolder, folder, 1)) return vnsup::FromWin32(error);
    SYSTEMTIME now;
    GetSystemTime(&now);
    WCHAR prefix[kBackupPrefixChars];
    _snwprintf(prefix, kBackupPrefixChars, u"VNX_%02d%02d-%02d%02d%02d_%03d_", now.wMonth, now.wDay, now.wHour,
               now.wMinute, now.wSecond, now.wMilliseconds);
    name = std::u16string(prefix) + subject;
  } else {
    if (DWORD error = GetItemFolder(folder)) return vnsup::FromWin32(error);
    name = subject;
  }
  if (!AppendPathPart(folder, u"")) return STG_E_INVALIDNAME;  // the backslash after the folder
  const int room = kItemPathLimit - static_cast<int>(wcslen(extension)) - static_cast<int>(wcslen(folder));
  if (room <= 0) return STG_E_INVALIDNAME;
  std::u16string cut = name.substr(0, CharBoundaryAtOrBelow(name, static_cast<size_t>(room)));
  if (clean) {
    for (WCHAR& c : cut) {
      if (!IsCleanChar(c)) c = u'_';
    }
  }
  const std::u16string extensionText(extension);
  const size_t extensionBytes = Utf8Length(extensionText);
  if (extensionBytes >= kMaxHostNameBytes) return STG_E_INVALIDNAME;
  cut.resize(UnitsWithinUtf8Bytes(cut, kMaxHostNameBytes - extensionBytes));
  // Whatever the flag says, the name stays one safe component of the item folder.
  cut.push_back(0);
  cut.resize(MakeSafeNameComponent(cut.data(), cut.size()));
  if (tick) {
    WCHAR suffix[16];
    const size_t suffixLength = static_cast<size_t>(_snwprintf(suffix, 16, u"~%X", GetTickCount()));
    if (suffixLength < cut.size()) {
      size_t from = cut.size() - suffixLength;
      if (IsLowSurrogate(cut[from])) cut[from - 1] = u'_';  // no half of a pair is left
      for (size_t i = 0; i < suffixLength; ++i) cut[from + i] = suffix[i];
    }
  }
  // The extension is neutralised as the subject is: ".", ":x" or "*" would make a name
  // Windows changes or refuses.
  std::u16string fileName = cut + extensionText;
  fileName.push_back(0);
  fileName.resize(MakeSafeNameComponent(fileName.data(), fileName.size()));
  wcscpy_s(out, kPathChars, folder);
  wcscat_s(out, kPathChars, fileName.c_str());
  if (mode == ITEM_FILE_MODE_LOGGED && (IsRootPath(out) || !FileExists(out))) {
    GetSupportCore().Append(out, kFileLogCreator, 0);
  }
  return S_OK;
}

HRESULT GetFileSize64(const WCHAR* path, DWORD* low, DWORD* high) {
  WIN32_FIND_DATAW data;
  HANDLE find = path ? FindFirstFileW(path, &data) : INVALID_HANDLE_VALUE;
  if (find == INVALID_HANDLE_VALUE) return MAPI_E_NOT_FOUND;
  FindClose(find);
  if (low) *low = data.nFileSizeLow;
  if (high) *high = data.nFileSizeHigh;
  return S_OK;
}

const char* ReplaceExtensionA(AString& path, const char* extension) {
  const char* text = path.GetTextOrEmpty();
  const char* name = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  if (const char* dot = std::strrchr(name, '.')) path.AssignN(text, dot - text);
  path.Append(extension ? extension : "");
  return path.GetTextOrEmpty();
}

HRESULT AString::WriteFile(const WCHAR* path) {
  const size_t length = ContentLength();
  // One write takes a 32-bit count.
  if (length >= 0xFFFFFFFFull) return E_UNEXPECTED;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return vnsup::FromWin32(GetLastError());
  DWORD written = 0;
  HRESULT result = S_OK;
  if (length > 0 && !::WriteFile(file, text_, static_cast<DWORD>(length), &written, nullptr)) {
    result = vnsup::FromWin32(GetLastError());
  } else if (written != length) {
    result = E_UNEXPECTED;
  }
  CloseHandle(file);
  return result;
}

void CleanLocalFiles(const WCHAR* storeKey, DWORD delFlags, void (*deleteAttachmentTempFiles)()) {
  VnsupCore& core = GetSupportCore();
  WCHAR folder[kPathChars];
  LONG failures = 0;
  if (delFlags & DELFLAGS_ITEM_FILES) {
    if (GetCacheMapiFolder(folder)[0] && AppendPathPart(folder, kItemFolder)) core.DeleteUnder(kFileLogCreator, folder, &failures);
    if (deleteAttachmentTempFiles) deleteAttachmentTempFiles();
  }
  if ((delFlags & DELFLAGS_STORE_FOLDER) && GetStoreLocalFolder(storeKey, folder, 0) == ERROR_SUCCESS &&
      AppendPathPart(folder, kItemFolder)) {
    core.DeleteUnder(kFileLogCreator, folder, &failures);
  }
}

int TempFile::SetPath(const WCHAR* path) {
  delete[] path_;
  path_ = nullptr;
  if (!path) return 1;
  const size_t length = wcslen(path);
  path_ = new (std::nothrow) WCHAR[length + 1];
  if (!path_) return 0;
  wcscpy_s(path_, length + 1, path);
  return 1;
}

void TempFile::Discard() {
  if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = nullptr;
  if (path_ && *path_) DeleteFileW(path_);
  delete[] path_;
  path_ = nullptr;
}

int GuardedTreeDelete::CheckPath(const WCHAR* folder, const WCHAR* entryName, const WCHAR* root) {
  path_[0] = 0;
  if (!folder || !entryName || !root) return 0;
  const size_t folderLength = wcslen(folder);
  if (folderLength >= kPathChars - 1 || folderLength < 3) return 0;
  // Only the Cache and Work locations may be emptied, whatever the folder looks like.
  const bool inCache = core_.GetCacheLocation()[0] && IsPathInsideFolder(folder, core_.GetCacheLocation());
  const bool inWork = core_.GetWorkLocation()[0] && IsPathInsideFolder(folder, core_.GetWorkLocation());
  if (!inCache && !inWork) return 0;
  if (!IsPlainComponent(entryName) || wcslen(entryName) >= kPathChars - 1 - folderLength) return 0;
  wcscpy_s(path_, folder);
  if (!AppendPathPart(path_, entryName)) return 0;
  // The walk removes the path the check resolved, never another spelling of it.
  std::u16string inside;
  if (!ResolveInsideFolder(path_, root, &inside) || inside.size() >= kPathChars) {
    path_[0] = 0;
    return 0;
  }
  wcscpy_s(path_, inside.c_str());
  size_t separators = 0;
  for (const WCHAR* p = path_; *p; ++p) separators += *p == u'\\';
  return separators >= 2 ? 1 : 0;
}

int GuardedTreeDelete::DeleteTree(const WCHAR* folder, const WCHAR* root, LONG* failures, int deleteFiles) {
  std::u16string pattern = std::u16string(folder) + u"\\*.*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 1;
  int result = 1;
  do {
    const size_t nameLength = wcslen(data.cFileName);
    if (nameLength == 0 || data.cFileName[nameLength - 1] == u'.') continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Never followed, never removed: a link may lead anywhere.
      if (failures) ++*failures;
      continue;
    }
    if (!CheckPath(folder, data.cFileName, root)) {
      result = 0;
      break;
    }
    const std::u16string entry(path_);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!DeleteTree(entry.c_str(), root, failures, deleteFiles)) {
        result = 0;
        break;
      }
      if (!RemoveDirectoryW(entry.c_str()) && failures) ++*failures;
    } else if (deleteFiles) {
      SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(entry.c_str()) && failures) ++*failures;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return result;
}
