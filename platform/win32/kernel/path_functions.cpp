// Path names: full and short names, the temporary folder and temporary file names.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "win32/kernel/environment_values.h"
#include "win32/kernel/file_object.h"
#include "win32/kernel/host_errors.h"
#include "win32/kernel/path_names.h"
#include "win32/kernel/private_folders.h"
#include "platform/win32/kernel/utf.h"

using vnp::FailWith;

namespace {

constexpr UINT kUniqueMask = 0xFFFF;
constexpr size_t kTempPrefixLength = 3;
constexpr char16_t kTempSuffix[] = u".TMP";
constexpr char16_t kTempNameHexDigits[] = u"0123456789ABCDEF";
constexpr char kSharedTempFolder[] = "/tmp";
constexpr char kUserTempFolderPrefix[] = "vntemp-";

std::u16string Hex(UINT value) {
  std::u16string text;
  do {
    text.insert(text.begin(), kTempNameHexDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

// Where the next search for a free temporary name starts: spread over processes and time.
UINT NextUniqueSeed() {
  static std::atomic<UINT> seed{static_cast<UINT>(getpid()) * 7919u + static_cast<UINT>(time(nullptr))};
  return seed.fetch_add(1);
}

}  // namespace

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string full;
  DWORD error = vnp::FullWindowsPath(std::u16string_view(fileName, vnp::WideLength(fileName)), &full);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  DWORD result = vnp::CopyPathOut(full, buffer, bufferLength);
  if (filePart != nullptr && result == full.size()) {
    size_t last = full.find_last_of(u'\\');
    *filePart = last + 1 < full.size() ? buffer + last + 1 : nullptr;
  }
  return result;
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
  if (longPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  vnp::HostPath where;
  struct stat info;
  DWORD error = vnp::ResolveExisting(longPath, &where, &info);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  std::u16string path(longPath, vnp::WideLength(longPath));  // copied first: the buffers may be one
  return vnp::CopyPathOut(path, shortPath, bufferLength);
}

// The user's temporary folder, private as it is on Windows: TMP, TEMP, TMPDIR or /tmp when
// that folder is the user's alone, else a folder of the user's made inside it ("/tmp" is
// shared by every user of the host). 0 with ERROR_ACCESS_DENIED when that folder exists
// in another form: its name was taken by someone else.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  std::u16string folder;
  if (!vnp::LookupEnvironment(u"TMP", &folder) && !vnp::LookupEnvironment(u"TEMP", &folder)) {
    const char* hostTemp = getenv("TMPDIR");
    folder = vnp::Utf8ToUtf16(hostTemp != nullptr && *hostTemp != 0 ? hostTemp : "/tmp");
  }
  std::u16string full;
  if (folder.empty() || vnp::FullWindowsPath(folder, &full) != ERROR_SUCCESS) full = u"\\tmp\\";
  vnp::HostPath where;
  if (vnp::ResolveFullPath(full, &where) != ERROR_SUCCESS || !where.exists || !vnp::IsPrivateFolder(where.path)) {
    std::string base = where.exists ? where.path : std::string(kSharedTempFolder);
    std::string own = (base == "/" ? base : base + "/") + kUserTempFolderPrefix + std::to_string(getuid());
    if (DWORD error = vnp::EnsurePrivateFolder(own)) {
      SetLastError(error);
      return 0;
    }
    full = vnp::HostToWindowsPath(own);
  }
  if (full.back() != u'\\') full.push_back(u'\\');
  return vnp::CopyPathOut(full, buffer, bufferLength);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
  if (pathName == nullptr || tempFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folder(pathName, vnp::WideLength(pathName));
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder.push_back(u'\\');
  std::u16string prefix;
  if (prefixString != nullptr) {
    prefix.assign(prefixString, std::min<size_t>(vnp::WideLength(prefixString), kTempPrefixLength));
  }
  auto nameFor = [&](UINT number) { return folder + prefix + Hex(number) + kTempSuffix; };
  // The caller's buffer holds MAX_PATH characters.
  if (nameFor(kUniqueMask).size() >= static_cast<size_t>(MAX_PATH)) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (unique != 0) {
    std::u16string name = nameFor(unique & kUniqueMask);
    vnp::CopyPathOut(name, tempFileName, MAX_PATH);
    return unique & kUniqueMask;
  }
  UINT start = NextUniqueSeed();
  for (UINT tried = 0; tried < kUniqueMask; ++tried) {
    UINT number = (start + tried) % kUniqueMask + 1;  // 1..0xFFFF: 0 is never a file's number
    std::u16string name = nameFor(number);
    vnp::OpenRequest request;
    request.name = name.c_str();
    request.access = GENERIC_WRITE;
    request.disposition = CREATE_NEW;
    vnp::OpenResult created = vnp::OpenFile(request);
    if (created.file) {
      vnp::CopyPathOut(name, tempFileName, MAX_PATH);
      SetLastError(ERROR_SUCCESS);
      return number;
    }
    if (created.error == ERROR_FILE_EXISTS || created.error == ERROR_ACCESS_DENIED) continue;
    SetLastError(created.error == ERROR_PATH_NOT_FOUND || created.error == ERROR_FILE_NOT_FOUND ? ERROR_DIRECTORY
                                                                                                 : created.error);
    return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}
