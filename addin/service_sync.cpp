/*
 * Removes, recreates and adds the mail profile's "VNCMS" services according to the server map.
 * SyncVnServices runs one pass object after another: Run reads the service rows, VisitService
 * derives a server id from the service's provider display name, and the pass's own OnService
 * decides what to do. Services to be created are noted during the walk and made after it.
 * CreateService and DeleteService raise a flag in the provider around the MAPI call and lower it
 * again straight afterwards.
 */
#include "addin/service_sync.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "addin/command_extension.h"
#include "addin/provider_exports.h"
#include "addin/server_map.h"
#include "addin/store_folder_purge.h"
#include "support/registry_keys.h"

namespace {

constexpr const char* kIdMarker = "[ID ";
constexpr size_t kIdValueChars = 16;

// Frees the rows and the table on every way out, so the functions that fill it can return early.
// Either pointer may still be null.
class TableHolder {
 public:
  ~TableHolder() {
    if (rows != nullptr) FreeProws(rows);
    if (table != nullptr) table->Release();
  }
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
};

HRESULT RestrictByName(IMAPITable* table, ULONG nameTag, const void* name) {
  SPropValue value{};
  value.ulPropTag = nameTag;
  // The tag's type decides which union member MAPI reads, so the name must be narrow for a
  // PT_STRING8 tag and wide otherwise. The restriction may live on the stack, because without an
  // asynchronous flag Restrict is done with it on return.
  if (PROP_TYPE(nameTag) == PT_STRING8) {
    value.Value.lpszA = static_cast<LPSTR>(const_cast<void*>(name));
  } else {
    value.Value.lpszW = static_cast<LPWSTR>(const_cast<void*>(name));
  }
  SRestriction restriction{};
  restriction.rt = RES_PROPERTY;
  restriction.res.resProperty.relop = RELOP_EQ;
  restriction.res.resProperty.ulPropTag = nameTag;
  restriction.res.resProperty.lpProp = &value;
  return table->Restrict(&restriction, 0);
}

// The rows of the "VNCMS" services (at most 128) with PR_SERVICE_UID alone: by the Unicode
// name first, by the narrow name when that finds none.
HRESULT ReadVncmsServiceRows(IMsgServiceAdmin* admin, TableHolder* holder) {
  HRESULT hr = admin->GetMsgServiceTable(0, &holder->table);
  if (FAILED(hr)) return hr;
  // With this single column the id is always the first property of a row, which RowUid relies on.
  SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_UID}};
  const struct {
    ULONG tag;
    const void* name;
  } names[] = {{PR_SERVICE_NAME_W, kVncmsServiceName}, {PR_SERVICE_NAME_A, kVncmsServiceNameA}};
  for (const auto& name : names) {
    // The first round may have delivered a row set without rows, and that has to be freed as well
    // before the pointer is reused.
    if (holder->rows != nullptr) FreeProws(holder->rows);
    holder->rows = nullptr;
    hr = RestrictByName(holder->table, name.tag, name.name);
    if (SUCCEEDED(hr)) hr = holder->table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    if (SUCCEEDED(hr)) hr = holder->table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    if (SUCCEEDED(hr)) hr = holder->table->QueryRows(static_cast<LONG>(kMaxPassServices), 0, &holder->rows);
    // An error ends the search at once; the narrow name is tried only after the Unicode name
    // worked but matched nothing.
    if (FAILED(hr) || (holder->rows != nullptr && holder->rows->cRows > 0)) return hr;
  }
  return hr;
}

// MAPI marks a value it cannot deliver by putting an error type into the property tag, so the tag
// is compared before the binary value is touched. The size check keeps the copy within the 16
// bytes of a MAPIUID.
bool RowUid(const SRow& row, MAPIUID* uid) {
  if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_SERVICE_UID ||
      row.lpProps[0].Value.bin.cb != sizeof(MAPIUID)) {
    return false;
  }
  std::memcpy(uid, row.lpProps[0].Value.bin.lpb, sizeof(MAPIUID));
  return true;
}

// Every service of the profile, in table order.
std::vector<MAPIUID> ProfileServiceUids(IMsgServiceAdmin* admin) {
  std::vector<MAPIUID> uids;
  IMAPITable* table = nullptr;
  if (FAILED(admin->GetMsgServiceTable(0, &table))) return uids;
  SizedSPropTagArray(1, columns) = {1, {PR_SERVICE_UID}};
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
    for (ULONG i = 0; i < rows->cRows; ++i) {
      MAPIUID uid{};
      if (RowUid(rows->aRow[i], &uid)) uids.push_back(uid);
    }
    FreeProws(rows);
  }
  table->Release();
  return uids;
}

// Server map values are named by the decimal id and store record keys by eight hex digits from
// UpperHex8: server 26 is "26" in one section and "0000001A" in the other.
std::u16string Decimal(ULONG value) {
  char text[kIdValueChars] = {};
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  return std::u16string(text, text + std::strlen(text));
}

std::u16string UpperHex8(ULONG value) {
  char text[kIdValueChars] = {};
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
  return std::u16string(text, text + std::strlen(text));
}

// "VNCMS\ServerMaps" value of the id read whole; false when missing.
bool ReadServerMapValue(ULONG serverId, std::vector<BYTE>* bytes) {
  VNClientRegistryKey maps(kServerMapsSection);
  if (maps.Open() != ERROR_SUCCESS) return false;
  const std::u16string name = Decimal(serverId);
  DWORD size = 0;
  // The first query asks only for the size. A value of no bytes counts as read and gives an empty
  // vector.
  if (RegQueryValueExW(maps.GetOpenKey(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  bytes->assign(size, 0);
  if (size > 0 && RegQueryValueExW(maps.GetOpenKey(), name.c_str(), nullptr, nullptr, bytes->data(), &size) !=
                      ERROR_SUCCESS) {
    return false;
  }
  // The value may have shrunk between the two queries, so the vector is cut to what was really
  // read.
  bytes->resize(size);
  return true;
}

void DeleteServerMapValue(ULONG serverId) {
  VNClientRegistryKey maps(kServerMapsSection);
  // Rights are fixed when a registry key is opened, so write access has to be requested before
  // Open.
  maps.SetExtraRights(KEY_WRITE);
  if (maps.Open() != ERROR_SUCCESS) return;
  RegDeleteValueW(maps.GetOpenKey(), Decimal(serverId).c_str());
}

std::u16string NarrowToWide(const char* text) {
  std::u16string wide;
  // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (const char* at = text; *at != 0; ++at) wide.push_back(static_cast<unsigned char>(*at));
  return wide;
}

}  // namespace

VnMsgStores::VnMsgStores(MapiLogonSession& session) : session_(session) {
  // After a failed AdminServices admin_ is null, and Run, CreateService and DeleteService then
  // answer E_UNEXPECTED.
  if (session_.Session() != nullptr && FAILED(session_.Session()->AdminServices(0, &admin_))) admin_ = nullptr;
}

VnMsgStores::~VnMsgStores() {
  if (admin_ != nullptr) admin_->Release();
  records_.DeleteAll();
}

// The base pass does nothing with a service; each derived pass supplies its own decision.
HRESULT VnMsgStores::OnService(const MAPIUID&, ULONG, bool) { return S_OK; }

bool VnMsgStores::ListId(ULONG serverId) {
  if (idCount_ >= kMaxPassServices) return false;
  ids_[idCount_++] = serverId;
  return true;
}

bool VnMsgStores::Listed(ULONG serverId) const {
  for (ULONG i = 0; i < idCount_; ++i) {
    if (ids_[i] == serverId) return true;
  }
  return false;
}

// On success records_ holds the record until the destructor's DeleteAll. If the list refuses it,
// it is deleted here, so it has one owner at any time.
HRESULT VnMsgStores::AddRecord(const MAPIUID& uid, HRESULT configResult, ULONG serverId) {
  auto* record = new (std::nothrow) MsgStoreUid{uid, configResult, serverId};
  if (record == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = records_.Add(record);
  if (FAILED(hr)) delete record;
  return hr;
}

HRESULT VnMsgStores::Run() {
  if (admin_ == nullptr) return E_UNEXPECTED;
  TableHolder services;
  HRESULT hr = ReadVncmsServiceRows(admin_, &services);
  if (FAILED(hr) || services.rows == nullptr) return hr;
  // The rows were fetched before the first visit, so a visit that deletes its service does not
  // disturb the loop. A failing visit does not stop the others, and the result is that of the last
  // one.
  for (ULONG i = 0; i < services.rows->cRows; ++i) {
    MAPIUID uid{};
    if (!RowUid(services.rows->aRow[i], &uid)) continue;
    hr = VisitService(uid);
  }
  return hr;
}

HRESULT VnMsgStores::VisitService(const MAPIUID& uid) {
  IProviderAdmin* providers = nullptr;
  if (FAILED(admin_->AdminProviders(const_cast<MAPIUID*>(&uid), 0, &providers)) || providers == nullptr) return E_FAIL;
  TableHolder table;
  HRESULT hr = providers->GetProviderTable(0, &table.table);
  SizedSPropTagArray(1, columns) = {1, {PR_PROVIDER_DISPLAY_A}};
  if (SUCCEEDED(hr)) hr = table.table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  if (SUCCEEDED(hr)) hr = table.table->QueryRows(1, 0, &table.rows);
  // Only the first provider row is read, and its name is asked for in narrow form because the
  // parser takes char text. Without a readable name OnService is not called, so no pass touches
  // the service.
  if (SUCCEEDED(hr) && table.rows != nullptr && table.rows->cRows == 1 &&
      table.rows->aRow[0].lpProps[0].ulPropTag == PR_PROVIDER_DISPLAY_A) {
    ULONG serverId = 0;
    bool known = false;
    ParseServerIdFromDisplayName(table.rows->aRow[0].lpProps[0].Value.lpszA, &serverId, &known);
    hr = OnService(uid, serverId, known);
  }
  providers->Release();
  return hr;
}

HRESULT VnMsgStores::ConfigureVnService(const MAPIUID& uid, ULONG serverId) {
  IServerObject* server = nullptr;
  // The server has to be in the map, because its name becomes part of the configuration. A missing
  // name is passed as an empty text.
  if (FAILED(FindServerById(serverId, &server, nullptr))) return E_FAIL;
  BSTR name = nullptr;
  server->GetName(&name);
  server->Release();
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_VNCMS_CONFIGURED;
  values[0].Value.b = TRUE;
  values[1].ulPropTag = PR_VNCMS_SERVER_NAME_W;
  values[1].Value.lpszW = const_cast<LPWSTR>(name != nullptr ? name : u"");
  values[2].ulPropTag = PR_VNCMS_SERVER_ID;
  values[2].Value.l = static_cast<LONG>(serverId);
  const HRESULT hr =
      admin_->ConfigureMsgService(const_cast<MAPIUID*>(&uid), session_.UiParam(), SERVICE_UI_ALLOWED, 3, values);
  // The property array borrows the name, so it may be freed only after ConfigureMsgService has
  // returned.
  SysFreeString(name);
  return hr;
}

HRESULT VnMsgStores::CreateService(ULONG serverId, MAPIUID* uid) {
  if (uid != nullptr) std::memset(uid, 0, sizeof(MAPIUID));
  if (admin_ == nullptr) return E_UNEXPECTED;
  // The new service is the one the table did not list before: a "Vantorial" row that an
  // earlier, stopped run left behind is never taken for it.
  const std::vector<MAPIUID> before = ProfileServiceUids(admin_);
  SetProviderServiceFlag(kServiceCreating, true);
  HRESULT hr = admin_->CreateMsgService(const_cast<LPWSTR>(kVncmsServiceName),
                                        const_cast<LPWSTR>(kVncmsServiceDisplayName),
                                        session_.UiParam(), 0);
  // Lowered before the result is looked at, so a failed creation does not leave the flag raised.
  SetProviderServiceFlag(kServiceCreating, false);
  if (FAILED(hr)) return hr;
  for (const MAPIUID& candidate : ProfileServiceUids(admin_)) {
    bool old = false;
    for (const MAPIUID& seen : before) old = old || IsEqualMAPIUID(&seen, &candidate);
    if (old) continue;
    hr = ConfigureVnService(candidate, serverId);
    if (FAILED(hr)) {
      // A new service that could not be configured is taken out of the profile again. The record
      // below keeps the failure, and uid stays zeroed.
      admin_->DeleteMsgService(const_cast<MAPIUID*>(&candidate));
    } else if (uid != nullptr) {
      *uid = candidate;
    }
    AddRecord(candidate, hr, serverId);
    return hr;
  }
  return MAPI_E_NOT_FOUND;
}

// The removal argument only chooses which flag the provider sees during the deletion; the clean-up
// is the same for both. That clean-up starts once MAPI has deleted the service, so after a failure
// the registry value and the store folder remain. Purge failures do not change the result.
HRESULT VnMsgStores::DeleteService(const MAPIUID& uid, ULONG serverId, bool removal) {
  if (admin_ == nullptr) return E_UNEXPECTED;
  const ULONG bit = removal ? kServiceRemoving : kServiceRecreating;
  SetProviderServiceFlag(bit, true);
  const HRESULT hr = admin_->DeleteMsgService(const_cast<MAPIUID*>(&uid));
  SetProviderServiceFlag(bit, false);
  if (FAILED(hr)) return hr;
  DeleteServerMapValue(serverId);
  WCHAR storeKey[kStoreRecordKeyChars] = {};
  VNClientRegistryKey keys(kStoreRecordKeysSection);
  if (keys.QueryString(UpperHex8(serverId).c_str(), storeKey, kStoreRecordKeyChars) == ERROR_SUCCESS &&
      storeKey[0] != 0) {
    LONG failures = 0;
    PurgeStoreFolder(storeKey, &failures);
  }
  return hr;
}

HRESULT VnMsgStoresRemove::OnService(const MAPIUID& uid, ULONG serverId, bool known) {
  // A service stays only when its name gave a nonzero id and the parser reported that id as known.
  if (serverId != 0 && known) return S_OK;
  return DeleteService(uid, serverId, true);
}

HRESULT VnMsgStoresUpgrade::OnService(const MAPIUID& uid, ULONG serverId, bool known) {
  if (serverId == 0 || known) return S_OK;
  std::vector<BYTE> value;
  if (!ReadServerMapValue(serverId, &value) || value.size() < sizeof(USHORT)) return S_OK;
  USHORT declared = 0;
  std::memcpy(&declared, value.data(), sizeof declared);
  // The value starts with a 16-bit length that does not count itself: a declared length of 10
  // needs at least 12 bytes. A shorter value is treated as damaged, and the service is left alone.
  if (value.size() < static_cast<size_t>(declared) + sizeof(USHORT)) return S_OK;
  const HRESULT hr = DeleteService(uid, serverId, false);
  // Noted only after a successful deletion, so Run recreates nothing that is still there. The list
  // cannot fill up here, since a pass reads no more rows than ListId accepts.
  if (SUCCEEDED(hr)) ListId(serverId);
  return hr;
}

HRESULT VnMsgStoresUpgrade::Run() {
  HRESULT hr = VnMsgStores::Run();
  // Runs whatever the walk returned, so that services already deleted are made again even if a
  // later visit failed. The result is that of the last creation.
  for (ULONG i = 0; i < idCount_; ++i) hr = CreateService(ids_[i], nullptr);
  return hr;
}

HRESULT VnMsgStoresAdd::OnService(const MAPIUID& uid, ULONG serverId, bool known) {
  if (serverId == 0 || !known) return S_OK;
  // The listed ids are what Run later compares with the map to find servers without a service.
  if (!ListId(serverId)) return S_OK;
  auto* record = new (std::nothrow) MsgStoreUid{uid, S_OK, serverId};
  if (record == nullptr) return E_OUTOFMEMORY;
  if (FAILED(records_.Add(record))) delete record;
  return S_OK;
}

HRESULT VnMsgStoresAdd::Run() {
  HRESULT hr = VnMsgStores::Run();
  // If the service table could not be read, ids_ is empty and every mapped server would look as if
  // it had no service, so nothing is created then.
  if (FAILED(hr)) return hr;
  IServerMapStore* store = nullptr;
  hr = OpenServerMapStore(&store);
  if (FAILED(hr)) return hr;
  std::vector<ULONG> missing;
  hr = ForEachMappedServer(store, [&](IServerObject* server) {
    ULONG id = 0;
    USHORT state = 0;
    // A server gets a service only when its id and state can be read, it is in the mapped state,
    // its id is not 0 and no service already stands for it.
    if (SUCCEEDED(server->GetId(&id)) && SUCCEEDED(server->GetMappingState(&state)) &&
        state == vnclient::kMappingStateMapped && id != 0 && !Listed(id)) {
      missing.push_back(id);
    }
    return true;
  });
  store->Release();
  // Services are made once the enumeration is over: making one reads the map again.
  for (ULONG id : missing) hr = CreateService(id, nullptr);
  return hr;
}

HRESULT SyncVnServices(MapiLogonSession& session) {
  // Guards the deletions. With an unreadable map FindServerById fails for every id, so every
  // service would look unknown and the first pass would delete it.
  if (ServerMapReadable()) {
    // Each pass is a temporary that is destroyed, and its service admin released, before the next
    // statement. The next pass reads the service table anew and sees what this one changed. Their
    // results are dropped, and the function always answers S_OK.
    VnMsgStoresRemove(session).Run();
    VnMsgStoresUpgrade(session).Run();
  }
  VnMsgStoresAdd(session).Run();
  return S_OK;
}

HRESULT ParseServerIdFromDisplayName(const char* displayName, ULONG* serverId, bool* known) {
  if (serverId == nullptr || known == nullptr) return E_POINTER;
  *serverId = 0;
  *known = false;
  if (displayName == nullptr) return E_INVALIDARG;
  if (const char* marker = std::strstr(displayName, kIdMarker)) {
    ULONG id = 0;
    for (const char* at = marker + std::strlen(kIdMarker);; ++at) {
      int digit = -1;
      if (*at >= '0' && *at <= '9') digit = *at - '0';
      if (*at >= 'a' && *at <= 'f') digit = *at - 'a' + 10;
      if (*at >= 'A' && *at <= 'F') digit = *at - 'A' + 10;
      // Stops at the first character that is no hex digit, or when another digit would no longer
      // fit into 32 bits. "[ID 2A]" gives 2, then 2 * 16 + 10 = 42, and ends at the bracket.
      if (digit < 0 || id > 0x0FFFFFFF) break;
      id = id * 16 + static_cast<ULONG>(digit);
    }
    *serverId = id;
    *known = id != 0 && SUCCEEDED(FindServerById(id, nullptr, nullptr));
    return S_OK;
  }
  // Without the marker, the server's name is what follows the first dash and one optional blank:
  // "Store - Mail-1" looks for "Mail-1". When no server has that name the id stays 0 and the
  // result is still S_OK.
  const char* dash = std::strchr(displayName, '-');
  if (dash == nullptr) return E_INVALIDARG;
  const char* name = dash + 1;
  if (*name == ' ') ++name;
  const std::u16string wanted = NarrowToWide(name);
  IServerMapStore* store = nullptr;
  if (FAILED(OpenServerMapStore(&store))) return E_FAIL;
  ForEachMappedServer(store, [&](IServerObject* server) {
    BSTR serverName = nullptr;
    if (FAILED(server->GetName(&serverName))) return true;
    // The name as the narrow code page gives it, compared whole and with case.
    std::u16string narrowed;
    // Characters from 0x100 on become question marks and lower ones stay as they are, which
    // matches the byte-by-byte widening of the wanted name.
    for (const WCHAR* at = serverName; at != nullptr && *at != 0; ++at) narrowed.push_back(*at < 0x100 ? *at : u'?');
    SysFreeString(serverName);
    if (narrowed != wanted) return true;
    server->GetId(serverId);
    return false;
  });
  store->Release();
  return S_OK;
}

void SetProviderServiceFlag(ULONG bits, bool set) {
  VNCMSLib provider;
  if (!provider.Load()) return;
  auto get = ProviderExport<GetServiceFlagsFunction>(provider.GetModule(), kGetServiceFlagsExport);
  auto put = ProviderExport<SetServiceFlagsFunction>(provider.GetModule(), kSetServiceFlagsExport);
  ULONG flags = 0;
  if (get != nullptr) get(&flags);
  // Writes the flags back with only the given bits changed: with flags 5 and bits 4, setting
  // leaves 5 and clearing gives 1.
  if (put != nullptr) put(set ? (flags | bits) : (flags & ~bits));
  provider.Unload();
}
