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
};

// Zero-filled before the library entry runs.
extern VNGlobalOptions GlobalOptions;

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
