// Internals shared by the runtime's files: the service table, provider libraries, profile
// sections, support objects, the session and the notification engine.
#pragma once

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "mapi/runtime/runtime_profile_store.h"
#include "platform/mapi/runtime/runtime.h"
#include "platform/mapi/tables/table.h"

namespace vn::mapirt {

// COM reference counting shared by the runtime's objects.
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  ULONG AddRefImpl() { return ++references_; }
  ULONG ReleaseImpl() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

#define VN_MAPIRT_REFCOUNT                                     \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); } \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

// QueryInterface of an object whose one interface pointer answers IUnknown and the ids.
template <class Interface>
HRESULT AnswerInterface(Interface* self, REFIID riid, std::initializer_list<IID> ids, void** object) {
  if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
  bool known = IsEqualIID(riid, IID_IUnknown);
  for (const IID& id : ids) known = known || IsEqualIID(riid, id);
  if (!known) {
    *object = nullptr;
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  self->AddRef();
  *object = self;
  return S_OK;
}

// GetLastError of objects that keep no extended error.
inline HRESULT NoExtendedError(LPMAPIERROR* error) {
  if (error == nullptr) return MAPI_E_INVALID_PARAMETER;
  *error = nullptr;
  return S_OK;
}

// A held COM reference, released at scope end.
template <class T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
};

// The IMAPIProp side the runtime's own property objects share: identity, reference count,
// and the operations they do not offer (property objects, copies, named properties).
template <class Interface, const IID& kInterfaceId>
class PropertyObject : public Interface, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return AnswerInterface(static_cast<Interface*>(this), riid, {IID_IMAPIProp, kInterfaceId}, object);
  }
  VN_MAPIRT_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    return NoExtendedError(error);
  }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* object) override {
    if (object != nullptr) *object = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
};

// ---- Service table ---------------------------------------------------------------------

struct ProviderDefinition {
  WideString name;
  WideString displayName;
  WideString dllName;
  ULONG resourceType = 0;  // MAPI_STORE_PROVIDER ...
  ULONG resourceFlags = 0;
  std::vector<BYTE> mdbProvider;  // 16 bytes for a store provider, else empty
};

struct ServiceDefinition {
  WideString name;
  WideString displayName;
  WideString dllName;
  std::string entryName;
  ULONG resourceFlags = 0;
  std::vector<ProviderDefinition> providers;
};

// MAPI_E_NOT_FOUND for a service the table does not name.
HRESULT ReadServiceDefinition(const WideString& name, ServiceDefinition* definition);

// ---- Provider libraries ----------------------------------------------------------------

// A library loaded by its DLL name; freed when the last holder lets go.
class ProviderLibrary {
 public:
  ~ProviderLibrary();
  HMODULE module = nullptr;
  WideString dllName;
  LPMSGSERVICEENTRY serviceEntry = nullptr;  // by the service's entry name
  LPMSPROVIDERINIT storeInit = nullptr;      // "MSProviderInit"
};
using LibraryPtr = std::shared_ptr<ProviderLibrary>;
// MAPI_E_NOT_FOUND when the library cannot be loaded.
HRESULT LoadProviderLibrary(const WideString& dllName, const std::string& serviceEntryName, LibraryPtr* library);

// ---- Profile sections ------------------------------------------------------------------

// IProfSect over one section of a profile. Writes reach the registry at once.
HRESULT OpenProfileSection(const WideString& profile, const MAPIUID& section, ULONG flags, LPPROFSECT* out);
// A value of the section read straight from the registry (null when absent).
MapiPtr<SPropValue> ReadSectionValue(const WideString& profile, const MAPIUID& section, ULONG tag);

// Runtime-private properties of profile sections.
constexpr ULONG PR_STORE_PROVIDERS = PROP_TAG(PT_BINARY, 0x3D00);  // a service's provider UIDs

// ---- Sessions --------------------------------------------------------------------------

std::string UidKey(const MAPIUID& uid);

// One store logged on in a session, in the order MAPI logs it off.
struct StoreLogon {
  MAPIUID providerUid{};  // the provider's profile section
  LibraryPtr library;
  LPMSPROVIDER provider = nullptr;  // held
  LPMSLOGON logon = nullptr;        // held; null when the provider handed back an open store alone
  LPMDB store = nullptr;            // held
  LPMAPISUP support = nullptr;      // held
  std::vector<BYTE> openedWith;     // the provider part of the identifier it was opened with
};

// What a session shares with the support objects it handed out. Support objects outlive
// the session when providers keep them; after Logoff the core refuses routing.
struct SessionCore {
  std::mutex lock;
  bool loggedOff = false;
  WideString profile;
  std::map<std::string, MAPIUID> routes;  // provider UID (SetProviderUID) -> provider section
  std::vector<std::shared_ptr<StoreLogon>> logons;
  LPTABLEDATA statusTable = nullptr;  // held
  LPMAPISESSION session = nullptr;    // not held: valid while !loggedOff

  // The logon that SetProviderUID bound the identifier's UID to.
  std::shared_ptr<StoreLogon> Route(ULONG cb, const ENTRYID* entryId);
  HRESULT ModifyStatusRow(const MAPIUID& providerUid, const WideString& dllName, ULONG count,
                          const SPropValue* values, ULONG flags);

 private:
  static HRESULT ModifyRow(LPTABLEDATA table, const MAPIUID& providerUid, const WideString& dllName, ULONG count,
                           const SPropValue* values, ULONG flags);
};
using SessionCorePtr = std::shared_ptr<SessionCore>;

// ---- Support objects -------------------------------------------------------------------

struct SupportContext {
  WideString profile;
  MAPIUID serviceUid{};
  MAPIUID providerUid{};
  WideString providerDllName;
  SessionCorePtr session;  // null for the support object of a service configuration
};
HRESULT CreateSupport(const SupportContext& context, LPMAPISUP* out);

// ---- Service administration ------------------------------------------------------------

HRESULT CreateServiceAdmin(const WideString& profile, LPSERVICEADMIN* out);
// The service sections of a profile, in the order they were created (with their values).
std::vector<MAPIUID> ProfileServices(const WideString& profile);
std::vector<std::pair<MAPIUID, PropertyBag>> ProfileServiceSections(const WideString& profile);
// Whether the section is one of the profile's services, looked up by itself.
bool IsProfileService(const WideString& profile, const MAPIUID& uid);
// The provider sections of a service (its PR_STORE_PROVIDERS).
std::vector<MAPIUID> ServiceProviders(const WideString& profile, const MAPIUID& service);
// Text values of a section.
WideString SectionText(const WideString& profile, const MAPIUID& section, ULONG wideTag);
std::vector<BYTE> SectionBinary(const WideString& profile, const MAPIUID& section, ULONG tag);
ULONG SectionNumber(const WideString& profile, const MAPIUID& section, ULONG tag);
// The same from values read already; 0 for a number missing or of another type.
WideString BagText(const PropertyBag& bag, ULONG wideTag);
ULONG BagNumber(const PropertyBag& bag, ULONG tag);
// Writes a new profile's instance section (PR_SEARCH_KEY, PR_PROFILE_NAME).
HRESULT WriteProfileInstance(const WideString& profile);
// A fresh UID.
MAPIUID NewRandomUid();

// ---- Registry --------------------------------------------------------------------------

// An open registry key, closed with the holder.
struct Key {
  HKEY handle = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle != nullptr) RegCloseKey(handle);
  }
};
// A REG_SZ value; a Win32 code.
DWORD SetText(HKEY key, LPCWSTR name, const std::u16string& text);
// A REG_SZ value of at most 260 characters; "" when missing or longer.
WideString GetText(HKEY key, LPCWSTR name);

// ---- Entry identifiers -----------------------------------------------------------------

constexpr size_t kEntryIdFlagsSize = 4;
constexpr size_t kProviderUidOffset = 4;
constexpr size_t kEntryIdHeaderSize = kProviderUidOffset + sizeof(MAPIUID);

// The provider UID of an identifier, or false when it is too short to hold one.
bool ProviderUidOf(ULONG cb, const ENTRYID* entryId, MAPIUID* uid);

struct UnwrappedStoreId {
  std::string dllName;
  const BYTE* providerPart = nullptr;
  ULONG providerPartSize = 0;
};
// false when the identifier is not a wrapped store identifier of sound layout.
bool UnwrapStoreEntryId(ULONG cb, const ENTRYID* entryId, UnwrappedStoreId* unwrapped);
HRESULT WrapStoreId(const std::string& dllName, ULONG cb, const ENTRYID* entryId, ULONG* cbOut, LPENTRYID* out);

HRESULT CreateOneOffEntryId(LPCVOID name, LPCVOID addressType, LPCVOID address, ULONG flags, ULONG* cb,
                            LPENTRYID* entryId);
// IMailUser over a one-off identifier; MAPI_E_INVALID_ENTRYID for a malformed one.
HRESULT OpenOneOffMailUser(ULONG cb, const ENTRYID* entryId, ULONG* objType, LPUNKNOWN* out);

// The values every mail user the runtime opens answers: name, address type and address,
// the identifier (also as record key), object and display type, and the search key.
void SetMailUserValues(PropertyBag* bag, const WideString& name, const WideString& addressType,
                       const WideString& address, ULONG cb, const ENTRYID* entryId);
void SetBagText(PropertyBag* bag, ULONG tag, const WideString& text);
// A read-only IMailUser over the values.
HRESULT NewReadOnlyMailUser(PropertyBag bag, ULONG* objType, LPUNKNOWN* out);

// Whether the identifier is one of the directory's (its provider UID).
bool IsDirectoryEntryId(ULONG cb, const ENTRYID* entryId);
// IMailUser of the directory's user the identifier names: MAPI_E_INVALID_ENTRYID for a
// malformed identifier, MAPI_E_NOT_FOUND for a name the directory does not hold.
HRESULT OpenDirectoryMailUser(ULONG cb, const ENTRYID* entryId, ULONG* objType, LPUNKNOWN* out);

// ---- Notifications ---------------------------------------------------------------------

namespace notify {
HRESULT Subscribe(const NOTIFKEY* key, ULONG eventMask, ULONG flags, LPMAPIADVISESINK sink, ULONG* connection);
HRESULT Unsubscribe(ULONG connection);
// The last MAPIUninitialize ended the idle engine, and with it the delivery routine.
void IdleEngineStopped();
HRESULT Notify(const NOTIFKEY* key, ULONG count, const NOTIFICATION* notifications, ULONG* flags);
// A copy of the notifications in one MAPI block.
HRESULT CopyNotifications(ULONG count, const NOTIFICATION* notifications, LPNOTIFICATION* copy);
}  // namespace notify

// ---- Copies between stores -------------------------------------------------------------

HRESULT CopyMessagesBetween(LPMAPIFOLDER source, LPENTRYLIST messages, LPMAPIFOLDER target,
                            LPMAPIPROGRESS progress, ULONG flags);
HRESULT CopyFolderBetween(LPMAPIFOLDER source, ULONG cbEntryId, LPENTRYID entryId, LPMAPIFOLDER target,
                          LPCWSTR newName, LPMAPIPROGRESS progress, ULONG flags);

// ---- Tables ----------------------------------------------------------------------------

// Rows under construction: values whose strings and binaries point into the row's storage.
class RowBuilder {
 public:
  void Text(ULONG wideTag, const WideString& text);  // the _W and the _A value
  void Binary(ULONG tag, const void* bytes, size_t size);
  void Number(ULONG tag, ULONG number);
  void Boolean(ULONG tag, bool value);
  void Value(const SPropValue& value);  // copied
  std::vector<SPropValue> Take() { return std::move(values_); }
  // Keeps the storage of every value built so far alive in the builder's owner.
  std::vector<MapiPtr<SPropValue>> TakeStorage() { return std::move(storage_); }

 private:
  std::vector<SPropValue> values_;
  std::vector<MapiPtr<SPropValue>> storage_;
};

// A snapshot table of the rows (every row must hold the index column).
HRESULT MakeSnapshotTable(ULONG indexTag, const std::vector<ULONG>& columns, std::vector<RowBuilder>& rows,
                          LPMAPITABLE* table);

// ---- Errors ----------------------------------------------------------------------------

// A MAPIERROR in one MAPI block with the text and component "MAPI".
HRESULT MakeMapiError(HRESULT error, const WideString& text, ULONG flags, LPMAPIERROR* out);

}  // namespace vn::mapirt
