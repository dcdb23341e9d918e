// The server map store and the server object: the user's mapped server (the model's server)
// with its session state (login, option flags, numbered properties), and its map of mapped
// objects (the user's shortcuts, numbered from 1).
#pragma once

#include <map>
#include <string>

#include "com/com_object.h"
#include "vnclient/mapped_object.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace vnclient::com {

struct ServerSession;

// A server object of a mapped server (serverId 0: the model's) or, with a map number, of one
// of the mapped objects of the model's server.
IServerObject* NewServerObject(ULONG mapNumber = 0, ULONG serverId = 0);

class PropertySet : public ComObject<PropertySet, IPropertySet> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IPropertySet;
  HRESULT GetValue(BSTR name, VARIANT* value) override;
  HRESULT SetValue(BSTR name, VARIANT value) override;

 private:
  std::map<std::string, LONG> values_;
};

// A mapped object's server object also answers IMappedObject (mapped_object.cpp).
class ServerObject : public ComObject<ServerObject, IServerObject, IMappedObject> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IServerObject;
  template <class I>
  static const IID& IidOf() {
    return IID_IMappedObject;
  }
  explicit ServerObject(ULONG mapNumber, ULONG serverId = 0) : mapNumber_(mapNumber), serverId_(serverId) {}

  HRESULT GetId(ULONG* id) override;
  HRESULT GetName(BSTR* name) override;
  HRESULT GetVersion(ULONG* version) override;
  HRESULT GetUrl(BSTR* url) override;
  HRESULT SetOwnerWindow(HWND owner) override;
  HRESULT GetLoginUserName(BSTR* name) override;
  HRESULT GetUserNumber(ULONG* userNumber) override;
  HRESULT GetLoginState(LONG* loggedIn) override;
  HRESULT Login() override;
  HRESULT GetOptionFlags(ULONG* flags) override;
  HRESULT SetOptionFlags(ULONG flags) override;
  HRESULT SetListOptions(ULONG value, ULONG mask, ULONG* previous) override;
  HRESULT GetPropertySet(BSTR name, IPropertySet** set) override;
  HRESULT GetServerProperty(LONG id, VARIANT* value) override;
  HRESULT SetServerProperty(LONG id, VARIANT value) override;
  HRESULT GetMappingState(USHORT* state) override;
  HRESULT GetMapNumber(ULONG* mapNumber) override;
  HRESULT CheckServer(LONG* code) override;
  HRESULT GetNotice(LONG* notice) override;
  HRESULT NewItem(BSTR className, IItemObj** item) override;
  HRESULT NewQuery(IDispatch** query) override;
  HRESULT OpenItem(BSTR handle, IItemObj** item) override;
  HRESULT OpenCollection(BSTR name, IItemCollection** collection) override;
  HRESULT GetShortcutList(IItemCollection** shortcuts) override;
  HRESULT GetObjectMap(IServerMapStore** objectMap) override;
  HRESULT GetRequestExecutor(IRequestExecutor** executor) override;
  HRESULT GetSearcher(ISearcher** searcher) override;
  HRESULT ExecuteRequest(VARIANT request, VARIANT options, VARIANT reserved, VARIANT* result) override;
  HRESULT GetRecordKey(ULONG* recordKey) override;
  HRESULT GetUid(GUID* uid) override;
  HRESULT OpenProfileEntry(BSTR profileKey, IServerProfileEntry** entry) override;
  HRESULT NotifyMapChange(LONG change) override;
  HRESULT GetCreationService(IObjectCreationService** service) override;
  // A mapped object also answers the item interface with its shortcut's item (a new bound
  // item on each call), so that it can be added as a folder like any item.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  // IMappedObject (GetMapNumber is shared with IServerObject); E_FAIL for the server itself.
  HRESULT GetClassCode(LONG* code) override;
  HRESULT GetObjectId(ULONG* id) override;
  HRESULT GetTitle(BSTR* title) override;

 private:
  ULONG ServerId() const;
  ServerSession& TheSession() const;
  sim::MappedServer Entry() const;
  ULONG mapNumber_;
  ULONG serverId_;
};

// Servers (objectMap false) or the mapped objects of the server (objectMap true). The
// steps of either map answer as tests plan them (sim::FailServerMapStep, FailObjectMapStep).
class ServerMapStore : public ComObject<ServerMapStore, IServerMapStore> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IServerMapStore;
  explicit ServerMapStore(bool objectMap = false) : objectMap_(objectMap) {}

  HRESULT SetAlternativeLocation(BSTR location) override;
  HRESULT Load(LONG* status) override;
  HRESULT Save(LONG* status) override;
  HRESULT Protect(LONG* status) override;
  HRESULT Unprotect() override;
  HRESULT GetCount(LONG* count) override;
  HRESULT BeginEnum(VARIANT_BOOL* atEnd) override;
  HRESULT Next(VARIANT_BOOL* atEnd, IServerObject** entry) override;
  HRESULT OpenEntry(VARIANT key, LONG kind, ULONG flags, IServerObject** entry) override;
  HRESULT RemoveEntry(VARIANT key, LONG* status) override;
  HRESULT AddEntry(IItemObj* item, ULONG* mapNumber) override;
  HRESULT Begin(LONG* status) override;
  HRESULT Prepare(LONG* status) override;
  HRESULT End() override;

 private:
  ULONG EntryCount() const;
  bool objectMap_;
  bool loaded_ = false;
  bool protected_ = false;
  bool changing_ = false;  // between Begin and End
  ULONG cursor_ = 0;
  std::string alternativeLocation_;
};

}  // namespace vnclient::com
