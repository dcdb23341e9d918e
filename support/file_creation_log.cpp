#include "support/file_creation_log.h"

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/text.h"
#include "platform/win32/kernel/threads.h"
#include "support/data_folders.h"
#include "support/file_contents.h"
#include "support/support_core.h"

#include <sys/stat.h>

#include <vector>

namespace {

constexpr const WCHAR* kLogFileName = u"\\VnFileCreation.log";
constexpr const WCHAR* kLockSuffix = u".lock";
constexpr const WCHAR* kReplacementSuffix = u".new";
constexpr size_t kPathFieldChars = 259;
constexpr size_t kCreatorFieldChars = 79;
constexpr DWORD kLockWaitStepMs = 5;
constexpr DWORD kLockWaitLimitMs = 10000;
constexpr size_t kStateMarkOffset = 1;  // "<+>": the mark follows the entry's '<'
// The log is read whole in one ReadFile, whose count is 32 bits.
constexpr uint64_t kMaxLogBytes = 0x7FFFFFFE;

std::string ToUtf8(const WCHAR* text) {
  const int length = static_cast<int>(wcslen(text));
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// UTF-8 as written now; the ANSI code page for the entries of earlier versions.
std::u16string FromLogText(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int count = static_cast<int>(bytes.size());
  UINT codePage = CP_UTF8;
  int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), count, nullptr, 0);
  if (chars <= 0) {
    codePage = CP_ACP;
    chars = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, nullptr, 0);
  }
  if (chars <= 0) return {};
  std::u16string out(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), count, out.data(), chars);
  return out;
}

// The platform keeps no access lists: on this host, a file of the user's alone is one whose
// mode grants nobody else anything.
void RestrictToOwner(const WCHAR* path) {
  std::string host = ToUtf8(path);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  chmod(host.c_str(), S_IRUSR | S_IWUSR);
}


bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return bytes.empty() ||
         (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size());
}

// Loads the log under the lock and closes it at once: the walk that follows reads only the
// loaded copy, so other processes need not wait for it.
bool LoadAndRelease(const WCHAR* logPath, CFileLog::OpenMode mode, CFileLog* log) {
  FileCreationLogLock lock(logPath);
  if (!lock.Held() || !log->Open(mode)) return false;
  log->Load();
  log->Close();
  return log->IsLoaded();
}

// Writes the new log aside and puts it in place in one step, so that a crash leaves either
// the old log or the new one.
bool WriteAsideAndMoveOver(const WCHAR* path, const std::string& text) {
  std::u16string aside = std::u16string(path) + kReplacementSuffix;
  HANDLE file =
      CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  RestrictToOwner(aside.c_str());
  const bool written = WriteAll(file, text) && FlushFileBuffers(file);
  CloseHandle(file);
  if (!written || !MoveFileExW(aside.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(aside.c_str());
    return false;
  }
  return true;
}

bool IsDotDotOrEmptyComponent(std::u16string_view component) {
  return component.empty() || component == u"." || component == u"..";
}

// Upper-cased, without a trailing backslash; empty when the path has a "." or ".." part or
// an empty one (past a leading "\\" of a share).
std::u16string CanonicalUpper(const WCHAR* path) {
  std::u16string text(path);
  for (WCHAR& c : text) {
    if (c == u'/') c = u'\\';  // the file functions take either separator
  }
  while (text.size() > 1 && text.back() == u'\\') text.pop_back();
  size_t start = (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') ? 2 : (text[0] == u'\\' ? 1 : 0);
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string::npos) end = text.size();
    if (IsDotDotOrEmptyComponent(std::u16string_view(text).substr(start, end - start))) return {};
    start = end + 1;
  }
  for (WCHAR& c : text) c = towupper(c);
  return text;
}

bool IsSymbolicLink(const std::u16string& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

// The safe form of the clean-up's path test: the canonical path lies strictly inside the
// canonical folder and no part below the folder is a symbolic link.
bool IsPathInsideFolder(const WCHAR* path, const WCHAR* folder) {
  if (!path || !folder || !*path || !*folder) return false;
  const std::u16string upperFolder = CanonicalUpper(folder);
  const std::u16string upperPath = CanonicalUpper(path);
  if (upperFolder.empty() || upperPath.size() <= upperFolder.size() + 1) return false;
  const bool folderIsRoot = upperFolder.back() == u'\\';
  const size_t prefix = folderIsRoot ? upperFolder.size() : upperFolder.size() + 1;
  if (upperPath.compare(0, upperFolder.size(), upperFolder) != 0 || (!folderIsRoot && upperPath[upperFolder.size()] != u'\\'))
    return false;
  std::u16string original(path);
  for (WCHAR& c : original) {
    if (c == u'/') c = u'\\';
  }
  for (size_t at = original.find(u'\\', prefix); ; at = original.find(u'\\', at + 1)) {
    if (IsSymbolicLink(original.substr(0, at))) return false;
    if (at == std::u16string::npos) break;
  }
  return true;
}

FileCreationLogLock::FileCreationLogLock(const WCHAR* logPath) {
  std::u16string lockPath = std::u16string(logPath) + kLockSuffix;
  for (DWORD waited = 0; waited <= kLockWaitLimitMs; waited += kLockWaitStepMs) {
    handle_ = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_ALREADY_EXISTS) RestrictToOwner(lockPath.c_str());
      return;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) return;
    Sleep(kLockWaitStepMs);
  }
}

FileCreationLogLock::~FileCreationLogLock() {
  if (Held()) CloseHandle(handle_);
}

const WCHAR* VnsupFileCreationLog::GetPath(VnsupCore& core) {
  if (path_[0]) return path_;
  WCHAR logs[kLogsFolderChars];
  if (core.GetLogsFolder(logs, kLogsFolderChars) == 0) return path_;
  size_t length = wcslen(logs);
  while (length > 0 && logs[length - 1] == u'\\') logs[--length] = 0;
  if (length + wcslen(kLogFileName) >= kPathChars) return path_;
  wcscpy_s(path_, logs);
  wcscat_s(path_, kLogFileName);
  return path_;
}

void VnsupFileCreationLog::SetPath(const WCHAR* path) {
  path_[0] = 0;
  if (path && wcslen(path) < kPathChars) wcscpy_s(path_, path);
}

const WCHAR* VnsupFileCreationLog::EnsurePath() {
  if (!path_[0]) GetPath(GetSupportCore());
  return path_[0] ? path_ : nullptr;
}

int VnsupFileCreationLog::Append(const WCHAR* path, const WCHAR* creator, int onlyNew) {
  if (!path || !creator) return 0;
  if (onlyNew && FileExists(path) && !IsRootPath(path)) return 1;
  // A field holding a bracket or a line break would end the entry early when read back.
  if (wcspbrk(path, u"<>\r\n") || wcspbrk(creator, u"<>\r\n")) return 0;
  const WCHAR* logPath = EnsurePath();
  if (!logPath) return 0;
  SYSTEMTIME now;
  GetSystemTime(&now);
  char time[64];
  _snprintf(time, sizeof(time), "%d/%d %d:%d:%d", now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  const std::string line = std::string("<<+> <TIME=") + time + "> <PATH=" + ToUtf8(path) + "> <CREATER=" +
                           ToUtf8(creator) + ">>\r\n";
  FileCreationLogLock lock(logPath);
  if (!lock.Held()) return 0;
  HANDLE file = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (GetLastError() != ERROR_ALREADY_EXISTS) RestrictToOwner(logPath);
  const bool written = WriteAll(file, line);
  CloseHandle(file);
  return written ? 1 : 0;
}

HRESULT VnsupFileCreationLog::Contains(const WCHAR* path) {
  const WCHAR* logPath = EnsurePath();
  if (!logPath || !path) return E_FAIL;
  CFileLog log(logPath);
  if (!LoadAndRelease(logPath, CFileLog::OpenMode::kAppend, &log)) return E_FAIL;
  size_t cursor = 0;
  CFileInfo entry;
  while (log.NextEntry(&cursor, &entry)) {
    if (_wcsicmp(entry.Path().c_str(), path) == 0) return S_OK;
  }
  return cursor < log.Text().size() ? E_UNEXPECTED : S_FALSE;
}

int VnsupFileCreationLog::DeleteUnder(const WCHAR* creatorPrefix, const WCHAR* folder, LONG* failures) {
  const WCHAR* logPath = EnsurePath();
  if (!logPath || !folder || !*folder || !creatorPrefix) return 0;
  CFileLog log(logPath);
  if (!LoadAndRelease(logPath, CFileLog::OpenMode::kRead, &log)) return 0;
  const size_t prefixLength = wcslen(creatorPrefix);
  size_t cursor = 0;
  CFileInfo entry;
  while (log.NextEntry(&cursor, &entry)) {
    Sleep(0);
    if (!entry.HasCreator() || wcsncmp(entry.Creator().c_str(), creatorPrefix, prefixLength) != 0) continue;
    const std::u16string path = entry.Path();
    if (!IsPathInsideFolder(path.c_str(), folder)) continue;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str())) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && failures) ++*failures;
    }
  }
  return 1;
}

int VnsupFileCreationLog::DeleteOwnUnder(const WCHAR* folder, LONG* failures) {
  LONG count = 0;
  const int result = DeleteUnder(kFileLogCreator, folder, &count);
  if (failures) *failures = count;
  return result;
}

LONG VnsupFileCreationLog::Compact() {
  const WCHAR* logPath = EnsurePath();
  if (!logPath) return E_UNEXPECTED;
  FileCreationLogLock lock(logPath);
  CFileLog log(logPath);
  if (!lock.Held() || !log.Open(CFileLog::OpenMode::kRead)) return E_UNEXPECTED;
  log.Load();
  if (!log.IsLoaded()) return E_UNEXPECTED;
  if (log.Text().empty()) return 0;
  LONG marked = 0;
  size_t cursor = 0;
  CFileInfo entry;
  while (log.NextEntry(&cursor, &entry)) {
    Sleep(0);
    entry.RepairSwappedEntry();  // a swapped entry is judged by its real path
    marked += entry.MarkIfMissing();
  }
  if (!log.Rewrite()) return E_UNEXPECTED;
  return marked;
}

HRESULT VnsupFileCreationLog::DeleteLoggedFile(const WCHAR* path) {
  const HRESULT listed = Contains(path);
  if (listed != S_OK) return listed;
  if (CanonicalUpper(path).empty() || IsSymbolicLink(path)) return E_ACCESSDENIED;
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileW(path)) return HRESULT_FROM_WIN32(GetLastError());
  Compact();
  return S_OK;
}

bool CFileLog::Open(OpenMode mode) {
  Close();
  const bool create = mode == OpenMode::kAppend;
  file_ = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  if (create && GetLastError() != ERROR_ALREADY_EXISTS) RestrictToOwner(path_.c_str());
  return true;
}

void CFileLog::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

void CFileLog::Unload() {
  std::string().swap(text_);
  loaded_ = false;
}

size_t CFileLog::Load() {
  Unload();
  if (file_ == INVALID_HANDLE_VALUE || FAILED(vnsup::ReadOpenFile(file_, kMaxLogBytes, &text_))) return 0;
  loaded_ = true;
  return text_.size();
}

bool CFileLog::NextEntry(size_t* cursor, CFileInfo* entry) {
  const size_t start = text_.find("<<", *cursor);
  if (start == std::string::npos) {
    *cursor = text_.size();
    return false;
  }
  const size_t end = text_.find(">>", start + 2);
  if (end == std::string::npos) {
    *cursor = start;  // an entry without its end stops every walk here
    return false;
  }
  const size_t next = text_.find("<<", end + 2);
  *cursor = next == std::string::npos ? text_.size() : next;
  entry->Attach(&text_, start + 1, end - start);
  return true;
}

int CFileLog::Rewrite() {
  if (!loaded_ && Load() == 0) return 1;
  std::string out;
  out.reserve(text_.size());
  size_t cursor = 0;
  CFileInfo entry;
  while (NextEntry(&cursor, &entry)) {
    if (entry.IsMarked()) continue;
    entry.RepairSwappedEntry();
    out += '<';
    out += entry.Text();
    out += ">\r\n";
  }
  Close();  // the log is moved over, not written through this handle
  if (!WriteAsideAndMoveOver(path_.c_str(), out)) return 0;
  Unload();
  Open(OpenMode::kRead);
  return 1;
}

bool CFileInfo::IsMarked() const { return length_ > kStateMarkOffset && (*text_)[begin_ + kStateMarkOffset] == '-'; }

std::u16string CFileInfo::Field(const char* name, size_t maxChars) const {
  const std::string_view entry = Text();
  const size_t at = entry.find(name);
  if (at == std::string_view::npos) return {};
  const size_t from = at + std::string_view(name).size();
  const size_t to = entry.find('>', from);
  std::u16string value = FromLogText(entry.substr(from, (to == std::string_view::npos ? entry.size() : to) - from));
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

std::u16string CFileInfo::Path() const { return Field("<PATH=", kPathFieldChars); }

std::u16string CFileInfo::Creator() const { return Field("<CREATER=", kCreatorFieldChars); }

bool CFileInfo::HasCreator() const { return Text().find("<CREATER=") != std::string_view::npos; }

int CFileInfo::MarkIfMissing() {
  const std::u16string path = Path();
  if (!path.empty() && !IsRootPath(path.c_str()) && FileExists(path.c_str())) return 0;
  if (length_ <= kStateMarkOffset) return 0;
  (*text_)[begin_ + kStateMarkOffset] = '-';
  return 1;
}

int CFileInfo::RepairSwappedEntry() {
  static constexpr std::string_view kSwappedPath = "<PATH=VNCMS>";
  static constexpr std::string_view kCreatorField = "<CREATER=";
  const std::string_view entry = Text();
  const size_t pathAt = entry.find(kSwappedPath);
  const size_t creatorAt = entry.find(kCreatorField);
  // The creator field must be the last one: its text runs to the entry's closing '>'.
  if (pathAt == std::string_view::npos || creatorAt == std::string_view::npos || creatorAt < pathAt ||
      entry.back() != '>')
    return 0;
  const size_t valueAt = creatorAt + kCreatorField.size();
  const std::string creatorValue(entry.substr(valueAt, entry.size() - 1 - valueAt));
  if (creatorValue.find('>') != std::string::npos) return 0;
  const std::string between(entry.substr(pathAt + kSwappedPath.size(), creatorAt - (pathAt + kSwappedPath.size())));
  const std::string repaired = "<PATH=" + creatorValue + ">" + between + "<CREATER=VNCMS>";
  text_->replace(begin_ + pathAt, repaired.size(), repaired);
  return 1;
}
