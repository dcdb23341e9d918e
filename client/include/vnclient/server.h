// The server map store (the user's mapped servers, and a server's map of mapped objects) and
// the server object behind each mapping.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IItemObj;
struct IObjectCreationService;
struct IItemCollection;
struct IRequestExecutor;
struct ISearcher;
struct IServerMapStore;
struct IServerProfileEntry;

namespace vnclient {

// OpenEntry flags and kinds.
constexpr ULONG kOpenEntryDefault = 0x80000020;
constexpr ULONG kOpenEntryNoLogin = 0x20;
constexpr LONG kEntryKindServer = 3;

// Server option flags (Get/SetOptionFlags); callers set some around calls and restore them.
constexpr ULONG kServerOptionOnlineTest = 0x1000;     // NewQuery yields the online test object
constexpr ULONG kServerOptionServerCheck = 0x400;     // a server check is running
constexpr ULONG kServerOptionLoadSchema = 0x800;      // load the class schema at login
constexpr ULONG kServerOptionModernLogin = 0x80000;   // version 5 servers' login
constexpr ULONG kServerOptionNameForDisplay = 0x800000;

// Server properties by number (Get/SetServerProperty).
constexpr LONG kServerPropertyDriveLetter = 31;

// Server versions the system compares with.
constexpr ULONG kServerVersion4 = 0x40000;
constexpr ULONG kServerVersion5 = 0x50000;
constexpr ULONG kServerVersion6 = 0x60000;

// Mapping state (GetMappingState).
constexpr USHORT kMappingStateMapped = 1;

// What NotifyMapChange tells a server's record.
constexpr LONG kMapChangeRemoved = 8;

// ExecuteRequest options.
constexpr LONG kExecuteDefault = 4;
constexpr LONG kExecuteAttachmentTree = 1;

}  // namespace vnclient

// A named set of values ("SDKProps" with "LoadSchemaOnExplorerLogon").
struct IPropertySet : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetValue(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR name, VARIANT value) = 0;
};

// A server, or a mapped object of a server (a mapped object also answers IItemObj).
struct IServerObject : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetId(ULONG* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersion(ULONG* version) = 0;
  // Base URL, ending in '/' (".../vncgi/vn.py/").
  virtual HRESULT STDMETHODCALLTYPE GetUrl(BSTR* url) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLoginUserName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserNumber(ULONG* userNumber) = 0;
  // Non-zero *loggedIn when a session exists.
  virtual HRESULT STDMETHODCALLTYPE GetLoginState(LONG* loggedIn) = 0;
  // Negative failure (E_ACCESSDENIED wrong credentials); 0 logged in now, 1 already.
  virtual HRESULT STDMETHODCALLTYPE Login() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOptionFlags(ULONG* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptionFlags(ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetListOptions(ULONG value, ULONG mask, ULONG* previous) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertySet(BSTR name, IPropertySet** set) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServerProperty(LONG id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetServerProperty(LONG id, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMappingState(USHORT* state) = 0;
  // The map number of a mapped object (0 for the server itself).
  virtual HRESULT STDMETHODCALLTYPE GetMapNumber(ULONG* mapNumber) = 0;
  // Fails with the code in *code: 2 or -101 offline, -503 no authentication data.
  virtual HRESULT STDMETHODCALLTYPE CheckServer(LONG* code) = 0;
  // A pending server notice code (0 when none).
  virtual HRESULT STDMETHODCALLTYPE GetNotice(LONG* notice) = 0;
  // An empty class name gives "MailMessage".
  virtual HRESULT STDMETHODCALLTYPE NewItem(BSTR className, IItemObj** item) = 0;
  // IQuery, or IOnlineTest while kServerOptionOnlineTest is set.
  virtual HRESULT STDMETHODCALLTYPE NewQuery(IDispatch** query) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenItem(BSTR handle, IItemObj** item) = 0;
  // Named collections: "ClassEnumerator" (items: class name, label, base code, class code).
  virtual HRESULT STDMETHODCALLTYPE OpenCollection(BSTR name, IItemCollection** collection) = 0;
  // Items with id, name and URL of the user's shortcuts.
  virtual HRESULT STDMETHODCALLTYPE GetShortcutList(IItemCollection** shortcuts) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectMap(IServerMapStore** objectMap) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRequestExecutor(IRequestExecutor** executor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSearcher(ISearcher** searcher) = 0;
  // request: VT_DISPATCH IRequest; options VT_I4 (kExecuteDefault...); result: VT_I4 server
  // status or VT_DISPATCH reply (IXMLDOMDocument when the body parsed, IItemCollection for
  // "mail_message_tree", always IReplyBody).
  virtual HRESULT STDMETHODCALLTYPE ExecuteRequest(VARIANT request, VARIANT options, VARIANT reserved,
                                                   VARIANT* result) = 0;
  // The server's record in the server map (E_FAIL for a mapped object): its record key and
  // its 16-byte identifier, both fixed for the life of the mapping.
  virtual HRESULT STDMETHODCALLTYPE GetRecordKey(ULONG* recordKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUid(GUID* uid) = 0;
  // The part of the record that a mail program keeps for one of its profiles, named by the
  // program's profile key; E_INVALIDARG for an empty key.
  virtual HRESULT STDMETHODCALLTYPE OpenProfileEntry(BSTR profileKey, IServerProfileEntry** entry) = 0;
  // Tells the record what became of it in the map (vnclient::kMapChangeRemoved).
  virtual HRESULT STDMETHODCALLTYPE NotifyMapChange(LONG change) = 0;
  // The object-creation service (vnclient/object_creation.h).
  virtual HRESULT STDMETHODCALLTYPE GetCreationService(IObjectCreationService** service) = 0;
};

// An item of a profile entry: a label, a value, a path and a flag word.
struct IServerProfileItem : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLabel(BSTR* label) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLabel(BSTR label) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPath(BSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPath(BSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFlags(ULONG* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFlags(ULONG flags) = 0;
};

// A profile entry is changed in steps: Prepare takes a working copy of its items, FindItem
// and AddItem reach the items of that copy (E_UNEXPECTED before Prepare), and Commit makes
// the copy the entry's items.
struct IServerProfileEntry : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Prepare() = 0;
  // S_OK with the item named so; S_FALSE and null when there is none.
  virtual HRESULT STDMETHODCALLTYPE FindItem(BSTR name, IServerProfileItem** item) = 0;
  // A new empty item of that name (E_INVALIDARG for an empty name or one that exists).
  virtual HRESULT STDMETHODCALLTYPE AddItem(BSTR name, IServerProfileItem** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};

struct IServerMapStore : public IDispatch {
  // Where the maps are kept instead of the default place (the "AltServerStore" setting).
  virtual HRESULT STDMETHODCALLTYPE SetAlternativeLocation(BSTR location) = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(LONG* status) = 0;
  // Protect keeps other programs from changing the maps until Unprotect; a non-zero status
  // means the maps could not be protected.
  virtual HRESULT STDMETHODCALLTYPE Protect(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unprotect() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginEnum(VARIANT_BOOL* atEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE Next(VARIANT_BOOL* atEnd, IServerObject** entry) = 0;
  // key: VT_I4 server id (or map number in an object map); kind kEntryKindServer.
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(VARIANT key, LONG kind, ULONG flags, IServerObject** entry) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveEntry(VARIANT key, LONG* status) = 0;
  // Maps an item of the server; *mapNumber receives its number.
  virtual HRESULT STDMETHODCALLTYPE AddEntry(IItemObj* item, ULONG* mapNumber) = 0;
  // A change of the map in steps: Begin, Prepare, the changes (OpenEntry, RemoveEntry,
  // Save), End. A non-zero status of Begin or Prepare means the step did not happen.
  virtual HRESULT STDMETHODCALLTYPE Begin(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Prepare(LONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE End() = 0;
};
