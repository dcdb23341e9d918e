/*
 * Keeps one reference to a store's server object and runs logins, queries and lineage fetches
 * through it. Attach comes first, because it records the store and the server id; if the object
 * cannot be opened then, GetServerObject tries again on first need. Operations on the server go
 * through GetServerObject and get a reference of their own, except MatchServerUrl, which needs the
 * slot filled already. One mutex covers the slot and the time of the last failed login, and Login
 * lets go of it before the online check.
 */
#include "server/store_server_link.h"

#include <cstring>
#include <string>

#include "storekit/properties/last_error.h"
#include "platform/mapi/base/errors.h"
#include "platform/win32.h"
#include "state/alt_server_store.h"
#include "state/global_options.h"
#include "server/client_settings_link.h"
#include "server/object_handles.h"
#include "server/online_check.h"
#include "server/server_link_store.h"
#include "server/status_notices.h"
#include "support/core_link.h"
#include "support/data_folders.h"
#include "support/interface_refs.h"
#include "support/narrow_strings.h"
#include "support/registry_keys.h"
#include "vnclient/client_settings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/post_login.h"
#include "vnclient/query.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kSdkPropsSet = u"SDKProps";
constexpr const WCHAR* kLoadSchemaProperty = u"LoadSchemaOnExplorerLogon";
constexpr LONG kPostLoginRunList = 0;

template <class T>
void ReleaseIf(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// A text of the client as a narrow (ANSI) string of any length.
std::string NarrowText(const WCHAR* text) {
  AString converted;
  converted.AssignWide(text != nullptr ? text : u"");
  return converted.GetTextOrEmpty();
}

// A result set loaded from the lineage query's file.
HRESULT LoadLineageResults(BSTR file, IItemCollection** results) {
  // The set goes to the caller with its one reference, and only after a complete load; on failure
  // it is released here and the output stays as it was.
  IItemCollection* set = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                                reinterpret_cast<void**>(&set));
  if (FAILED(hr)) return hr;
  if (set == nullptr) return E_NOINTERFACE;
  LONG status = 0;
  hr = set->Load(vnclient::kLoadLineage, file, &status);
  if (SUCCEEDED(hr) && status != 0) hr = E_FAIL;
  if (FAILED(hr)) {
    set->Release();
    return hr;
  }
  *results = set;
  return S_OK;
}

}  // namespace

HRESULT CreateServerMapStore(IServerMapStore** mapStore) {
  if (mapStore == nullptr) return E_POINTER;
  *mapStore = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                                      reinterpret_cast<void**>(mapStore));
  if (FAILED(hr)) return hr;
  if (*mapStore == nullptr) return E_NOINTERFACE;
  // Has to come before the caller's Load, since the alternative location decides where the maps
  // are read from.
  ApplyAltServerStore(*mapStore);
  return hr;
}

HRESULT OpenServerObjectById(ULONG serverId, IServerObject** server) {
  if (server == nullptr) return E_POINTER;
  // Id 0 is turned away before any COM object is made. The output is not cleared here, so callers
  // start it at null.
  if (serverId == 0) return E_UNEXPECTED;
  IServerMapStore* mapStore = nullptr;
  HRESULT hr = CreateServerMapStore(&mapStore);
  if (FAILED(hr)) return hr;
  LONG status = 0;
  // The map is read before an entry is opened by key. The key carries the id as a signed 32-bit
  // value with its bits unchanged.
  hr = mapStore->Load(&status);
  if (SUCCEEDED(hr) && status == 0) {
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    V_I4(&key) = static_cast<LONG>(serverId);
    hr = mapStore->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, server);
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;  // the map could not be read
  }
  mapStore->Release();
  return hr;
}

HRESULT CreatePostLoginHelper(IServerObject* server) {
  if (server == nullptr) return E_POINTER;
  IPostLoginHelper* helper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_PostLoginHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IPostLoginHelper,
                                reinterpret_cast<void**>(&helper));
  if (FAILED(hr)) return hr;
  if (helper == nullptr) return E_NOINTERFACE;
  LONG answer = 0;
  hr = helper->SetServerObject(server, &answer);
  if (SUCCEEDED(hr)) {
    VARIANT list;
    VariantInit(&list);
    V_VT(&list) = VT_I4;
    V_I4(&list) = kPostLoginRunList;
    hr = helper->Run(list, &answer);
  }
  helper->Release();
  return hr;
}

// Answers 1 or 0. When the property set or the value is missing or cannot be converted, the server
// version decides: below 0x40000 gives 1, otherwise 0. The version starts at 0x40000, so a version
// query that writes nothing leads to 0.
int ReadExplorerLogonSchemaOption(IServerObject* server) {
  if (server == nullptr) return 0;
  ULONG version = kAssumedServerVersion;
  server->GetVersion(&version);
  const int missing = version < kAssumedServerVersion ? 1 : 0;
  IPropertySet* set = nullptr;
  BSTR setName = SysAllocString(kSdkPropsSet);
  const HRESULT found = server->GetPropertySet(setName, &set);
  SysFreeString(setName);
  if (FAILED(found) || set == nullptr) return missing;
  VARIANT value;
  VariantInit(&value);
  BSTR name = SysAllocString(kLoadSchemaProperty);
  HRESULT hr = set->GetValue(name, &value);
  SysFreeString(name);
  set->Release();
  if (hr == S_OK) hr = VariantChangeType(&value, &value, 0, VT_I4);
  // Just the lowest bit counts: 3 gives 1, 2 gives 0, and a boolean true, which converts to -1,
  // gives 1.
  const int answer = hr == S_OK ? (V_I4(&value) & 1) : missing;
  VariantClear(&value);
  return answer;
}

StoreServerLink::~StoreServerLink() { Detach(); }

HRESULT StoreServerLink::Attach(ServerLinkStore* store) {
  if (store == nullptr) return E_POINTER;
  store_ = store;
  serverId_ = store->GetConfiguredServerId();
  version_ = kAssumedServerVersion;
  HWND owner = store->GetConfiguredWindow();
  // A window that is gone or was not configured is replaced by the calling thread's active window,
  // which may itself be null.
  if (owner == nullptr || !IsWindow(owner)) owner = GetActiveWindow();
  IServerObject* server = nullptr;
  const HRESULT hr = OpenServerObjectById(serverId_, &server);
  if (SUCCEEDED(hr) && server != nullptr) {
    server->SetOwnerWindow(owner);
    BSTR name = nullptr;
    if (SUCCEEDED(server->GetName(&name))) name_.Assign(name);
    SysFreeString(name);
    ULONG version = 0;
    if (SUCCEEDED(server->GetVersion(&version))) version_ = version;
    std::lock_guard lock(mutex_);
    // The slot takes over the reference from the open without a further AddRef. An object already
    // held is released first, so a second Attach does not leak it.
    ReleaseIf(server_);
    server_ = server;
    return S_OK;
  }
  ReleaseIf(server);
  // A store that can do without the server still attaches: S_FALSE counts as success, and
  // GetServerObject repeats the open when an operation needs the server.
  if (!(store->GetStoreFlags() & kStoreFlagRequiresServerObject)) return S_FALSE;
  store->GetLastErrorRecord().SetFromResource(E_UNEXPECTED, IDS_INTERNAL_ERROR);
  store->GetStatusNotifier().Notify(IDS_INTERNAL_ERROR);
  return E_UNEXPECTED;
}

void StoreServerLink::Detach() {
  std::lock_guard lock(mutex_);
  ReleaseIf(server_);
  store_ = nullptr;
}

HRESULT StoreServerLink::GetServerObject(IServerObject** server) {
  if (server == nullptr) return E_POINTER;
  *server = nullptr;
  // The lock is held through the open, so two threads that find the slot empty cannot both open
  // the server and lose one of the references.
  std::lock_guard lock(mutex_);
  if (server_ != nullptr) {
    server_->AddRef();
    *server = server_;
    return S_FALSE;
  }
  const HRESULT hr = OpenServerObjectById(serverId_, &server_);
  if (FAILED(hr) || server_ == nullptr) {
    server_ = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  // Two references exist from here on: the slot keeps the one from the open, and the caller must
  // release the one added here.
  server_->AddRef();
  *server = server_;
  return S_OK;
}

HRESULT StoreServerLink::RunPostLoginHelperIfOn() {
  if (!(CurrentOptions()->OptionWord2 & kOptions2RunPostLoginHelper)) return S_FALSE;
  return CreatePostLoginHelper();
}

HRESULT StoreServerLink::LoginFailed(HRESULT result) {
  // Starts the wait that Login checks and passes the result through, so a failing exit can stamp
  // and return in one step. It locks for itself; Login has released its own lock by then.
  std::lock_guard lock(mutex_);
  lastFailedLogin_ = _time64(nullptr);
  return result;
}

HRESULT StoreServerLink::Login() {
  HeldRef<IServerObject> server;
  HRESULT hr = GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  LONG loggedIn = 0;
  // An existing session ends the login here, before the retry wait is looked at, so an earlier
  // failure does not block a store that is logged in. The post-login helper runs in this case too,
  // and its result is ignored.
  if (SUCCEEDED(server.get()->GetLoginState(&loggedIn)) && loggedIn != 0) {
    RunPostLoginHelperIfOn();
    return S_FALSE;
  }
  {
    std::lock_guard lock(mutex_);
    // A failure stamped at second 100 turns away attempts up to second 102; at 103 the stamp is
    // cleared and the login goes on.
    if (lastFailedLogin_ != 0 && _time64(nullptr) < lastFailedLogin_ + kLoginRetryBlockSeconds)
      return MAPI_E_USER_CANCEL;
    lastFailedLogin_ = 0;
  }
  BString user;
  server.get()->GetLoginUserName(user.Receive());
  if (store_ != nullptr)
    store_->GetStatusNotifier().NotifyUntimed(IDS_LOGIN_IN_PROGRESS, user.GetBstr(), name_.GetBstr());

  ULONG kept = 0;
  // The options change for this login only: the flags read here are the base of both changes below
  // and are put back after the check, whatever it answered.
  server.get()->GetOptionFlags(&kept);
  if ((CurrentOptions()->OptionWord2 & kOptions2SchemaAtExplorerLogon) && LoadSchemaOnExplorerLogon())
    server.get()->SetOptionFlags(kept | vnclient::kServerOptionLoadSchema);
  // A version 5 server's login replaces the schema option.
  if (version_ >= vnclient::kServerVersion5) server.get()->SetOptionFlags(kept | vnclient::kServerOptionModernLogin);

  IClientSettings* settings = nullptr;
  hr = store_ != nullptr ? store_->GetClientSettingsLink().Acquire(&settings) : E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    hr = RunOnlineCheck(VnsupGetResourceModule(), IDS_STORE_TITLE, settings, server.get());
    settings->Release();
  }
  server.get()->SetOptionFlags(kept);

  // Only S_OK is a login. E_FAIL goes back without a further notice, other failures show the
  // failed-login notice, and a success code such as S_FALSE becomes E_ACCESSDENIED. All three
  // start the retry wait.
  if (hr != S_OK) {
    if (hr == E_FAIL) return LoginFailed(hr);
    if (FAILED(hr)) {
      if (store_ != nullptr) store_->GetStatusNotifier().NotifyUntimed(IDS_LOGIN_FAILED);
      return LoginFailed(hr);
    }
    if (store_ != nullptr) store_->GetStatusNotifier().NotifyUntimed(IDS_AUTH_DATA_UNAVAILABLE);
    return LoginFailed(E_ACCESSDENIED);
  }
  RunPostLoginHelperIfOn();
  return S_OK;
}

HRESULT StoreServerLink::NewServerItem(const WCHAR* className, IItemObj** item) {
  HeldRef<IServerObject> server;
  const HRESULT hr = GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  BSTR name = SysAllocString(className != nullptr ? className : u"");
  const HRESULT result = server.get()->NewItem(name, item);
  SysFreeString(name);
  return result;
}

HRESULT StoreServerLink::NewQuery(IDispatch** query) {
  HeldRef<IServerObject> server;
  const HRESULT hr = GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  return server.get()->NewQuery(query);
}

HRESULT StoreServerLink::GetObjectMap(IServerMapStore** map) {
  HeldRef<IServerObject> server;
  const HRESULT hr = GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  return server.get()->GetObjectMap(map);
}

HRESULT StoreServerLink::CreatePostLoginHelper() {
  HeldRef<IServerObject> server;
  const HRESULT hr = GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  // The leading :: picks the free function; without it the name would mean this member, which
  // takes no argument.
  return ::CreatePostLoginHelper(server.get());
}

int StoreServerLink::LoadSchemaOnExplorerLogon() {
  HeldRef<IServerObject> server;
  if (FAILED(GetServerObject(server.out()))) return 0;
  return ReadExplorerLogonSchemaOption(server.get());
}

HRESULT StoreServerLink::MatchServerUrl(const WCHAR* url, AString* first, AString* second) {
  BString serverUrl;
  {
    std::lock_guard lock(mutex_);
    if (server_ == nullptr) return E_UNEXPECTED;
    // The URL is fetched under the lock, so Detach cannot release the object during the call; the
    // comparisons below need no lock.
    server_->GetUrl(serverUrl.Receive());
  }
  if (url == nullptr) return S_FALSE;
  if (first == nullptr && second == nullptr)
    return _wcsicmp(serverUrl.GetBstr(), url) == 0 ? S_OK : S_FALSE;
  // The whole URL, however long: the container and child handles follow the server URL.
  const std::string text = NarrowText(url);
  // For "srv/app/10\20" the last slash is at index 7, so the server's URL must begin with the
  // seven characters "srv/app". The rest splits into first "10" and second "20". Without a
  // backslash, first takes the whole rest and second is left untouched.
  const size_t cut = text.rfind('/');
  if (cut == std::string::npos) return E_UNEXPECTED;
  const std::string own = NarrowText(serverUrl.GetBstr());
  if (own.size() < cut || _strnicmp(own.c_str(), text.c_str(), cut) != 0) return S_FALSE;
  const std::string rest = text.substr(cut + 1);
  const size_t split = rest.find('\\');
  if (first != nullptr) first->AssignN(rest.c_str(), static_cast<int64_t>(split == std::string::npos ? rest.size() : split));
  if (second != nullptr && split != std::string::npos) second->Assign(rest.c_str() + split + 1);
  return S_OK;
}

int StoreServerLink::ResolveCustomTypeCode(int code) {
  // Codes 33 to 255 go on to be resolved; 32 and 256 come straight back. An unreachable server
  // also gives the code back unchanged, so callers see no error.
  if (code <= kLastBuiltInCodeRange || code >= kFirstNonCustomCode) return code;
  HeldRef<IServerObject> server;
  if (FAILED(GetServerObject(server.out())) || server.get() == nullptr) return code;
  // The server URL of the custom class keys comes through the server's own interface; a
  // server object without it gives a handle without URL.
  BString url;
  IServerObject* typed = nullptr;
  if (SUCCEEDED(server.get()->QueryInterface(IID_IServerObject, reinterpret_cast<void**>(&typed))) &&
      typed != nullptr) {
    typed->GetUrl(url.Receive());
    typed->Release();
  }
  // The handle text is built in a buffer of this call (ResolveCustomBaseTypeCode), so
  // calls from several threads never share one.
  return ResolveCustomBaseTypeCode(code, url.GetText());
}

// Works through a temporary file: the query is started with the file's name, its completion is
// checked, and the file is loaded into a result set. Once the file exists no path returns early,
// so it is deleted at the end after a failure too.
HRESULT StoreServerLink::FetchLineage(IItemObj* item, IItemCollection** results) {
  if (results == nullptr) return E_POINTER;
  *results = nullptr;
  if (item == nullptr) return E_INVALIDARG;
  LONG baseCode = 0;
  ULONG objectId = 0;
  item->GetBaseClassCode(&baseCode);
  item->GetObjectId(&objectId);
  if (baseCode != kTypeCollection || objectId == 0) return E_INVALIDARG;
  HeldRef<IServerObject> server;
  HRESULT hr = GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  IDispatch* queryObject = nullptr;
  hr = server.get()->NewQuery(&queryObject);
  if (FAILED(hr)) return hr;
  HeldRef<IQuery> query;
  hr = queryObject != nullptr ? queryObject->QueryInterface(IID_IQuery, reinterpret_cast<void**>(query.out()))
                              : E_NOINTERFACE;
  ReleaseIf(queryObject);
  if (FAILED(hr) || !query) return FAILED(hr) ? hr : E_NOINTERFACE;

  WCHAR tempFile[kPathChars] = {};
  hr = MakeTempFileInCache(tempFile);
  if (FAILED(hr)) return hr;
  MAPILastError* lastError = store_ != nullptr ? &store_->GetLastErrorRecord() : nullptr;
  HCURSOR cursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  query->SetOptions(vnclient::kQueryLineage);
  LONG classCode = 0;
  item->GetClassCode(&classCode);
  // An item whose class is derived from the collection type also gives the query its handle; an
  // unreadable handle is sent as empty text rather than ending the fetch.
  if (classCode != kTypeCollection) {
    BString handle;
    if (FAILED(item->GetHandle(handle.Receive())) || handle.GetText() == nullptr) handle.Assign(u"");
    query->SetStartHandle(handle.GetBstr());
  }
  BSTR file = SysAllocString(tempFile);
  LONG status = 0;
  hr = query->RunLineageQuery(file, objectId, 0, 0, 0, &status);
  SetCursor(cursor);
  if (FAILED(hr) || status != 0) {
    if (lastError != nullptr) {
      BString text;
      text.FormatResource(IDS_LINEAGE_INITIATE_ERROR, static_cast<unsigned>(status));
      lastError->SetText(E_FAIL, text.GetBstr());
    }
    hr = E_FAIL;
  } else {
    HRESULT completion = S_OK;
    bool threw = false;
    status = 0;
    // The client's completion may throw; nothing of it may reach MAPI.
    try {
      completion = query->GetCompletionStatus(&status);
    } catch (...) {
      threw = true;
    }
    if (threw) {
      if (lastError != nullptr) lastError->SetText(E_UNEXPECTED, kLineageThrewText);
      hr = E_UNEXPECTED;
    } else if (FAILED(completion) || status != 0) {
      if (lastError != nullptr) {
        BString text;
        text.FormatResource(IDS_LINEAGE_FAILED, static_cast<unsigned>(status));
        lastError->SetText(E_FAIL, text.GetBstr());
      }
      hr = E_FAIL;
    } else {
      hr = LoadLineageResults(file, results);
    }
  }
  SysFreeString(file);
  DeleteFileW(tempFile);
  return hr;
}
