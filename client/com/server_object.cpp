/*
 * Answers the calls on server objects and map stores from the runtime's one model and the sessions
 * of the server map. A ServerObject stands for a whole server, by id, or for a shortcut of the
 * object map, by its one-based map number; record keys, profile entries and object creation are
 * refused for a shortcut. A ServerMapStore walks or changes one of the two maps, and its change
 * steps log themselves and take a planned answer that can end the call before the real work. Load
 * has to succeed before BeginEnum and Next yield entries, and Begin has to come before Prepare and
 * End.
 */
#include "com/server_object.h"

#include <cstdio>
#include <mutex>

#include "com/client_runtime.h"
#include "com/custom_type_keys.h"
#include "com/item_collection.h"
#include "com/item_obj.h"
#include "com/object_creation.h"
#include "com/queries.h"
#include "com/requests.h"
#include "com/server_map.h"
#include "com/server_profile_entry.h"
#include "com/wide_text.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace vnclient::com {
namespace {

constexpr const char* kSdkPropsName = "SDKProps";
constexpr const char* kLoadSchemaName = "LoadSchemaOnExplorerLogon";
constexpr const char* kClassEnumeratorName = "ClassEnumerator";
constexpr const char* kDefaultNewItemClass = "MailMessage";
// The status of a load while the runtime is not loaded, and of RemoveEntry when no entry has the
// number.
constexpr LONG kMapLoadFailed = 1;

model::ServerModel& Model() { return ClientRuntime::Get().Model(); }

// The ids of the map's servers that the user has not unmapped.
std::vector<uint32_t> MappedNow() {
  std::vector<uint32_t> servers;
  // The ids are copied first and the sessions then locked one at a time, so the map's mutex is not
  // held while a session is locked.
  for (uint32_t id : MappedServerIds()) {
    ServerSession& session = SessionOf(id);
    std::lock_guard lock(session.mutex);
    if (!session.unmapped) servers.push_back(id);
  }
  return servers;
}

}  // namespace

IServerObject* NewServerObject(ULONG mapNumber, ULONG serverId) { return ServerObject::New(mapNumber, serverId); }

// A stored id of 0 means the model's server, looked up at each call, so the object follows a
// change of the model's id.
ULONG ServerObject::ServerId() const { return serverId_ ? serverId_ : Model().Info().id; }

// Methods below call this again while they hold the session's mutex, and it can take the map's
// mutex inside. The lock order is therefore session first, then map; locking a session under the
// map's mutex could deadlock.
ServerSession& ServerObject::TheSession() const { return SessionOf(ServerId()); }

// Falls back to the model's own details when the map no longer holds the id, so callers have no
// missing case to handle.
sim::MappedServer ServerObject::Entry() const {
  if (auto server = FindMappedServer(ServerId())) return *server;
  const auto info = Model().Info();
  return {info.id, info.name, info.url, info.version, info.loadSchemaOnLogon};
}

HRESULT PropertySet::GetValue(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  // Emptied before the lookup, so an unknown name leaves the caller an empty variant along with
  // E_FAIL.
  VariantInit(value);
  auto it = values_.find(Utf8(name));
  if (it == values_.end()) return E_FAIL;
  V_VT(value) = VT_I4;
  value->lVal = it->second;
  return S_OK;
}

HRESULT PropertySet::SetValue(BSTR name, VARIANT value) {
  LONG number = 0;
  // Converted before the map is touched: a value that is no number leaves the old one in place.
  if (!VariantToLong(value, number)) return DISP_E_TYPEMISMATCH;
  values_[Utf8(name)] = number;
  return S_OK;
}

HRESULT ServerObject::GetId(ULONG* id) { return id ? (*id = ServerId(), S_OK) : E_POINTER; }

HRESULT ServerObject::GetName(BSTR* name) {
  if (mapNumber_) {
    const auto shortcuts = Model().Info().shortcuts;
    // Checked at each call because the list may have shrunk since this object was made. Numbers
    // start at 1, so map number 2 reads shortcuts[1].
    if (mapNumber_ > shortcuts.size()) return E_FAIL;
    return ReturnText(Model().NameOf(shortcuts[mapNumber_ - 1]), name);
  }
  return ReturnText(Entry().name, name);
}

HRESULT ServerObject::GetVersion(ULONG* version) {
  return version ? (*version = static_cast<ULONG>(Entry().version), S_OK) : E_POINTER;
}
HRESULT ServerObject::GetUrl(BSTR* url) { return ReturnText(Entry().url, url); }
HRESULT ServerObject::SetOwnerWindow(HWND) { return S_OK; }

// A current user without an object in the model gives an empty name, not an error.
HRESULT ServerObject::GetLoginUserName(BSTR* name) {
  const auto user = Model().Get(Model().Info().currentUser);
  return ReturnText(user ? user->login : std::string(), name);
}

HRESULT ServerObject::GetUserNumber(ULONG* userNumber) {
  return userNumber ? (*userNumber = Model().Info().currentUser, S_OK) : E_POINTER;
}

HRESULT ServerObject::GetLoginState(LONG* loggedIn) {
  if (!loggedIn) return E_POINTER;
  std::lock_guard lock(TheSession().mutex);
  *loggedIn = TheSession().loggedIn ? 1 : 0;
  return S_OK;
}

// A planned failure is applied before anything else and leaves the login state as it was. A second
// login succeeds too, but answers S_FALSE so that the caller can tell.
HRESULT ServerObject::Login() {
  if (auto failure = ClientRuntime::Get().Failures().Apply(model::Operation::kLogin))
    return failure->httpStatus == 401 || failure->httpStatus == 403 ? E_ACCESSDENIED : E_FAIL;
  if (!ClientRuntime::Get().Loaded()) return E_FAIL;
  std::lock_guard lock(TheSession().mutex);
  const bool already = TheSession().loggedIn;
  TheSession().loggedIn = true;
  return already ? S_FALSE : S_OK;
}

HRESULT ServerObject::GetOptionFlags(ULONG* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard lock(TheSession().mutex);
  *flags = TheSession().optionFlags;
  return S_OK;
}

HRESULT ServerObject::SetOptionFlags(ULONG flags) {
  std::lock_guard lock(TheSession().mutex);
  TheSession().optionFlags = flags;
  return S_OK;
}

HRESULT ServerObject::SetListOptions(ULONG value, ULONG mask, ULONG* previous) {
  std::lock_guard lock(TheSession().mutex);
  if (previous) *previous = TheSession().listOptions;
  // Only the bits in mask change. With 0110 held, mask 0011 and value 0001, 0100 is kept and 0001
  // added, giving 0101; a mask of 0 just reads the old value through previous.
  TheSession().listOptions = (TheSession().listOptions & ~mask) | (value & mask);
  return S_OK;
}

HRESULT ServerObject::GetPropertySet(BSTR name, IPropertySet** set) {
  if (!set) return E_POINTER;
  *set = nullptr;
  // Servers before version 4 have no SDK property set.
  if (Utf8(name) != kSdkPropsName || Entry().version < vnclient::kServerVersion4) return E_FAIL;
  // A new set for each call, filled from the server's entry; values set on it later do not reach
  // the server.
  auto* props = new PropertySet();
  VARIANT flag;
  VariantInit(&flag);
  V_VT(&flag) = VT_I4;
  flag.lVal = Entry().loadSchemaOnLogon ? 1 : 0;
  BSTR key = NewBstr(kLoadSchemaName);
  props->SetValue(key, flag);
  // SetValue stores its own UTF-8 copy of the name, so the BSTR can be freed at once.
  SysFreeString(key);
  *set = props;
  return S_OK;
}

HRESULT ServerObject::GetServerProperty(LONG id, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  std::lock_guard lock(TheSession().mutex);
  auto it = TheSession().properties.find(id);
  // An id never set is no failure here: the caller gets S_FALSE and an empty variant.
  if (it == TheSession().properties.end()) return S_FALSE;
  V_VT(value) = VT_I4;
  value->lVal = it->second;
  return S_OK;
}

HRESULT ServerObject::SetServerProperty(LONG id, VARIANT value) {
  LONG number = 0;
  if (!VariantToLong(value, number)) return DISP_E_TYPEMISMATCH;
  std::lock_guard lock(TheSession().mutex);
  TheSession().properties[id] = number;
  return S_OK;
}

HRESULT ServerObject::GetMappingState(USHORT* state) {
  if (!state) return E_POINTER;
  *state = mapNumber_ ? vnclient::kMappingStateMapped : static_cast<USHORT>(Entry().mappingState);
  return S_OK;
}
HRESULT ServerObject::GetMapNumber(ULONG* mapNumber) { return mapNumber ? (*mapNumber = mapNumber_, S_OK) : E_POINTER; }

// Tests run from the general to the particular: a planned failure of the check, then the runtime
// not being loaded, then the login if the options ask for it. The first that fails sets the code
// and ends the call.
HRESULT ServerObject::CheckServer(LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  if (auto failure = ClientRuntime::Get().Failures().Apply(model::Operation::kServerCheck)) {
    *code = failure->status;
    return E_FAIL;
  }
  if (!ClientRuntime::Get().Loaded()) {
    *code = vnclient::kStatusOffline;
    return E_FAIL;
  }
  // The check of a login (option kServerOptionServerCheck) signs the user in: a planned
  // login failure answers its status as the code (2 or -101 offline, -503 no
  // authentication data, -1 the user cancelled the login dialog).
  ULONG options = 0;
  // GetOptionFlags locks the session itself, so it is called before the block below takes the same
  // mutex.
  GetOptionFlags(&options);
  {
    std::lock_guard lock(TheSession().mutex);
    // Stored before the login is tried, so ServerCheckOptionFlags shows the options of a check
    // whose login failed as well.
    TheSession().checkOptionFlags = options;
  }
  if (options & vnclient::kServerOptionServerCheck) {
    if (auto failure = ClientRuntime::Get().Failures().Apply(model::Operation::kLogin)) {
      *code = failure->status;
      return E_FAIL;
    }
    std::lock_guard lock(TheSession().mutex);
    TheSession().loggedIn = true;
  }
  return S_OK;
}

HRESULT ServerObject::GetNotice(LONG* notice) {
  if (!notice) return E_POINTER;
  ServerSession& session = TheSession();
  std::lock_guard lock(session.mutex);
  ++session.noticeReads;
  *notice = 0;
  return S_OK;
}

HRESULT ServerObject::NewItem(BSTR className, IItemObj** item) {
  if (!item) return E_POINTER;
  std::string name = Utf8(className);
  // An empty class name is accepted and means a mail message; an unknown one is refused below.
  if (name.empty()) name = kDefaultNewItemClass;
  const auto code = Model().Classes().CodeOf(name);
  if (!code) return E_INVALIDARG;
  *item = ItemObj::NewOfClass(*code, 0, false);
  return S_OK;
}

// The option is read once, here: changing the flags later does not turn an existing query into the
// other kind. The casts give both branches of the conditional the common type it needs.
HRESULT ServerObject::NewQuery(IDispatch** query) {
  if (!query) return E_POINTER;
  ULONG flags = 0;
  GetOptionFlags(&flags);
  *query = (flags & vnclient::kServerOptionOnlineTest) ? static_cast<IDispatch*>(OnlineTest::New())
                                                        : static_cast<IDispatch*>(Query::New());
  return S_OK;
}

// Tries the readings of the text in turn: a class name, this server's root, a stored object's
// handle, and last a handle the model does not know. On server 3, "Server-3" opens the root, while
// "Server-2" goes on to the handle lookup.
HRESULT ServerObject::OpenItem(BSTR handle, IItemObj** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  const std::string text = Utf8(handle);
  if (text.find('-') == std::string::npos) return NewItem(handle, item);  // a class name: a new item
  // The server itself ("Server-<id>", the id this server object shows) is its root container,
  // whose children are the top of the tree the server shows.
  if (text == "Server-" + std::to_string(ServerId()))
    if (auto root = Model().Get(Model().Info().root)) {
      *item = ItemObj::New(*root);
      return S_OK;
    }
  // A bound item starts with the object's properties; planned failures show on its Fetch.
  if (auto stored = Model().GetByHandle(text)) {
    *item = ItemObj::New(*stored);
    return S_OK;
  }
  // Ref owns the new item until detach, so a handle that SetHandle refuses releases it on the way
  // out.
  Ref<IItemObj> opened(ItemObj::NewOfClass(0, 0, false));
  const HRESULT hr = opened->SetHandle(handle);
  if (FAILED(hr)) return hr;
  *item = opened.detach();
  return S_OK;
}

HRESULT ServerObject::OpenCollection(BSTR name, IItemCollection** collection) {
  if (!collection) return E_POINTER;
  *collection = nullptr;
  if (Utf8(name) != kClassEnumeratorName) return E_INVALIDARG;
  auto* classes = new ItemCollection();
  // Held in a local so that the table outlives the loop over its custom classes.
  const model::ClassTable table = Model().Classes();
  for (const auto& custom : table.Customs()) classes->Append(ItemObj::ClassEntry(custom));
  *collection = classes;
  return S_OK;
}

// The number advances even when an id yields no item, which keeps it equal to the map number. If
// the second of three ids yields none, the list holds numbers 1 and 3.
HRESULT ServerObject::GetShortcutList(IItemCollection** shortcuts) {
  if (!shortcuts) return E_POINTER;
  auto* list = new ItemCollection();
  LONG number = 0;
  const std::vector<uint32_t> ids = Model().Info().shortcuts;
  for (uint32_t id : ids)
    if (IItemObj* item = ItemObj::ForObject(id, ++number)) list->Append(item, number);
  *shortcuts = list;
  return S_OK;
}

HRESULT ServerObject::GetObjectMap(IServerMapStore** objectMap) {
  // Each call makes a new store with its own cursor and load state, so the caller has to Load it
  // before enumerating.
  if (!objectMap) return E_POINTER;
  *objectMap = ServerMapStore::New(true);
  return S_OK;
}

HRESULT ServerObject::GetRequestExecutor(IRequestExecutor** executor) {
  if (!executor) return E_POINTER;
  *executor = RequestExecutor::New();
  return S_OK;
}

HRESULT ServerObject::GetSearcher(ISearcher** searcher) {
  if (!searcher) return E_POINTER;
  *searcher = Searcher::New();
  return S_OK;
}

HRESULT ServerObject::ExecuteRequest(VARIANT request, VARIANT options, VARIANT, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  // The request has to arrive as a non-null IDispatch; it is then asked for IRequest, and Ref
  // releases that reference on every return.
  if (V_VT(&request) != VT_DISPATCH || !request.pdispVal) return E_INVALIDARG;
  Ref<IRequest> typed;
  if (FAILED(request.pdispVal->QueryInterface(IID_IRequest, reinterpret_cast<void**>(typed.put())))) return E_NOINTERFACE;
  LONG option = vnclient::kExecuteDefault;
  // The outcome is not checked, so options that are not a number do not fail the call.
  VariantToLong(options, option);
  return ExecuteForReply(typed.get(), option, result);
}

HRESULT ServerObject::GetRecordKey(ULONG* recordKey) {
  if (!recordKey) return E_POINTER;
  // A shortcut has no record of its own in the server map, so the record calls from here on turn
  // it away.
  if (mapNumber_) return E_FAIL;
  *recordKey = RecordKeyOf(ServerId());
  return S_OK;
}

HRESULT ServerObject::GetUid(GUID* uid) {
  if (!uid) return E_POINTER;
  if (mapNumber_) return E_FAIL;
  *uid = UidOf(ServerId());
  return S_OK;
}

HRESULT ServerObject::OpenProfileEntry(BSTR profileKey, IServerProfileEntry** entry) {
  if (!entry) return E_POINTER;
  *entry = nullptr;
  if (mapNumber_) return E_FAIL;
  const std::string key = Utf8(profileKey);
  if (key.empty()) return E_INVALIDARG;
  *entry = ServerProfileEntry::New(ServerId(), key);
  return S_OK;
}

// The change is filed under the server's id, in order of arrival, where ServerMapChanges reads it
// back.
HRESULT ServerObject::NotifyMapChange(LONG change) {
  if (mapNumber_) return E_FAIL;
  RecordMapChange(ServerId(), change);
  return S_OK;
}

HRESULT ServerObject::GetCreationService(IObjectCreationService** service) {
  if (!service) return E_POINTER;
  *service = mapNumber_ ? nullptr : NewObjectCreationService();
  // Both a shortcut and a service that could not be had end here, with a null pointer and
  // E_ACCESSDENIED.
  return *service ? S_OK : E_ACCESSDENIED;
}

// --- map store ---

namespace {

// The call logged, and the planned answer of the step of that map, if any.
std::optional<MapAnswer> PlannedAnswer(bool objectMap, sim::MapStep step, const std::string& call) {
  // Logged before the plan is looked up, so a call that a planned failure ends is still in the
  // log.
  LogMapCall(call, objectMap);
  return TakeMapAnswer(step, objectMap);
}

}  // namespace

// Counted anew at each call, so entries added or removed during an enumeration change its end.
ULONG ServerMapStore::EntryCount() const {
  if (objectMap_) return static_cast<ULONG>(Model().Info().shortcuts.size());
  return static_cast<ULONG>(MappedNow().size());
}

HRESULT ServerMapStore::SetAlternativeLocation(BSTR location) {
  alternativeLocation_ = Utf8(location);
  LogMapCall("AlternativeLocation " + alternativeLocation_, objectMap_);
  return S_OK;
}

// A runtime that is not loaded gives S_OK with status 1, so callers must test the status as well
// as the result. A planned failure returns early and leaves loaded_ as an earlier Load set it.
HRESULT ServerMapStore::Load(LONG* status) {
  if (!status) return E_POINTER;
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kLoad, "Load")) {
    *status = planned->status;
    // A planned success with status 0 does not end the call: the real load still runs.
    if (FAILED(planned->result) || planned->status != 0) return planned->result;
  }
  loaded_ = ClientRuntime::Get().Loaded();
  // The user's list may hold servers another program mapped since this process started.
  if (loaded_ && !objectMap_) AddListedServers();
  // Loading the maps registers the server's custom classes for the programs that read them.
  if (loaded_ && !objectMap_) RegisterCustomTypes(Model());
  *status = loaded_ ? 0 : kMapLoadFailed;
  return S_OK;
}

// There is nothing to write, since the changes reach the model or the session as they are made. A
// planned answer is returned as it stands, success included.
HRESULT ServerMapStore::Save(LONG* status) {
  if (!status) return E_POINTER;
  *status = 0;
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kSave, "Save")) {
    *status = planned->status;
    return planned->result;
  }
  return S_OK;
}

HRESULT ServerMapStore::Protect(LONG* status) {
  if (!status) return E_POINTER;
  *status = 0;
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kProtect, "Protect")) {
    *status = planned->status;
    if (FAILED(planned->result) || planned->status != 0) return planned->result;
  }
  protected_ = true;
  return S_OK;
}

// With no status parameter, a planned status is dropped and only a failing result counts;
// protected_ then stays set.
HRESULT ServerMapStore::Unprotect() {
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kUnprotect, "Unprotect"))
    if (FAILED(planned->result)) return planned->result;
  protected_ = false;
  return S_OK;
}
HRESULT ServerMapStore::GetCount(LONG* count) { return count ? (*count = static_cast<LONG>(EntryCount()), S_OK) : E_POINTER; }

HRESULT ServerMapStore::BeginEnum(VARIANT_BOOL* atEnd) {
  if (!atEnd) return E_POINTER;
  cursor_ = 0;
  *atEnd = EntryCount() == 0 || !loaded_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The flag tells whether the entry just handed out was the last, so callers must use the entry
// before they test it. With three servers, the third call returns an entry and VARIANT_TRUE, and a
// fourth returns null and S_FALSE.
HRESULT ServerMapStore::Next(VARIANT_BOOL* atEnd, IServerObject** entry) {
  if (!atEnd || !entry) return E_POINTER;
  *entry = nullptr;
  if (!loaded_ || cursor_ >= EntryCount()) return *atEnd = VARIANT_TRUE, S_FALSE;
  // Moved first, because the new value doubles as the one-based map number of the shortcut to
  // open.
  ++cursor_;
  if (objectMap_) {
    *entry = NewServerObject(cursor_);
  } else {
    const auto servers = MappedNow();
    // The servers are read again after the count above, and another thread may have unmapped one
    // in between.
    if (cursor_ > servers.size()) return *atEnd = VARIANT_TRUE, S_FALSE;
    *entry = NewServerObject(0, static_cast<ULONG>(servers[cursor_ - 1]));
  }
  *atEnd = cursor_ >= EntryCount() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The key is a position from 1 in the object map but a server id in the map of servers. The
// runtime has to be loaded, though this store need not have been.
HRESULT ServerMapStore::OpenEntry(VARIANT key, LONG kind, ULONG flags, IServerObject** entry) {
  if (!entry) return E_POINTER;
  *entry = nullptr;
  LONG number = 0;
  if (!VariantToLong(key, number)) return E_INVALIDARG;
  // Opening is a step of an object map's change; the map of servers opens without a record.
  if (objectMap_) {
    const std::string call = "OpenEntry " + std::to_string(number) + " " + std::to_string(kind) + " " + HexText(flags);
    if (auto planned = PlannedAnswer(true, sim::MapStep::kOpenEntry, call))
      if (FAILED(planned->result)) return planned->result;
  }
  if (!ClientRuntime::Get().Loaded()) return E_FAIL;
  if (objectMap_) {
    if (number < 1 || static_cast<ULONG>(number) > EntryCount()) return E_INVALIDARG;
    *entry = NewServerObject(static_cast<ULONG>(number));
  } else {
    bool mapped = false;
    // Compared as unsigned, so an id above 0x7FFFFFFF matches when it arrives as a negative LONG.
    for (uint32_t id : MappedNow()) mapped = mapped || id == static_cast<ULONG>(number);
    if (!mapped) return E_INVALIDARG;
    *entry = NewServerObject(0, static_cast<ULONG>(number));
  }
  return S_OK;
}

HRESULT ServerMapStore::RemoveEntry(VARIANT key, LONG* status) {
  if (!status) return E_POINTER;
  LONG number = 0;
  if (!VariantToLong(key, number)) return E_INVALIDARG;
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kRemove, "RemoveEntry " + std::to_string(number))) {
    *status = planned->status;
    if (FAILED(planned->result) || planned->status != 0) return planned->result;
  }
  if (!objectMap_) {
    // The mapping goes for this process's session; the server and its content stay.
    bool mapped = false;
    for (uint32_t id : MappedNow()) mapped = mapped || id == static_cast<ULONG>(number);
    // An unknown server is no failed call: the result is S_FALSE and the status is 1.
    if (!mapped) return *status = kMapLoadFailed, S_FALSE;
    ServerSession& session = SessionOf(static_cast<uint32_t>(number));
    std::lock_guard lock(session.mutex);
    // The flag only hides the server from MappedNow; the map still lists it, and ServerObjects
    // already open for it keep working.
    session.unmapped = true;
    session.loggedIn = false;
    *status = 0;
    return S_OK;
  }
  auto info = Model().Info();
  if (number < 1 || static_cast<size_t>(number) > info.shortcuts.size()) return *status = kMapLoadFailed, S_FALSE;
  // Later shortcuts move down: after number 2 of 3 is removed, the old 3 answers to 2. Objects
  // that hold a map number keep the number, not the shortcut.
  info.shortcuts.erase(info.shortcuts.begin() + (number - 1));
  Model().SetInfo(info);
  *status = 0;
  return S_OK;
}

HRESULT ServerMapStore::Begin(LONG* status) {
  if (!status) return E_POINTER;
  *status = 0;
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kBegin, "Begin")) {
    *status = planned->status;
    if (FAILED(planned->result) || planned->status != 0) return planned->result;
  }
  // Prepare and End test this flag, which belongs to this store alone; AddEntry and RemoveEntry
  // take effect at once without it.
  changing_ = true;
  return S_OK;
}

HRESULT ServerMapStore::Prepare(LONG* status) {
  if (!status) return E_POINTER;
  *status = 0;
  // The plan is taken before the test for Begin, so it is used up even when no change is open.
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kPrepare, "Prepare")) {
    *status = planned->status;
    if (FAILED(planned->result) || planned->status != 0) return planned->result;
  }
  return changing_ ? S_OK : E_UNEXPECTED;
}

HRESULT ServerMapStore::End() {
  // A planned failure leaves the change open, so End can be called again.
  if (auto planned = PlannedAnswer(objectMap_, sim::MapStep::kEnd, "End"))
    if (FAILED(planned->result)) return planned->result;
  if (!changing_) return E_UNEXPECTED;
  changing_ = false;
  return S_OK;
}

HRESULT ServerMapStore::AddEntry(IItemObj* item, ULONG* mapNumber) {
  if (!item || !mapNumber) return E_POINTER;
  if (!objectMap_) return E_NOTIMPL;
  ULONG id = 0;
  item->GetObjectId(&id);
  // This lookup decides whether the item is usable: it must be an object the model already holds.
  if (!Model().Get(id)) return E_INVALIDARG;
  auto info = Model().Info();
  // Appended without a search for duplicates, so an object can hold several numbers. The new
  // number is the new size: with two shortcuts held, the answer is 3.
  info.shortcuts.push_back(id);
  Model().SetInfo(info);
  *mapNumber = static_cast<ULONG>(info.shortcuts.size());
  return S_OK;
}

}  // namespace vnclient::com
