// Registry values the provider reads at load and as it works (machine options, alternative
// subject prefixes, memory budget, settings, "DelFlags", the alternative server store,
// Outlook's version), written from outside bytes in any type and size, then read. Records:
//   [key][name length][name, one byte a character][type][data length][data]
// where key picks one of kKeys. The keys are deleted again after each input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "state/alt_server_store.h"
#include "state/global_options.h"
#include "state/service_settings.h"

namespace {

struct Key {
  HKEY root;
  const WCHAR* path;
};
const Key kKeys[] = {
    {HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNCMS\\Settings"},
    {HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VNSUP\\Settings"},
    {HKEY_CURRENT_USER, u"Software\\Halvik\\Vantorial Client\\VnNsx\\Settings"},
    {HKEY_LOCAL_MACHINE, u"Software\\Halvik\\Vantorial Client\\OutlookClient\\Options"},
    {HKEY_LOCAL_MACHINE, u"Software\\Halvik\\Vantorial Client\\OutlookClient\\AltPrefixes"},
    {HKEY_CLASSES_ROOT, u"Outlook.Application\\CurVer"},
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
constexpr const WCHAR* kTopKeys[] = {u"Software\\Halvik", u"Outlook.Application"};

// Takes one byte; false at the end of the input.
bool Next(const uint8_t*& at, const uint8_t* end, uint8_t* byte) {
  if (at == end) return false;
  *byte = *at++;
  return true;
}

void WriteRecords(const uint8_t* at, const uint8_t* end) {
  uint8_t keyIndex = 0, nameLength = 0, type = 0, dataLength = 0;
  while (Next(at, end, &keyIndex) && Next(at, end, &nameLength)) {
    if (static_cast<size_t>(end - at) < nameLength) return;
    const std::u16string name(at, at + nameLength);
    at += nameLength;
    if (!Next(at, end, &type) || !Next(at, end, &dataLength)) return;
    const size_t size = std::min<size_t>(dataLength, static_cast<size_t>(end - at));
    const Key& key = kKeys[keyIndex % kKeyCount];
    HKEY opened = nullptr;
    if (RegCreateKeyExW(key.root, key.path, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(opened, name.c_str(), 0, type, at, static_cast<DWORD>(size));
      RegCloseKey(opened);
    }
    at += size;
  }
}

void ReadEverything() {
  LoadGlobalOptions();
  LoadSubjectPrefixes();
  ReadDelFlags();
  ReadOutlookVersion(0);
  for (DWORD (*setting)() : {GetSettingConfirmMove, GetSettingCanAskMoveToWasteBasket, GetSettingCanAskLock,
                             GetSettingCanCopyDeep, GetSettingCanQueryVersionComment, GetSettingRedirectInboundMail,
                             GetSettingCanCleanUp, GetSettingWordDisallowsHierarchyLoad})
    setting();
  WCHAR store[kAltServerStoreChars + 1] = {};
  ReadAltServerStore(store);
  if (store[kAltServerStoreChars] != 0) __builtin_trap();  // written past its size
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteRecords(data, data + size);
  ReadEverything();
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT})
    for (const WCHAR* top : kTopKeys) RegDeleteTreeW(root, top);
  ResetGlobalOptions();
  return 0;
}
