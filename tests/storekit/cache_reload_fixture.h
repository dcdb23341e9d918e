// What the object-cache tests and their child program (child/cache_child.cpp) agree on: the
// staged machine of a scratch folder, the cache mode, the objects the child writes, a value of
// every property type, and the entry identifiers of object paths.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "storekit/properties/object_store_path.h"
#include "platform/mapi.h"
#include "platform/win32.h"
#include "platform/win32/registry/registry.h"
#include "state/global_options.h"
#include "support/support_core.h"
#include "tests/storekit/cache_test_support.h"

namespace vncache {

inline constexpr const char16_t* kStoreKey = u"{cache-reload}";
inline constexpr ULONG kServerId = 7;
// The folders numbered 1 to 4 (kept in ".xstg" files in memory mode) and one that lives only
// in the root file of file mode.
inline constexpr const char* kMirroredFolders[] = {"1-0.fld", "2-0.fld", "3-0.fld", "4-0.fld"};
inline constexpr const char* kFileModeFolder = "9-0.fld";
// The properties of a save round: its number and a large binary filled with one letter.
inline constexpr ULONG kRoundTag = PROP_TAG(PT_LONG, 0x6900);
inline constexpr ULONG kRoundFillTag = PROP_TAG(PT_BINARY, 0x6901);
inline constexpr ULONG kRoundFillBytes = 3 * 4096 + 17;
// Slots of the shared record the saving child fills: per mirrored folder the last round whose
// SaveChanges returned, then the folder whose save is under way (1-based, 0 none), then how
// long the last save took in microseconds.
inline constexpr int kSavingSlot = 5;
inline constexpr int kSaveMicrosecondsSlot = 6;
inline constexpr int kSharedSlots = 8;

inline char RoundLetter(LONG round) { return static_cast<char>('A' + round % 26); }

using EntryId = std::array<BYTE, kEntryIdBytes>;
using vntest::EntryIdOf;

inline void UseCacheMode(bool memory) {
  UpdateOptions([memory](VNOptionSet& options) {
    options.OptionWord3 = memory ? (options.OptionWord3 | kOptions3MemoryCache) : (options.OptionWord3 & ~kOptions3MemoryCache);
    options.MaxRamDisk = LONGLONG{1} << 40;
  });
}

inline std::u16string WindowsPath(const std::string& host) {
  std::u16string path(host.begin(), host.end());
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

// The client's locations under the scratch folder, as the support core reads them.
inline bool StageLocations(const std::string& hostFolder) {
  const std::u16string key = u"Software\\Halvik\\Vantorial Client\\Location\\x64";
  HKEY opened = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  bool written = true;
  for (const char* name : {"Work", "Cache", "Logs", "Programs", "Data"}) {
    const std::u16string value = WindowsPath(hostFolder + "/" + name);
    CreateDirectoryW(value.c_str(), nullptr);
    const std::u16string valueName(name, name + std::strlen(name));
    written = written && RegSetValueExW(opened, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
  }
  RegCloseKey(opened);
  VnsupCore& core = GetSupportCore();
  core.ResetSettings();
  return written && core.Init(nullptr, "USERLIB", "VNCMS", __DATE__) == 1;
}

// One value of every property type the cache stores, with tags from 0x6800 up.
inline std::vector<SPropValue> EveryTypeValues() {
  static char text[] = "Gr\xFC\xDF" "e";
  static char16_t wide[] = u"Grüße €";
  static BYTE bytes[] = {0, 1, 2, 0xFE, 0xFF};
  static GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  static LONG longs[] = {-1, 0, 70000};
  static char* strings[] = {const_cast<char*>("one"), const_cast<char*>("")};
  static char16_t* wides[] = {const_cast<char16_t*>(u"uno"), const_cast<char16_t*>(u"dos")};
  static SBinary binaries[] = {{3, bytes}, {0, nullptr}};
  std::vector<SPropValue> values(17);
  for (SPropValue& v : values) v = {};
  ULONG id = 0x6800;
  auto next = [&](ULONG type) { return PROP_TAG(type, id++); };
  values[0].ulPropTag = next(PT_I2), values[0].Value.i = -12;
  values[1].ulPropTag = next(PT_LONG), values[1].Value.l = -123456;
  values[2].ulPropTag = next(PT_R4), values[2].Value.flt = 1.5f;
  values[3].ulPropTag = next(PT_DOUBLE), values[3].Value.dbl = -2.25;
  values[4].ulPropTag = next(PT_CURRENCY), values[4].Value.cur.int64 = 123456789012345LL;
  values[5].ulPropTag = next(PT_APPTIME), values[5].Value.at = 45000.5;
  values[6].ulPropTag = next(PT_BOOLEAN), values[6].Value.b = 1;
  values[7].ulPropTag = next(PT_I8), values[7].Value.li.QuadPart = -(1LL << 40);
  values[8].ulPropTag = next(PT_SYSTIME), values[8].Value.ft = {0x89ABCDEF, 0x01D0FFFF};
  values[9].ulPropTag = next(PT_STRING8), values[9].Value.lpszA = text;
  values[10].ulPropTag = next(PT_UNICODE), values[10].Value.lpszW = wide;
  values[11].ulPropTag = next(PT_BINARY), values[11].Value.bin = {sizeof bytes, bytes};
  values[12].ulPropTag = next(PT_CLSID), values[12].Value.lpguid = &guid;
  values[13].ulPropTag = next(PT_MV_LONG), values[13].Value.MVl = {3, longs};
  values[14].ulPropTag = next(PT_MV_STRING8), values[14].Value.MVszA = {2, strings};
  values[15].ulPropTag = next(PT_MV_UNICODE), values[15].Value.MVszW = {2, wides};
  values[16].ulPropTag = next(PT_MV_BINARY), values[16].Value.MVbin = {2, binaries};
  return values;
}

}  // namespace vncache
