#include "support/file_creation_log.h"

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/text.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/kernel/utf.h"
#include "support/data_folders.h"
#include "support/file_contents.h"
#include "support/support_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr std::string_view kEntryStart = "<<";
constexpr std::string_view kEntryEnd = ">>";
constexpr const char* kBreakBytes = "\r\n<";  // the line breaks and the first byte of kEntryStart
// Links are never followed to the log, its lock or its replacement.
constexpr DWORD kOwnFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr mode_t kGroupAndOtherBits = 077;
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
// The log is read whole in one ReadFile, whose count is 32 bits.
constexpr uint64_t kMaxLogBytes = 0x7FFFFFFE;
constexpr DWORD kHostPathChars = 4096;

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

// The log and its lock must be the user's own: another user's log could be read for the paths
// it records (subjects) or list files for this user's clean-up to delete, and another user's
// lock would stop logging. The platform knows no owners in its own terms, so the host's are
// read through the host path of the open handle. A log made with the umask by an earlier
// version is made private on the way.
bool IsUsersOwnFile(HANDLE file) {
  WCHAR path[kHostPathChars];
  const DWORD length = GetFinalPathNameByHandleW(file, path, kHostPathChars, 0);
  if (length == 0 || length >= kHostPathChars) return false;
  std::string host = vnp::Utf16ToUtf8(path);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  struct stat info;
  if (lstat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) return false;
  return (info.st_mode & kGroupAndOtherBits) == 0 || chmod(host.c_str(), kOwnerReadWrite) == 0;
}

// CreateFileW for the log's own files: never through a link, and only a file of the user's.
HANDLE OpenOwnFile(const WCHAR* path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE file = CreateFileW(path, access, share, nullptr, disposition, kOwnFileFlags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  const DWORD opened = GetLastError();  // ERROR_ALREADY_EXISTS tells the caller what it found
  if (!IsUsersOwnFile(file)) {
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(opened);
  return file;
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
  // A file left there (by a crash, or planted) is removed, never written through.
  DeleteFileW(aside.c_str());
  HANDLE file = OpenOwnFile(aside.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = WriteAll(file, text) && FlushFileBuffers(file);
  CloseHandle(file);
  if (!written || !MoveFileExW(aside.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(aside.c_str());
    return false;
  }
  return true;
}

// Whether an entry not marked deleted lists the path (any case) for the creator. The caller
// holds the log's lock; an absent or unreadable log lists nothing.
bool ListsLiveEntry(const WCHAR* logPath, const WCHAR* path, const WCHAR* creator) {
  CFileLog log(logPath);
  if (!log.Open(CFileLog::OpenMode::kRead)) return false;
  log.Load();
  log.Close();
  size_t cursor = 0;
  CFileInfo entry;
  while (log.NextEntry(&cursor, &entry)) {
    if (!entry.IsMarked() && _wcsicmp(entry.Path().c_str(), path) == 0 && entry.Creator() == creator) return true;
  }
  return false;
}

bool IsDotDotOrEmptyComponent(std::u16string_view component) {
  return component.empty() || component == u"." || component == u"..";
}

// A path as written holds a "." or ".." part, or an empty one (past a leading "\\" of a
// share): such a path is never acted on, whatever it would resolve to.
bool HasDotOrEmptyPart(const WCHAR* path) {
  std::u16string text(path);
  for (WCHAR& c : text) {
    if (c == u'/') c = u'\\';  // the file functions take either separator
  }
  while (text.size() > 1 && text.back() == u'\\') text.pop_back();
  size_t start = (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') ? 2 : (text[0] == u'\\' ? 1 : 0);
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string::npos) end = text.size();
    if (IsDotDotOrEmptyComponent(std::u16string_view(text).substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// The full path as the file functions will take it (trailing dots and blanks of each part
// dropped), without a trailing backslash but at the root; empty when it cannot be made.
std::u16string FullPath(const WCHAR* path) {
  const DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::u16string full(needed, u'\0');
  const DWORD length = GetFullPathNameW(path, needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  while (full.size() > 1 && full.back() == u'\\') full.pop_back();
  return full;
}

bool IsLink(const std::u16string& path, bool* exists) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  *exists = attributes != INVALID_FILE_ATTRIBUTES;
  return *exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool ResolveInsideFolder(const WCHAR* path, const WCHAR* folder, std::u16string* inside) {
  if (!path || !folder || !*path || !*folder || HasDotOrEmptyPart(path) || HasDotOrEmptyPart(folder)) return false;
  const std::u16string fullFolder = FullPath(folder);
  const std::u16string fullPath = FullPath(path);
  if (fullFolder.empty() || fullPath.empty()) return false;
  const bool folderIsRoot = fullFolder.back() == u'\\';
  const size_t prefix = folderIsRoot ? fullFolder.size() : fullFolder.size() + 1;
  if (fullPath.size() <= prefix || _wcsnicmp(fullPath.c_str(), fullFolder.c_str(), fullFolder.size()) != 0 ||
      (!folderIsRoot && fullPath[fullFolder.size()] != u'\\'))
    return false;
  // The folder's part is spelt as the folder is, so that it names the folder's own entry even
  // where the host holds names that differ only in case.
  std::u16string candidate = fullFolder + (folderIsRoot ? u"" : u"\\") + fullPath.substr(prefix);
  for (size_t at = candidate.find(u'\\', prefix);; at = candidate.find(u'\\', at + 1)) {
    bool exists = false;
    if (IsLink(candidate.substr(0, at), &exists)) return false;
    if (!exists || at == std::u16string::npos) break;  // nothing further exists to go through
  }
  *inside = std::move(candidate);
  return true;
}

bool IsPathInsideFolder(const WCHAR* path, const WCHAR* folder) {
  std::u16string inside;
  return ResolveInsideFolder(path, folder, &inside);
}

namespace {

// Inside the Cache or Work location, where everything the system logs lives.
bool ResolveInsideLocations(const WCHAR* path, std::u16string* inside) {
  VnsupCore& core = GetSupportCore();
  for (const WCHAR* location : {core.GetCacheLocation(), core.GetWorkLocation()}) {
    if (location[0] && ResolveInsideFolder(path, location, inside)) return true;
  }
  return false;
}

}  // namespace

FileCreationLogLock::FileCreationLogLock(const WCHAR* logPath) {
  std::u16string lockPath = std::u16string(logPath) + kLockSuffix;
  for (DWORD waited = 0; waited <= kLockWaitLimitMs; waited += kLockWaitStepMs) {
    handle_ = OpenOwnFile(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (handle_ != INVALID_HANDLE_VALUE) return;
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
  return AppendLine(path, creator, false);
}

int VnsupFileCreationLog::AppendUnlisted(const WCHAR* path, const WCHAR* creator) {
  if (!path || !creator) return 0;
  return AppendLine(path, creator, true);
}

int VnsupFileCreationLog::AppendLine(const WCHAR* path, const WCHAR* creator, bool unlistedOnly) {
  // A field holding a bracket or a line break would end the entry early when read back.
  if (wcspbrk(path, u"<>\r\n") || wcspbrk(creator, u"<>\r\n")) return 0;
  const WCHAR* logPath = EnsurePath();
  if (!logPath) return 0;
  SYSTEMTIME now;
  GetSystemTime(&now);
  char time[64];
  _snprintf(time, sizeof(time), "%d/%d %d:%d:%d", now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  const std::string line = std::string("<<+> <TIME=") + time + "> <PATH=" + vnp::Utf16ToUtf8(path) + "> <CREATER=" +
                           vnp::Utf16ToUtf8(creator) + ">>\r\n";
  FileCreationLogLock lock(logPath);
  if (!lock.Held()) return 0;
  // Looked for under the same lock as the append, so that two processes reserving one path
  // write one line between them.
  if (unlistedOnly && ListsLiveEntry(logPath, path, creator)) return 1;
  HANDLE file = OpenOwnFile(logPath, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return 0;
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
  return S_FALSE;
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
    std::u16string path;
    if (!ResolveInsideFolder(entry.Path().c_str(), folder, &path)) continue;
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
  // A listing alone is not enough: another program may write the log too.
  std::u16string inside;
  if (!ResolveInsideLocations(path, &inside)) return E_ACCESSDENIED;
  SetFileAttributesW(inside.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileW(inside.c_str())) return HRESULT_FROM_WIN32(GetLastError());
  Compact();
  return S_OK;
}

bool CFileLog::Open(OpenMode mode) {
  Close();
  const bool create = mode == OpenMode::kAppend;
  file_ = OpenOwnFile(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, create ? OPEN_ALWAYS : OPEN_EXISTING);
  return file_ != INVALID_HANDLE_VALUE;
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

namespace {

// The offset in `body` of its first line break or "<<", whichever comes first, or npos.
size_t FindEntryBreak(std::string_view body) {
  for (size_t at = body.find_first_of(kBreakBytes); at != std::string_view::npos;
       at = body.find_first_of(kBreakBytes, at + 1)) {
    if (body[at] != kEntryStart[0] || body.substr(at).starts_with(kEntryStart)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

bool CFileLog::NextEntry(size_t* cursor, CFileInfo* entry) {
  const std::string_view text(text_);
  size_t start = text.find(kEntryStart, *cursor);
  size_t end = std::string::npos;
  while (start != std::string::npos) {
    const size_t from = start + kEntryStart.size();
    // The first ">>" after a broken start is still the first after the next start before it.
    if (end == std::string::npos || end < from) end = text.find(kEntryEnd, from);
    if (end == std::string::npos) break;
    // An entry is one line holding one "<<": a torn or broken one ends at the next line or
    // the next entry's start, and the walk goes on from there. Both are looked for only up to
    // the ">>", so no byte is searched twice.
    const size_t broken = FindEntryBreak(text.substr(from, end - from));
    if (broken == std::string_view::npos) {
      const size_t next = text_.find(kEntryStart, end + kEntryEnd.size());
      *cursor = next == std::string::npos ? text_.size() : next;
      entry->Attach(&text_, start + 1, end - start);
      return true;
    }
    start = text.find(kEntryStart, from + broken);
  }
  *cursor = text_.size();
  return false;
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
