// The provider's process-wide options record, as far as it is filled so far: the memory
// budget of the in-memory object cache, the reply and forward subject prefixes and the
// options of the local cache's compound files.
#pragma once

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

struct VNGlobalOptions {
  SubjectPrefixSet SubjectPrefixes;
  MEMORYSTATUSEX MemoryStatus;
  LONGLONG MaxRamDisk;
  // Passed to StgOpenStorageEx and StgCreateStorageEx for every cache file.
  STGOPTIONS StorageOptions;
  // The second and third option words (kOptions2*, kOptions3* bits).
  ULONG Options2;
  ULONG Options3;
};

// Zero-filled before the library entry runs.
extern VNGlobalOptions GlobalOptions;

// Option words as the library entry sets them before any setting changes them.
inline constexpr ULONG kDefaultOptions2 = 0x1C1142C4;
inline constexpr ULONG kDefaultOptions3 = 0x08270000;
inline constexpr ULONG kOptions2SchemaAtExplorerLogon = 0x1;
inline constexpr ULONG kOptions2PostServerNoticeAtRemoval = 0x2;
inline constexpr ULONG kOptions2SuppressServerNotices = 0x8;
inline constexpr ULONG kOptions2RunPostLoginHelper = 0x200;
inline constexpr ULONG kOptions2SubscribeChangeNotices = 0x8000000;
inline constexpr ULONG kOptions3StatusNoticesOff = 0x1000000;

inline constexpr UINT IDS_SUBJECT_PREFIX_REPLY = 1095;
inline constexpr UINT IDS_SUBJECT_PREFIX_FORWARD = 1096;
inline constexpr DWORD kDefaultDelFlags = 0x8001;

// Computes GlobalOptions.MaxRamDisk from "MaxRamDisk" of "VNCMS\Settings" (a byte count
// with MB or KB, a percentage, or a quarter of the physical memory); the memory load.
DWORD ReadMaxRamDisk();
// GlobalOptions.StorageOptions for a GetVersion value: 4096-byte sectors from Windows 5 on
// (options version 1 on 5.0, else 2), 512-byte sectors before.
void ChooseStorageOptions(DWORD windowsVersion);
// 1 when loaded before, 0 after loading, E_FAIL when a string resource is missing.
HRESULT LoadSubjectPrefixes();
// "DelFlags" of "VnNsx\Settings", default 0x8001.
DWORD ReadDelFlags();
