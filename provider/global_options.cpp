/*
 * Fills parts of the process-wide GlobalOptions record: storage options for cache files, the
 * object cache's memory budget and the subject prefixes. The functions do not use each other's
 * results, so they can run in any order. ReadDelFlags differs in that it returns its setting and
 * stores nothing.
 */
#include "provider/global_options.h"

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/resources.h"
#include "platform/win32/kernel/text.h"
#include "support/core_link.h"
#include "support/registry_keys.h"

#include <cstdlib>
#include <cstring>

VNGlobalOptions GlobalOptions{};

namespace {

constexpr size_t kMaxRamDiskChars = 40;
constexpr double kDefaultRamFraction = 0.25;
constexpr double kPercent = 100.0;
constexpr int kMegabyteShift = 20;
constexpr int kKilobyteShift = 10;
constexpr USHORT kStorageOptionsVersion1 = 1;
constexpr USHORT kStorageOptionsVersion2 = 2;
constexpr ULONG kLargeSectorSize = 4096;
constexpr ULONG kSmallSectorSize = 512;
constexpr DWORD kWindows5 = 5;
constexpr DWORD kWindows6 = 6;

constexpr const WCHAR* kAltPrefixesKey = u"Software\\Halvik\\Vantorial Client\\OutlookClient\\AltPrefixes";

// A missing value leaves an empty prefix of length 0, which is not an error.
void ReadAltPrefix(RegistryKey& key, const WCHAR* name, SubjectPrefixText* prefix) {
  prefix->text[0] = 0;
  prefix->length = 0;
  if (key.QueryString(name, prefix->text, SubjectPrefixText::kChars) == ERROR_SUCCESS) {
    prefix->length = static_cast<ULONG>(wcslen(prefix->text));
  }
}

// LoadStringW returns 0 for a missing string and cuts a longer one to 15 characters and the
// terminator.
bool LoadPrefix(UINT id, SubjectPrefixText* prefix) {
  const int length = LoadStringW(VnsupGetResourceModule(), id, prefix->text, SubjectPrefixText::kChars);
  prefix->length = static_cast<ULONG>(length > 0 ? length : 0);
  return length > 0;
}

}  // namespace

void ChooseStorageOptions(DWORD windowsVersion) {
  // GetVersion keeps the major version in the lowest byte: a low word of 0x0105 is 5.1, which gets
  // options version 2.
  const DWORD major = LOBYTE(LOWORD(windowsVersion));
  const DWORD minor = HIBYTE(LOWORD(windowsVersion));
  STGOPTIONS& options = GlobalOptions.StorageOptions;
  options = STGOPTIONS{};
  if (major >= kWindows6) {
    options.usVersion = kStorageOptionsVersion2;
    options.ulSectorSize = kLargeSectorSize;
  } else if (major == kWindows5) {
    options.usVersion = minor > 0 ? kStorageOptionsVersion2 : kStorageOptionsVersion1;
    options.ulSectorSize = kLargeSectorSize;
  } else {
    options.ulSectorSize = kSmallSectorSize;
  }
}

DWORD ReadMaxRamDisk() {
  GlobalOptions.MaxRamDisk = 0;
  MEMORYSTATUSEX& status = GlobalOptions.MemoryStatus;
  status = MEMORYSTATUSEX{};
  // GlobalMemoryStatusEx fails unless dwLength is set first.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) status = MEMORYSTATUSEX{};
  const double total = static_cast<double>(status.ullTotalPhys);

  WCHAR wide[kMaxRamDiskChars];
  VNClientRegistryKey settings(u"VNCMS\\Settings");
  double fraction = 0;
  LONGLONG bytes = 0;
  if (settings.QueryString(u"MaxRamDisk", wide, kMaxRamDiskChars) != ERROR_SUCCESS) {
    fraction = kDefaultRamFraction;
  } else {
    char text[kMaxRamDiskChars * 2] = {};
    // An ANSI character may take two bytes, hence the doubled buffer; its last byte is held back
    // as the terminator.
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof(text) - 1, nullptr, nullptr);
    // "50%" gives 0.5, "64MB" gives 67108864 and "512KB" gives 524288. A number without a unit is
    // a byte count.
    if (std::strchr(text, '%')) {
      fraction = std::strtod(text, nullptr) / kPercent;
    } else if (std::strstr(text, "MB")) {
      bytes = _atoi64(text) << kMegabyteShift;
    } else if (std::strstr(text, "KB")) {
      bytes = _atoi64(text) << kKilobyteShift;
    } else {
      bytes = _atoi64(text);
    }
  }
  if (bytes != 0) {
    GlobalOptions.MaxRamDisk = bytes;
  } else {
    // A zero setting such as "0%" or "0" also means a quarter: with 8 GB of memory, 2147483648
    // bytes.
    if (fraction == 0) fraction = kDefaultRamFraction;
    GlobalOptions.MaxRamDisk = static_cast<LONGLONG>(static_cast<float>(fraction * total));
  }
  return status.dwMemoryLoad;
}

HRESULT LoadSubjectPrefixes() {
  SubjectPrefixSet& prefixes = GlobalOptions.SubjectPrefixes;
  // A non-empty reply prefix marks the set as loaded.
  if (prefixes.Reply.text[0]) return 1;
  if (!LoadPrefix(IDS_SUBJECT_PREFIX_REPLY, &prefixes.Reply) ||
      !LoadPrefix(IDS_SUBJECT_PREFIX_FORWARD, &prefixes.Forward)) {
    // Clears that mark, so that the next call tries again.
    prefixes.Reply.text[0] = 0;
    return E_FAIL;
  }
  RegistryKey alternatives(HKEY_LOCAL_MACHINE, kAltPrefixesKey);
  ReadAltPrefix(alternatives, u"SubjectPrefix.RE", &prefixes.AltReply);
  ReadAltPrefix(alternatives, u"SubjectPrefix.FW", &prefixes.AltForward);
  alternatives.Close();
  return 0;
}

DWORD ReadDelFlags() {
  VNClientRegistryKey settings(u"VnNsx\\Settings");
  return settings.QueryDword(u"DelFlags", kDefaultDelFlags);
}
