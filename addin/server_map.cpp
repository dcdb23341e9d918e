/*
 * Opens the desktop client's server map store, walks it and looks servers up. OpenServerMapStore
 * only creates the store and sets its location; the loading happens in ForEachMappedServer, on
 * which the lookup by id and the readability check are built. ReadServerObjectNotice goes its own
 * way and opens one server entry directly.
 */
#include "addin/server_map.h"

#include "support/registry_keys.h"
#include "vnclient/ids.h"

namespace {

constexpr const WCHAR* kSettingsSection = u"VNCMS\\Settings";

}  // namespace

bool GetAltServerStore(WCHAR (&buffer)[kAltServerStoreChars]) {
  buffer[0] = 0;
  VNClientRegistryKey settings(kSettingsSection);
  if (settings.QueryString(kAltServerStoreValue, buffer, kAltServerStoreChars) != ERROR_SUCCESS) {
    // A failed query may have left part of a value behind, so the buffer is emptied again.
    buffer[0] = 0;
    return false;
  }
  return buffer[0] != 0;
}

HRESULT OpenServerMapStore(IServerMapStore** store) {
  if (store == nullptr) return E_POINTER;
  *store = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                                reinterpret_cast<void**>(store));
  if (FAILED(hr)) return hr;
  WCHAR location[kAltServerStoreChars];
  if (GetAltServerStore(location)) {
    BSTR text = SysAllocString(location);
    // The location is given before anything is loaded, since the later Load has to know it. A
    // location that cannot be allocated or set does not fail the opening.
    if (text != nullptr) (*store)->SetAlternativeLocation(text);
    SysFreeString(text);
  }
  return S_OK;
}

HRESULT ForEachMappedServer(IServerMapStore* store, const std::function<bool(IServerObject*)>& visit) {
  if (store == nullptr) return E_POINTER;
  LONG status = 0;
  HRESULT hr = store->Load(&status);
  if (FAILED(hr)) return hr;
  // A store that reports it could not load lists nothing: that is no empty map.
  if (status != 0) return E_FAIL;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  hr = store->BeginEnum(&atEnd);
  if (FAILED(hr)) return hr;
  // An empty map reports its end in BeginEnum, so the loop is skipped and the result is S_OK. Next
  // sets atEnd in the same call that delivers a server, so the last server is still visited.
  while (atEnd == VARIANT_FALSE) {
    IServerObject* server = nullptr;
    hr = store->Next(&atEnd, &server);
    if (FAILED(hr)) return hr;
    if (server == nullptr) break;
    // The server is released after the visit; a visitor that keeps it must call AddRef, as
    // FindServerById does.
    const bool goOn = visit(server);
    server->Release();
    if (!goOn) break;
  }
  return S_OK;
}

// Both outputs may be null, which turns the call into a plain test of whether the id is mapped.
// Each call creates and loads a store of its own. Servers whose id cannot be read are passed over.
HRESULT FindServerById(ULONG serverId, IServerObject** server, IServerMapStore** store) {
  if (server != nullptr) *server = nullptr;
  if (store != nullptr) *store = nullptr;
  IServerMapStore* opened = nullptr;
  HRESULT hr = OpenServerMapStore(&opened);
  if (FAILED(hr)) return hr;
  IServerObject* found = nullptr;
  hr = ForEachMappedServer(opened, [&](IServerObject* candidate) {
    ULONG id = 0;
    if (FAILED(candidate->GetId(&id)) || id != serverId) return true;
    found = candidate;
    found->AddRef();
    return false;
  });
  if (FAILED(hr) || found == nullptr) {
    opened->Release();
    return E_INVALIDARG;
  }
  if (server != nullptr) {
    *server = found;
  } else {
    found->Release();
  }
  if (store != nullptr) {
    *store = opened;
  } else {
    opened->Release();
  }
  return S_OK;
}

HRESULT ReadServerObjectNotice(LONG serverId) {
  IServerMapStore* store = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                                reinterpret_cast<void**>(&store));
  if (FAILED(hr) || store == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  LONG status = 0;
  hr = store->Load(&status);
  if (SUCCEEDED(hr) && status != 0) hr = E_FAIL;
  IServerObject* server = nullptr;
  if (SUCCEEDED(hr)) {
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    V_I4(&key) = serverId;
    // Opens the server by its id as key instead of walking the map.
    hr = store->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server);
  }
  if (SUCCEEDED(hr) && server != nullptr) {
    LONG notice = 0;
    hr = server->GetNotice(&notice);
  }
  if (server != nullptr) server->Release();
  store->Release();
  return hr;
}

bool ServerMapReadable() {
  IServerMapStore* store = nullptr;
  if (FAILED(OpenServerMapStore(&store))) return false;
  // Stopping at the first server is enough to prove that loading and enumerating work. An empty
  // map counts as readable too.
  const HRESULT hr = ForEachMappedServer(store, [](IServerObject*) { return false; });
  store->Release();
  return SUCCEEDED(hr);
}
