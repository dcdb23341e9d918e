/*
 * Holds the process-wide options in two forms: settings in an immutable snapshot, and state in
 * GlobalOptions that is changed in place. LoadGlobalOptions fills a fresh record from Windows, the
 * registry and the host executable and publishes it whole; UpdateOptions copies the current
 * record, changes the copy and publishes that. Both hold the writers' lock, while readers take a
 * shared reference through CurrentOptions and keep a consistent record even across a reload.
 * Changes to GlobalOptions are not part of any snapshot.
 */
#include "state/global_options.h"

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/kernel/text.h"
#include "platform/win32/user/resources.h"
#include "support/core_link.h"
#include "support/lock_order.h"
#include "support/registry_keys.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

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
constexpr DWORD kExecutablePathChars = 1024;

constexpr const WCHAR* kAltPrefixesKey = u"Software\\Halvik\\Vantorial Client\\OutlookClient\\AltPrefixes";
constexpr const WCHAR* kMachineOptionsKey = u"Software\\Halvik\\Vantorial Client\\OutlookClient\\Options";
constexpr const WCHAR* kOutlookCurVerKey = u"Outlook.Application\\CurVer";
constexpr const WCHAR* kOutlookProgId = u"Outlook.Application";
constexpr const WCHAR* kWordExecutable = u"WINWORD.EXE";

// Serialises the writers (reloads and updates), so that no change is lost between the copy
// and its publication; readers never wait for it.
OrderedMutex<LockLevel::kGlobalOptions>& WriterLock() {
  static OrderedMutex<LockLevel::kGlobalOptions> writers;
  return writers;
}

// The published snapshot. Readers take their own reference, so a reload never frees a
// record a reader still uses.
std::atomic<std::shared_ptr<const VNOptionSet>>& Published() {
  static std::atomic<std::shared_ptr<const VNOptionSet>> published{std::make_shared<const VNOptionSet>()};
  return published;
}

// A machine option counts as set only as a non-zero REG_DWORD.
bool ReadMachineDword(HKEY key, const WCHAR* name, DWORD* value) {
  // Type and size are both checked, so a string or a value of another length counts as missing.
  DWORD type = 0;
  DWORD size = sizeof(*value);
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof(*value);
}

bool MachineOptionSet(HKEY key, const WCHAR* name) {
  DWORD value = 0;
  return ReadMachineDword(key, name, &value) && value != 0;
}

void ReadAltPrefix(RegistryKey& key, const WCHAR* name, SubjectPrefixText* prefix) {
  prefix->text[0] = 0;
  prefix->length = 0;
  if (key.QueryString(name, prefix->text, SubjectPrefixText::kChars) == ERROR_SUCCESS) {
    prefix->length = static_cast<ULONG>(wcslen(prefix->text));
  }
}

bool LoadPrefix(UINT id, SubjectPrefixText* prefix) {
  const int length = LoadStringW(VnsupGetResourceModule(), id, prefix->text, SubjectPrefixText::kChars);
  prefix->length = static_cast<ULONG>(length > 0 ? length : 0);
  return length > 0;
}

void Publish(std::shared_ptr<const VNOptionSet> options) {
  // A null record is dropped and the current one stays, so readers need not test for null.
  if (options) Published().store(std::move(options), std::memory_order_release);
}

}  // namespace

std::shared_ptr<const VNOptionSet> CurrentOptions() { return Published().load(std::memory_order_acquire); }

void PublishOptions(std::shared_ptr<const VNOptionSet> options) {
  std::lock_guard hold(WriterLock());
  Publish(std::move(options));
}

void UpdateOptions(const std::function<void(VNOptionSet&)>& change) {
  std::lock_guard hold(WriterLock());
  // The change works on a private copy. If it throws, nothing is published; while it runs, other
  // writers wait and readers go on with the old record.
  auto changed = std::make_shared<VNOptionSet>(*CurrentOptions());
  change(*changed);
  Publish(std::move(changed));
}

void ResetGlobalOptions() {
  GlobalOptions.SubjectPrefixes = SubjectPrefixSet{};
  GlobalOptions.StorageOptions = STGOPTIONS{};
  GlobalOptions.CheckinControl = 0;
  GlobalOptions.CheckinControlValue = 0;
  GlobalOptions.FolderRecordState = 0;
  GlobalOptions.FolderRecordStart = 0;
  GlobalOptions.FolderRecordSequence = 0;
  GlobalOptions.FolderRecordMessage = 0;
  GlobalOptions.FolderRecordWindow = nullptr;
  PublishOptions(std::make_shared<const VNOptionSet>());
}

void ChooseStorageOptions(DWORD windowsVersion) {
  const DWORD major = LOBYTE(LOWORD(windowsVersion));
  const DWORD minor = HIBYTE(LOWORD(windowsVersion));
  STGOPTIONS options{};
  if (major >= kWindows6) {
    options.usVersion = kStorageOptionsVersion2;
    options.ulSectorSize = kLargeSectorSize;
  } else if (major == kWindows5) {
    options.usVersion = minor > 0 ? kStorageOptionsVersion2 : kStorageOptionsVersion1;
    options.ulSectorSize = kLargeSectorSize;
  } else {
    options.ulSectorSize = kSmallSectorSize;
  }
  // Written only when it changes: cache files of other threads are opened with it.
  STGOPTIONS& current = GlobalOptions.StorageOptions;
  if (current.usVersion != options.usVersion || current.ulSectorSize != options.ulSectorSize ||
      current.pwcsTemplateFile != nullptr) {
    current = options;
  }
}

// LoadGlobalOptions passes the previous record's version as the fallback, so a reload that cannot
// read the registry does not forget a version already known.
DWORD ReadOutlookVersion(DWORD fallback) {
  RegistryKey2 curVer(HKEY_CLASSES_ROOT, kOutlookCurVerKey, kOutlookProgId);
  DWORD version = 0;
  // S_FALSE names version 0, which is stored as read.
  return SUCCEEDED(curVer.ReadCurVerMajor(&version)) ? version : fallback;
}

void ApplyMachineOptions(VNOptionSet& options) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineOptionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  struct Bit {
    const WCHAR* name;
    ULONG* word;
    ULONG bit;
  };
  for (const Bit& b : {Bit{u"PcShowsWorkspace", &options.OptionWord3, kOptions3PcShowsWorkspace},
                       Bit{u"ExtendClassScope", &options.OptionWord3, kOptions3ExtendClassScope},
                       Bit{u"CanModifyWebObjects", &options.OptionWord4, kOptions4CanModifyWebObjects},
                       Bit{u"CanModifyDicussions", &options.OptionWord4, kOptions4CanModifyDiscussions},
                       Bit{u"CanModifyCalendars", &options.OptionWord4, kOptions4CanModifyCalendars},
                       Bit{u"LegacyDirQuery", &options.OptionWord4, kOptions4LegacyDirQuery}}) {
    // Bits are only added: a missing or zero value leaves the record as it is and does not turn an
    // option off.
    if (MachineOptionSet(key, b.name)) *b.word |= b.bit;
  }
  // Generated folder home pages stay off unless the machine's administrator turns them on:
  // the page is opened from a file and may run script.
  if (MachineOptionSet(key, kGenerateHomePagesOption)) options.OptionWord2 &= ~kOptions2HomePagesOff;
  DWORD threshold = 0;
  // Unlike with the flags above, a stored 0 is a real threshold here, and 0xFFFFFFFF is taken as
  // -1.
  options.ProgressShowThreshold = ReadMachineDword(key, u"ProgressShowThreshold", &threshold)
                                      ? static_cast<LONG>(threshold)
                                      : kDefaultProgressShowThreshold;
  RegCloseKey(key);
}

void ApplyHostExecutable(const WCHAR* executablePath, VNOptionSet& options) {
  if (!executablePath) return;
  const WCHAR* name = executablePath;
  for (const WCHAR* at = executablePath; *at; ++at) {
    if (*at == u'\\') name = at + 1;
  }
  // The name is compared as the system spells it.
  if (!wcscmp(name, kWordExecutable)) options.OptionWord3 |= kOptions3HostIsWord;
}

void LoadGlobalOptions() {
  std::lock_guard hold(WriterLock());
  const std::shared_ptr<const VNOptionSet> previous = CurrentOptions();
  // Starts from defaults, not from the previous record, so changes made through UpdateOptions are
  // lost on a reload. Publishing comes last, so readers never see a half-filled record.
  auto options = std::make_shared<VNOptionSet>();
  options->WindowsVersion = GetVersion();
  options->OutlookVersion = ReadOutlookVersion(previous->OutlookVersion);
  ChooseStorageOptions(options->WindowsVersion);
  ApplyMachineOptions(*options);
  if (options->OutlookMajor() >= kFolderRecordMinOutlookMajor) {
    GlobalOptions.FolderRecordStart = GetTickCount();
    GlobalOptions.FolderRecordState = kFolderRecordsOpenAtLoad;
  }
  WCHAR executable[kExecutablePathChars] = {};
  if (GetModuleFileNameW(nullptr, executable, kExecutablePathChars)) ApplyHostExecutable(executable, *options);
  ReadMaxRamDisk(*options);
  Publish(std::move(options));
}

// Sets the RAM limit and returns the percentage of memory in use, or 0 when the memory status
// cannot be read. In that case the total is 0 as well, so a limit given as a fraction comes out as
// 0, while one given in bytes still holds.
DWORD ReadMaxRamDisk(VNOptionSet& options) {
  options.MaxRamDisk = 0;
  MEMORYSTATUSEX& status = options.MemoryStatus;
  status = MEMORYSTATUSEX{};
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
    // One byte is held back, so the text stays null-terminated even if the conversion runs out of
    // room.
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof(text) - 1, nullptr, nullptr);
    // Units in upper case only: "512mb" is 512 bytes.
    if (std::strchr(text, '%')) {
      fraction = std::strtod(text, nullptr) / kPercent;
    } else if (std::strstr(text, "MB")) {
      // "512MB" gives 512 shifted left by 20, which is 536870912 bytes.
      bytes = _atoi64(text) << kMegabyteShift;
    } else if (std::strstr(text, "KB")) {
      bytes = _atoi64(text) << kKilobyteShift;
    } else {
      bytes = _atoi64(text);
    }
  }
  if (bytes != 0) {
    options.MaxRamDisk = bytes;
  } else {
    // A setting of "0", "0%" or text without a leading number ends here as a quarter of physical
    // memory: with 16 GB the limit is 4 GB.
    if (fraction == 0) fraction = kDefaultRamFraction;
    options.MaxRamDisk = static_cast<LONGLONG>(static_cast<float>(fraction * total));
  }
  return status.dwMemoryLoad;
}

HRESULT LoadSubjectPrefixes() {
  SubjectPrefixSet& prefixes = GlobalOptions.SubjectPrefixes;
  // A filled reply prefix is the mark that the set is loaded, answered with 1.
  if (prefixes.Reply.text[0]) return 1;
  if (!LoadPrefix(IDS_SUBJECT_PREFIX_REPLY, &prefixes.Reply) ||
      !LoadPrefix(IDS_SUBJECT_PREFIX_FORWARD, &prefixes.Forward)) {
    // The reply text is emptied so that the next call tries again instead of taking a half-loaded
    // set as complete.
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
  // Read from the registry on each call and not kept in the snapshot, so a change takes effect
  // without a reload.
  VNClientRegistryKey settings(u"VnNsx\\Settings");
  return settings.QueryDword(u"DelFlags", kDefaultDelFlags);
}

ULONG ReplaceCheckinControl(ULONG word, LONG value) {
  // The value is stored before the word is swapped in, so code that sees the new word finds its
  // value in place.
  GlobalOptions.CheckinControlValue = value;
  return GlobalOptions.CheckinControl.exchange(word);
}

// Returns the word from before the change: setting 2 in a word of 5 returns 5 and leaves 7.
ULONG SetCheckinControlBits(ULONG bits) { return GlobalOptions.CheckinControl.fetch_or(bits); }

// Clearing 2 in a word of 7 returns 7 and leaves 5.
ULONG ClearCheckinControlBits(ULONG bits) { return GlobalOptions.CheckinControl.fetch_and(~bits); }
