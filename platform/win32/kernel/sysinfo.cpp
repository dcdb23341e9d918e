// System information: the configured Windows version, the machine's memory, the user and
// computer names, and the screen metrics the system reads.
#include "platform/win32/kernel/sysinfo.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/errors.h"
#include "win32/kernel/case_fold.h"
#include "win32/kernel/sysinfo_state.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

// Reported until SetReportedWindowsVersion stores something else.
constexpr DWORD kDefaultMajor = 10;
constexpr DWORD kDefaultMinor = 0;
constexpr DWORD kDefaultBuild = 19045;
// The user part of a 64-bit process's address space (128 TiB less 64 KiB).
constexpr DWORDLONG kTotalVirtual = 0x7FFFFFFE0000ull;
// The primary screen, and what a maximised window's client area leaves of it (the
// taskbar and a caption).
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kTaskbarHeight = 40;
constexpr int kCaptionHeight = 23;

// No single field is read half written, but the three are stored one by one, so they belong
// together only if the version is configured before other threads ask for it.
struct Version {
  std::atomic<DWORD> major{kDefaultMajor};
  std::atomic<DWORD> minor{kDefaultMinor};
  std::atomic<DWORD> build{kDefaultBuild};
};

// Built on first use, so it is ready even for a call made from another static's initialiser.
Version& ReportedVersion() {
  static Version version;
  return version;
}

// Tries the account database for the effective user, then the environment, then a fixed name,
// skipping empty values at each step.
std::u16string UserName() {
  // The strings of entry point into this buffer, so the name is converted before it goes out of
  // scope. A record too large for it makes the lookup fail, and the environment is tried.
  std::vector<char> buffer(1024);
  passwd entry;
  passwd* found = nullptr;
  // A user without an entry also returns 0, with found left null, so both are tested.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != 0) {
    return Utf8ToUtf16(found->pw_name);
  }
  for (const char* variable : {"USER", "LOGNAME"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != 0) return Utf8ToUtf16(value);
  }
  return u"user";
}

}  // namespace

void SetReportedWindowsVersion(DWORD major, DWORD minor, DWORD build) {
  Version& version = ReportedVersion();
  version.major = major;
  version.minor = minor;
  version.build = build;
}

}  // namespace vnp

DWORD GetVersion() {
  vnp::Version& version = vnp::ReportedVersion();
  // Major in the low byte, minor in the next, build in the high word: 10.0.19045 gives 0x4A65000A.
  return (version.major & 0xFF) | ((version.minor & 0xFF) << 8) | ((version.build & 0xFFFF) << 16);
}

BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation) {
  if (versionInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = versionInformation->dwOSVersionInfoSize;
  // The caller's size field says which of the two structures it passed, and so how much may be
  // written.
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  vnp::Version& version = vnp::ReportedVersion();
  // Clears everything after the size field, so the service pack text and the extra fields of the
  // larger structure read as zero.
  memset(reinterpret_cast<BYTE*>(versionInformation) + sizeof(DWORD), 0, size - sizeof(DWORD));
  versionInformation->dwMajorVersion = version.major;
  versionInformation->dwMinorVersion = version.minor;
  versionInformation->dwBuildNumber = version.build;
  versionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
  if (buffer == nullptr || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo machine;
  if (sysinfo(&machine) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // The kernel gives its amounts in blocks of mem_unit bytes; a zero unit is taken as single
  // bytes.
  DWORDLONG unit = machine.mem_unit != 0 ? machine.mem_unit : 1;
  DWORDLONG total = machine.totalram * unit;
  // What programs can still have: free memory plus the page cache and buffers the kernel gives back.
  long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot tell, hence the tests for positive numbers before the
  // product is used.
  long availablePages = sysconf(_SC_AVPHYS_PAGES);
  DWORDLONG available = machine.freeram * unit + machine.bufferram * unit;
  if (pageSize > 0 && availablePages > 0) available = std::max<DWORDLONG>(available, DWORDLONG(pageSize) * availablePages);
  // The amounts are unsigned: without this cap, total - available below could wrap to a huge load.
  if (available > total) available = total;
  // With 16 GiB in all and 4 GiB available, 12 * 100 / 16 gives a load of 75 percent.
  buffer->dwMemoryLoad = total > 0 ? static_cast<DWORD>((total - available) * 100 / total) : 0;
  buffer->ullTotalPhys = total;
  buffer->ullAvailPhys = available;
  // The page file figures are memory and swap together, not swap alone.
  buffer->ullTotalPageFile = total + machine.totalswap * unit;
  buffer->ullAvailPageFile = available + machine.freeswap * unit;
  buffer->ullTotalVirtual = vnp::kTotalVirtual;
  // The whole address space is reported as available; what the process already uses is not
  // subtracted.
  buffer->ullAvailVirtual = vnp::kTotalVirtual;
  buffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

// The size counts characters with the terminator, on success and when the buffer is too small:
// "bob" reports 4 either way.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name = vnp::UserName();
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  name.copy(buffer, name.size());
  // copy() writes no terminator, so it is added here; needed already counts it.
  buffer[name.size()] = 0;
  *size = needed;
  return TRUE;
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name = vnp::UserName();
  // The length -1 includes the terminator, so even an empty name needs one byte and zero can only
  // mean a failed conversion. The size is in bytes of the ANSI code page, which may differ from
  // the number of wide characters.
  int bytes = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return FALSE;
  }
  if (buffer == nullptr || *size < static_cast<DWORD>(bytes)) {
    *size = static_cast<DWORD>(bytes);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, buffer, bytes, nullptr, nullptr);
  *size = static_cast<DWORD>(bytes);
  return TRUE;
}

// On success the size leaves out the terminator, unlike GetUserNameW; when the buffer is too small
// it includes it. A name "PC" reports 2 on success and asks for 3 otherwise.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[256] = {};
  // The last byte is never offered to gethostname, so a cut name still ends in the zero set above.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) strcpy(host, "localhost");
  std::string_view shortName(host);
  // Keeps the first label: "pc.lan" becomes "pc". Without a dot, find returns npos and the whole
  // name stays.
  shortName = shortName.substr(0, shortName.find('.'));
  std::u16string name = vnp::FoldCase(vnp::Utf8ToUtf16(shortName)).substr(0, MAX_COMPUTERNAME_LENGTH);
  // An equal size is too small as well, because the terminator needs one more place.
  if (buffer == nullptr || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN: return vnp::kScreenWidth;
    case SM_CYSCREEN: return vnp::kScreenHeight;
    // 1080 - 40 - 23 = 1017.
    case SM_CYFULLSCREEN: return vnp::kScreenHeight - vnp::kTaskbarHeight - vnp::kCaptionHeight;
    // Zero is also what an unknown index gives, so callers cannot tell it from a metric that is
    // zero.
    default: return 0;
  }
}
