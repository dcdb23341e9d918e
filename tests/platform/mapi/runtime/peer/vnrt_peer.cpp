// A second process on a profile another process made: vnrt_peer <host folder> <profile>
// <expected store name>. Logs on, opens the profile's store and checks its name; then adds
// a value to the profile's instance section for the first process to find. Exit code 0
// when all of that worked, else the step that failed.
#include <cstdio>
#include <string>

#include "platform/host_configuration.h"
#include "platform/mapi.h"

namespace {
std::u16string Wide(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c != 0; ++c) wide.push_back(static_cast<unsigned char>(*c));
  return wide;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (vnhost::UseDataFolder(argv[1]) != ERROR_SUCCESS) return 3;
  if (MAPIInitialize(nullptr) != S_OK) return 4;
  std::u16string profile = Wide(argv[2]);
  LPMAPISESSION session = nullptr;
  if (MAPILogonEx(0, profile.data(), nullptr, MAPI_EXTENDED, &session) != S_OK) return 5;
  int result = 0;
  LPMAPITABLE table = nullptr;
  LPSRowSet rows = nullptr;
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  if (session->GetMsgStoresTable(0, &table) != S_OK ||
      HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK ||
      rows->cRows != 1) {
    result = 6;
  } else {
    LPMDB store = nullptr;
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    LPSPropValue name = nullptr;
    if (session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MDB_NO_DIALOG, &store) != S_OK) {
      result = 7;
    } else if (HrGetOneProp(store, PR_DISPLAY_NAME_W, &name) != S_OK || std::u16string(name->Value.lpszW) != Wide(argv[3])) {
      result = 8;
    }
    MAPIFreeBuffer(name);
    if (store != nullptr) store->Release();
    LPPROFSECT section = nullptr;
    if (result == 0 && session->OpenProfileSection(const_cast<LPMAPIUID>(&MUID_PROFILE_INSTANCE), nullptr, MAPI_MODIFY,
                                                   &section) == S_OK) {
      SPropValue mark{};
      mark.ulPropTag = PROP_TAG(PT_LONG, 0x6710);
      mark.Value.l = 42;
      if (HrSetOneProp(section, &mark) != S_OK) result = 9;
      section->Release();
    } else if (result == 0) {
      result = 10;
    }
  }
  FreeProws(rows);
  if (table != nullptr) table->Release();
  session->Logoff(0, 0, 0);
  session->Release();
  MAPIUninitialize();
  std::printf("peer result %d\n", result);
  return result;
}
