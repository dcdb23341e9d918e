// The provider's process-wide options record: the option words read at load (and again on
// a refresh that asks for it), the memory budget of the in-memory object cache, the reply
// and forward subject prefixes, the options of the local cache's compound files, the
// process-wide check-in control word and the state of the folder-record channel.
//
// Several threads read the options while Outlook's thread may reload them, and the check-in
// control word is changed by Outlook's thread and the upload worker alike. So the reloadable
// options are one immutable snapshot, published whole (a reader never sees a half-made
// record), and the check-in and folder-record fields are atomic words changed with
// fetch_or/fetch_and, never by a plain read-modify-write.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/storage.h"
#include "platform/win32/kernel/sysinfo.h"
#include "platform/win32/kernel/types.h"

struct SubjectPrefixText {
  static constexpr size_t kChars = 16;
  WCHAR text[kChars];
  ULONG length;
};

struct SubjectPrefixSet {
  SubjectPrefixText Reply;
  SubjectPrefixText Forward;
  SubjectPrefixText AltReply;
  SubjectPrefixText AltForward;
};

// Initial option words.
inline constexpr ULONG kDefaultOptions2 = 0x1C1142C4;
inline constexpr ULONG kDefaultOptions3 = 0x08270000;
inline constexpr ULONG kDefaultOptions4 = 0;
inline constexpr LONG kDefaultProgressShowThreshold = 100;

// OptionWord3 bits set from the machine options and the host.
inline constexpr ULONG kOptions3PcShowsWorkspace = 0x40000000;
inline constexpr ULONG kOptions3ExtendClassScope = 0x80000000;
inline constexpr ULONG kOptions3HostIsWord = 0x10000000;
// OptionWord4 bits set from the machine options.
inline constexpr ULONG kOptions4CanModifyWebObjects = 0x8000;
inline constexpr ULONG kOptions4CanModifyDiscussions = 0x4000;
inline constexpr ULONG kOptions4CanModifyCalendars = 0x2000;
inline constexpr ULONG kOptions4LegacyDirQuery = 0x8000000;

// FolderRecordState bits.
inline constexpr ULONG kFolderRecordsMayRegister = 0x1;
inline constexpr ULONG kFolderRecordsHeld = 0x10;
inline constexpr ULONG kFolderRecordsTimeLimited = 0x20;
inline constexpr ULONG kFolderRecordsOpenAtLoad = kFolderRecordsMayRegister | kFolderRecordsHeld | kFolderRecordsTimeLimited;
// From this Outlook major version on the channel opens at load.
inline constexpr DWORD kFolderRecordMinOutlookMajor = 14;

// CheckinControl bits cleared together when the upload queue stops.
inline constexpr ULONG kCheckinUploadStateBits = 0x02C00000;

// The options read at load; replaced whole by each reload.
struct VNOptionSet {
  DWORD WindowsVersion = 0;
  // Outlook's major version << 16; 0 when it cannot be read.
  DWORD OutlookVersion = 0;
  ULONG OptionWord2 = kDefaultOptions2;
  ULONG OptionWord3 = kDefaultOptions3;
  ULONG OptionWord4 = kDefaultOptions4;
  LONG ProgressShowThreshold = kDefaultProgressShowThreshold;
  MEMORYSTATUSEX MemoryStatus{};
  // Byte budget of the in-memory object cache.
  LONGLONG MaxRamDisk = 0;

  DWORD OutlookMajor() const { return OutlookVersion >> 16; }
};

struct VNGlobalOptions {
  SubjectPrefixSet SubjectPrefixes;
  // Passed to StgOpenStorageEx and StgCreateStorageEx for every cache file; fixed by the
  // Windows version, so a reload never changes it.
  STGOPTIONS StorageOptions;

  // The process-wide check-in control word and the count set with it.
  std::atomic<ULONG> CheckinControl;
  std::atomic<LONG> CheckinControlValue;

  // The folder-record channel.
  std::atomic<ULONG> FolderRecordState;
  std::atomic<DWORD> FolderRecordStart;  // GetTickCount when the time window began
  std::atomic<LONG> FolderRecordSequence;
  std::atomic<UINT> FolderRecordMessage;
  // Only ever used as a window handle: checked with IsWindow and posted to.
  std::atomic<HWND> FolderRecordWindow;
};

// Bits of the third option word that the object cache reads.
inline constexpr DWORD kOptions3MemoryCache = 0x40000;          // the local cache lives in memory
inline constexpr DWORD kOptions3PrivateObjectCopies = 0x80000;  // cached objects work on private copies
inline constexpr DWORD kOptions3SkipMemoryBudget = 0x400000;    // no check of the memory budget

// Zero-filled before the library entry runs.
extern VNGlobalOptions GlobalOptions;

// The current options, as one snapshot (the initial words until the first load).
std::shared_ptr<const VNOptionSet> CurrentOptions();
// Publishes a new snapshot.
void PublishOptions(std::shared_ptr<const VNOptionSet> options);
// Publishes a copy of the current snapshot changed by `change` (for one-off changes of a
// word, such as an open that turns status notices off for its duration).
void UpdateOptions(const std::function<void(VNOptionSet&)>& change);
// Everything back to the state of static construction, as a fresh load of the library has it.
void ResetGlobalOptions();

// Option-word bits the server link reads.
inline constexpr ULONG kOptions2SchemaAtExplorerLogon = 0x1;
inline constexpr ULONG kOptions2PostServerNoticeAtRemoval = 0x2;
inline constexpr ULONG kOptions2SuppressServerNotices = 0x8;
inline constexpr ULONG kOptions2RunPostLoginHelper = 0x200;
inline constexpr ULONG kOptions2HomePagesOff = 0x100000;
// The machine option that clears kOptions2HomePagesOff (a non-zero DWORD).
inline constexpr const WCHAR* kGenerateHomePagesOption = u"GenerateHomePages";
inline constexpr ULONG kOptions2SubscribeChangeNotices = 0x8000000;
inline constexpr ULONG kOptions3StatusNoticesOff = 0x1000000;

inline constexpr UINT IDS_SUBJECT_PREFIX_REPLY = 1095;
inline constexpr UINT IDS_SUBJECT_PREFIX_FORWARD = 1096;
inline constexpr DWORD kDefaultDelFlags = 0x8001;

// Fills `options` from the Windows and Outlook versions, the machine options, the host
// executable and "MaxRamDisk", publishes it, and opens the folder-record channel from
// Outlook 14 on. The check-in control word, the channel's registration and the subject
// prefixes stay as they are.
void LoadGlobalOptions();
// Outlook's major version << 16 from HKCR "Outlook.Application\CurVer"; `fallback` when
// the value is missing or does not name a version.
DWORD ReadOutlookVersion(DWORD fallback);
// Applies the machine options of "OutlookClient\Options" to the option words.
void ApplyMachineOptions(VNOptionSet& options);
// Sets kOptions3HostIsWord when the file name part of the executable path is "WINWORD.EXE".
void ApplyHostExecutable(const WCHAR* executablePath, VNOptionSet& options);
// Computes options.MaxRamDisk from "MaxRamDisk" of "VNCMS\Settings" (a byte count with MB
// or KB, a percentage, or a quarter of the physical memory); answers the memory load.
DWORD ReadMaxRamDisk(VNOptionSet& options);
// GlobalOptions.StorageOptions for a GetVersion value: 4096-byte sectors from Windows 5 on
// (options version 1 on 5.0, else 2), 512-byte sectors before.
void ChooseStorageOptions(DWORD windowsVersion);
// 1 when loaded before, 0 after loading, E_FAIL when a string resource is missing.
HRESULT LoadSubjectPrefixes();
// "DelFlags" of "VnNsx\Settings", default 0x8001.
DWORD ReadDelFlags();

// The check-in control word: whole replacement, and bits set or cleared atomically. Each
// answers the word as it was before.
ULONG ReplaceCheckinControl(ULONG word, LONG value);
ULONG SetCheckinControlBits(ULONG bits);
ULONG ClearCheckinControlBits(ULONG bits);
