// IMsgServiceAdmin and IProviderAdmin over a profile: the services of the profile and
// their providers, created from the service table, configured and deleted through the
// service's ServiceEntry with MAPI's contexts. A failed creation or configuration puts the
// service's sections back as they were.
#include "mapi/runtime/runtime_internal.h"
#include "mapi/runtime/runtime_entry_plan.h"
#include "platform/win32/registry/registry_read_batch.h"

#include <cstring>

namespace vn::mapirt {

namespace {

// S_OK unless a test made the call fail.
using vnp::testing::ServiceAdminCall;

// Lets the public methods below return a planned result before they read or change the profile.
HRESULT PlannedFailure(ServiceAdminCall call) { return entry_plan::ServiceAdminCallResult(call); }

// One more than the highest ordinal in any section of the profile, services and providers alike.
// Gaps left by deleted services below the highest are not filled: with 1, 2 and 5 in use the next
// is 6.
ULONG NextOrdinal(const WideString& profile) {
  ULONG highest = 0;
  for (const auto& section : profile_store::LoadSections(profile))
    highest = std::max(highest, BagNumber(section.second, PR_PROVIDER_ORDINAL));
  return highest + 1;
}

// Code units below 0x100 keep their value as one byte, and others become '?'. U+00E9 gives byte
// 0xE9, U+0141 gives '?', and a character stored as a surrogate pair gives two of them.
std::string NarrowToLatin1(const WideString& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return narrow;
}

HRESULT WriteText(const WideString& profile, const MAPIUID& section, ULONG tag, const WideString& text) {
  SPropValue value{};
  value.ulPropTag = tag;
  // Declared outside the branch because value points into its buffer until Write returns.
  std::string narrow;
  if (PROP_TYPE(tag) == PT_STRING8) {
    narrow = NarrowToLatin1(text);
    value.Value.lpszA = const_cast<LPSTR>(narrow.c_str());
  } else {
    value.Value.lpszW = const_cast<LPWSTR>(text.c_str());
  }
  return profile_store::Write(profile, section, value);
}

// The value only borrows the bytes, so they must stay alive for the call; Write takes the value as
// const, which is why the const_cast is acceptable.
HRESULT WriteBinary(const WideString& profile, const MAPIUID& section, ULONG tag, const void* bytes, size_t size) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.bin.cb = static_cast<ULONG>(size);
  value.Value.bin.lpb = static_cast<LPBYTE>(const_cast<void*>(bytes));
  return profile_store::Write(profile, section, value);
}

HRESULT WriteNumber(const WideString& profile, const MAPIUID& section, ULONG tag, ULONG number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.ul = number;
  return profile_store::Write(profile, section, value);
}

// The sections of a new service and its providers, written from the service table.
HRESULT WriteServiceSections(const WideString& profile, const ServiceDefinition& definition,
                             const WideString& displayName, const MAPIUID& service,
                             const std::vector<MAPIUID>& providers) {
  HRESULT hr = S_OK;
  // Read before any section is written. The service takes this ordinal and its providers the
  // following ones in definition order: with 4 as the highest so far, the service gets 5 and two
  // providers get 6 and 7.
  ULONG ordinal = NextOrdinal(profile);
  std::vector<BYTE> providerList;
  // The UIDs are laid end to end, 16 bytes each, so two providers make a 32-byte value. Their
  // order here is the order of the definition.
  for (const MAPIUID& uid : providers) providerList.insert(providerList.end(), uid.ab, uid.ab + sizeof uid.ab);
  // Keeps the first failure and ignores later results. The argument is evaluated before the call,
  // so the remaining writes are still tried after a failure; the caller must put the sections back
  // when the result is a failure.
  const auto step = [&hr](HRESULT result) {
    if (SUCCEEDED(hr)) hr = result;
  };
  step(WriteText(profile, service, PR_SERVICE_NAME_W, definition.name));
  step(WriteText(profile, service, PR_DISPLAY_NAME_W, displayName));
  step(WriteText(profile, service, PR_SERVICE_DLL_NAME_A, definition.dllName));
  // The entry name is held as narrow text and widened only because WriteText takes a WideString.
  step(WriteText(profile, service, PR_SERVICE_ENTRY_NAME, WideString(definition.entryName.begin(),
                                                                     definition.entryName.end())));
  step(WriteBinary(profile, service, PR_SERVICE_UID, service.ab, sizeof service.ab));
  step(WriteNumber(profile, service, PR_RESOURCE_FLAGS, definition.resourceFlags));
  step(WriteBinary(profile, service, PR_STORE_PROVIDERS, providerList.data(), providerList.size()));
  step(WriteNumber(profile, service, PR_PROVIDER_ORDINAL, ordinal++));
  for (size_t i = 0; i < providers.size(); ++i) {
    // UIDs and definitions are paired by index, so the caller must pass exactly one UID for each
    // provider in the definition.
    const ProviderDefinition& provider = definition.providers[i];
    const MAPIUID& uid = providers[i];
    step(WriteBinary(profile, uid, PR_PROVIDER_UID, uid.ab, sizeof uid.ab));
    step(WriteBinary(profile, uid, PR_SERVICE_UID, service.ab, sizeof service.ab));
    step(WriteText(profile, uid, PR_SERVICE_NAME_W, definition.name));
    step(WriteText(profile, uid, PR_PROVIDER_DISPLAY_W, provider.displayName));
    step(WriteText(profile, uid, PR_DISPLAY_NAME_W, provider.displayName));
    step(WriteText(profile, uid, PR_PROVIDER_DLL_NAME_A, provider.dllName));
    step(WriteNumber(profile, uid, PR_RESOURCE_TYPE, provider.resourceType));
    step(WriteNumber(profile, uid, PR_RESOURCE_FLAGS, provider.resourceFlags));
    step(WriteNumber(profile, uid, PR_PROVIDER_ORDINAL, ordinal++));
    // Written only when the definition holds a whole UID; any other size, including empty, leaves
    // the property out of the section.
    if (provider.mdbProvider.size() == sizeof(MAPIUID))
      step(WriteBinary(profile, uid, PR_MDB_PROVIDER, provider.mdbProvider.data(), provider.mdbProvider.size()));
  }
  return hr;
}

bool HasService(const WideString& profile, const MAPIUID& service) { return IsProfileService(profile, service); }

// Bound for life to one service of one profile. It keeps only the profile name and the service
// UID, so its table is built from the profile each time it is asked for. Providers come and go
// with their service through ServiceAdmin, hence the unsupported create and delete.
class ProviderAdmin final : public IProviderAdmin, public RefCounted {
 public:
  ProviderAdmin(WideString profile, const MAPIUID& service) : profile_(std::move(profile)), service_(service) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return AnswerInterface(static_cast<IProviderAdmin*>(this), riid, {IID_IProviderAdmin}, object);
  }
  VN_MAPIRT_REFCOUNT

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override { return NoExtendedError(error); }
  HRESULT STDMETHODCALLTYPE GetProviderTable(ULONG, LPMAPITABLE* table) override {
    return ProviderTable(profile_, {service_}, table);
  }
  HRESULT STDMETHODCALLTYPE CreateProvider(LPTSTR, ULONG, LPSPropValue, ULONG_PTR, ULONG, MAPIUID*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE DeleteProvider(LPMAPIUID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID uid, LPCIID, ULONG flags, LPPROFSECT* section) override {
    if (uid == nullptr || section == nullptr) return MAPI_E_INVALID_PARAMETER;
    // The qualified name is required: inside the class the plain name finds this method instead of
    // the runtime's function. The UID is passed on without checking that it belongs to this
    // service.
    return vn::mapirt::OpenProfileSection(profile_, *uid, flags, section);
  }

  // Rows of the providers of the services, in order.
  static HRESULT ProviderTable(const WideString& profile, const std::vector<MAPIUID>& services, LPMAPITABLE* table) {
    std::vector<RowBuilder> rows;
    // Six values of each provider's section: one registry snapshot for all of them.
    vnp::RegistryReadBatch reads;
    // Rows follow the order of the given services and, within each, the order ServiceProviders
    // returns. A service without providers adds no row, and an empty list of services gives an
    // empty table.
    for (const MAPIUID& service : services) {
      for (const MAPIUID& provider : ServiceProviders(profile, service)) {
        RowBuilder row;
        // The provider's own UID serves as the row key, so a row can be found again in a table
        // built later.
        row.Binary(PR_INSTANCE_KEY, provider.ab, sizeof provider.ab);
        row.Binary(PR_PROVIDER_UID, provider.ab, sizeof provider.ab);
        row.Binary(PR_SERVICE_UID, service.ab, sizeof service.ab);
        row.Text(PR_PROVIDER_DISPLAY_W, SectionText(profile, provider, PR_PROVIDER_DISPLAY_W));
        row.Text(PR_DISPLAY_NAME_W, SectionText(profile, provider, PR_DISPLAY_NAME_W));
        row.Text(PR_PROVIDER_DLL_NAME_W, SectionText(profile, provider, PR_PROVIDER_DLL_NAME_W));
        row.Text(PR_SERVICE_NAME_W, SectionText(profile, provider, PR_SERVICE_NAME_W));
        row.Number(PR_RESOURCE_TYPE, SectionNumber(profile, provider, PR_RESOURCE_TYPE));
        row.Number(PR_RESOURCE_FLAGS, SectionNumber(profile, provider, PR_RESOURCE_FLAGS));
        rows.push_back(std::move(row));
      }
    }
    return MakeSnapshotTable(PR_INSTANCE_KEY,
                             {PR_INSTANCE_KEY, PR_PROVIDER_UID, PR_SERVICE_UID, PR_PROVIDER_DISPLAY_W,
                              PR_DISPLAY_NAME_W, PR_PROVIDER_DLL_NAME_W, PR_RESOURCE_TYPE, PR_RESOURCE_FLAGS},
                             rows, table);
  }

 private:
  const WideString profile_;
  const MAPIUID service_;
};

// Administers the services of one profile. Creating, configuring and deleting share one path: find
// the definition by service name, load its library, then call the service's entry through
// CallServiceEntry, which also remembers the extended error for GetLastError. Creation and
// configuration take a snapshot before the first change and restore it on failure; deletion does
// not, since it goes through whatever the entry answers.
class ServiceAdmin final : public IMsgServiceAdmin, public RefCounted {
 public:
  explicit ServiceAdmin(WideString profile) : profile_(std::move(profile)) {}
  ~ServiceAdmin() override { MAPIFreeBuffer(lastError_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return AnswerInterface(static_cast<IMsgServiceAdmin*>(this), riid, {IID_IMsgServiceAdmin}, object);
  }
  VN_MAPIRT_REFCOUNT

  // The extended error a service entry gave with its last failure.
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG flags, LPMAPIERROR* error) override {
    if (error == nullptr) return MAPI_E_INVALID_PARAMETER;
    *error = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // The remembered error answers only for the result it came with. Asking about another HRESULT,
    // or after a later entry call that left no error, gives S_OK and a null pointer.
    if (lastError_ == nullptr || hResult != lastResult_) return S_OK;
    WideString text;
    // The text comes from the widened copy, because lpszError itself may be narrow, depending on
    // the flags of the call that produced it.
    if (lastError_->lpszError != nullptr) text = lastErrorText_;
    return MakeMapiError(hResult, text, flags, error);
  }

  HRESULT STDMETHODCALLTYPE GetMsgServiceTable(ULONG, LPMAPITABLE* table) override {
    // The output is cleared here as well, so a planned failure does not leave the caller with an
    // old table pointer.
    if (const HRESULT planned = PlannedFailure(ServiceAdminCall::kGetMsgServiceTable); FAILED(planned)) {
      if (table != nullptr) *table = nullptr;
      return planned;
    }
    // Read once, so that the rows and the column list below agree on which name property, narrow
    // or wide, the table carries.
    const bool narrowNames = entry_plan::ServiceTableNarrowNamesOnly();
    std::vector<RowBuilder> rows;
    for (const auto& [service, bag] : ProfileServiceSections(profile_)) {
      RowBuilder row;
      row.Binary(PR_INSTANCE_KEY, service.ab, sizeof service.ab);
      row.Binary(PR_SERVICE_UID, service.ab, sizeof service.ab);
      if (narrowNames) {
        const std::string name = NarrowToLatin1(BagText(bag, PR_SERVICE_NAME_W));
        SPropValue value{};
        value.ulPropTag = PR_SERVICE_NAME_A;
        value.Value.lpszA = const_cast<LPSTR>(name.c_str());
        row.Value(value);
      } else {
        row.Text(PR_SERVICE_NAME_W, BagText(bag, PR_SERVICE_NAME_W));
      }
      row.Text(PR_DISPLAY_NAME_W, BagText(bag, PR_DISPLAY_NAME_W));
      row.Text(PR_SERVICE_DLL_NAME_W, BagText(bag, PR_SERVICE_DLL_NAME_W));
      row.Number(PR_RESOURCE_FLAGS, BagNumber(bag, PR_RESOURCE_FLAGS));
      rows.push_back(std::move(row));
    }
    return MakeSnapshotTable(PR_INSTANCE_KEY,
                             {PR_INSTANCE_KEY, PR_SERVICE_UID, narrowNames ? PR_SERVICE_NAME_A : PR_SERVICE_NAME_W,
                              PR_DISPLAY_NAME_W, PR_SERVICE_DLL_NAME_W, PR_RESOURCE_FLAGS},
                             rows, table);
  }

  HRESULT STDMETHODCALLTYPE CreateMsgService(LPTSTR serviceName, LPTSTR displayName, ULONG_PTR ui,
                                             ULONG flags) override {
    if (serviceName == nullptr) return MAPI_E_INVALID_PARAMETER;
    // Refused before anything is read or written. MSG_SERVICE_UI_READ_ONLY is accepted by
    // ConfigureMsgService but not here.
    if (flags & ~(SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED | MAPI_UNICODE)) return MAPI_E_UNKNOWN_FLAGS;
    if (const HRESULT planned = PlannedFailure(ServiceAdminCall::kCreateMsgService); FAILED(planned)) return planned;
    ServiceDefinition definition;
    HRESULT hr = ReadServiceDefinition(serviceName, &definition);
    if (FAILED(hr)) return hr;
    LibraryPtr library;
    // The library is loaded before the profile is touched, so a service whose library or entry
    // cannot be found leaves no sections behind and needs no restore.
    if (FAILED(hr = LoadServiceLibrary(definition.dllName, definition.entryName, &library))) return hr;
    const MAPIUID service = NewRandomUid();
    std::vector<MAPIUID> providers;
    // One new UID per provider, in definition order, as WriteServiceSections expects.
    for (size_t i = 0; i < definition.providers.size(); ++i) providers.push_back(NewRandomUid());
    std::vector<MAPIUID> sections = providers;
    sections.push_back(service);
    // The UIDs are new, so the snapshot is expected to record these sections as absent, and
    // restoring it takes away whatever was written to them.
    const profile_store::Snapshot before = profile_store::Take(profile_, sections);
    // Must be asked before the sections are written; afterwards the new service would find itself
    // and never count as the first.
    const bool firstOfItsName = ServicesNamed(definition.name).empty();
    // The sections must be in the profile before the entry is called, because CallServiceEntry
    // looks up the service's providers there. A null or empty display name falls back to the one
    // in the definition.
    hr = WriteServiceSections(profile_, definition,
                              displayName != nullptr && *displayName != 0 ? WideString(displayName)
                                                                           : definition.displayName,
                              service, providers);
    // Install is sent only for the first service of this name in the profile, and before create.
    // If it fails, create is not sent. MAPI_E_UNCONFIGURED is forgiven only for create, so from
    // install it undoes the whole creation.
    if (SUCCEEDED(hr) && firstOfItsName)
      hr = CallServiceEntry(*library, service, ui, flags, MSG_SERVICE_INSTALL, 0, nullptr);
    if (SUCCEEDED(hr)) {
      hr = CallServiceEntry(*library, service, ui, flags, MSG_SERVICE_CREATE, 0, nullptr);
      // A new service usually needs its configuration still: it stays, to be configured.
      if (hr == MAPI_E_UNCONFIGURED) hr = S_OK;
    }
    if (FAILED(hr)) profile_store::Restore(before);
    return hr;
  }

  HRESULT STDMETHODCALLTYPE DeleteMsgService(LPMAPIUID uid) override {
    if (uid == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (const HRESULT planned = PlannedFailure(ServiceAdminCall::kDeleteMsgService); FAILED(planned)) return planned;
    if (!HasService(profile_, *uid)) return MAPI_E_NOT_FOUND;
    // Fetched while the section still exists: the name leads to the definition and is needed again
    // to count services of the same name.
    const WideString name = SectionText(profile_, *uid, PR_SERVICE_NAME_W);
    ServiceDefinition definition;
    LibraryPtr library;
    // The service goes whatever its entry answers; a missing library only skips the calls.
    if (SUCCEEDED(ReadServiceDefinition(name, &definition)) &&
        SUCCEEDED(LoadServiceLibrary(definition.dllName, definition.entryName, &library))) {
      CallServiceEntry(*library, *uid, 0, 0, MSG_SERVICE_DELETE, 0, nullptr);
      // The section is still in the profile at this point, so the service counts itself: 1 means
      // it is the last of its name, and 2 means another remains and uninstall is not sent. Moving
      // the removal above this line would break the count.
      if (ServicesNamed(name).size() == 1) CallServiceEntry(*library, *uid, 0, 0, MSG_SERVICE_UNINSTALL, 0, nullptr);
    }
    // The provider list is looked up through the service, so the provider sections go first and
    // the service's own section last. Only the result of that last removal is returned.
    for (const MAPIUID& provider : ServiceProviders(profile_, *uid)) profile_store::RemoveSection(profile_, provider);
    return profile_store::RemoveSection(profile_, *uid);
  }

  HRESULT STDMETHODCALLTYPE CopyMsgService(LPMAPIUID, LPTSTR, LPCIID, LPCIID, LPVOID, ULONG_PTR, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE RenameMsgService(LPMAPIUID, ULONG, LPTSTR) override { return MAPI_E_NO_SUPPORT; }

  HRESULT STDMETHODCALLTYPE ConfigureMsgService(LPMAPIUID uid, ULONG_PTR ui, ULONG flags, ULONG count,
                                                LPSPropValue values) override {
    // A null array is accepted only with a count of 0, which asks the entry to configure without
    // given values.
    if (uid == nullptr || (count != 0 && values == nullptr)) return MAPI_E_INVALID_PARAMETER;
    if (flags & ~(SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED | MSG_SERVICE_UI_READ_ONLY | MAPI_UNICODE))
      return MAPI_E_UNKNOWN_FLAGS;
    if (const HRESULT planned = PlannedFailure(ServiceAdminCall::kConfigureMsgService); FAILED(planned)) return planned;
    if (!HasService(profile_, *uid)) return MAPI_E_NOT_FOUND;
    ServiceDefinition definition;
    HRESULT hr = ReadServiceDefinition(SectionText(profile_, *uid, PR_SERVICE_NAME_W), &definition);
    if (FAILED(hr)) return hr;
    LibraryPtr library;
    if (FAILED(hr = LoadServiceLibrary(definition.dllName, definition.entryName, &library))) return hr;
    std::vector<MAPIUID> sections = ServiceProviders(profile_, *uid);
    sections.push_back(*uid);
    // Adds the profile's shared instance section to the service's own, so that changes the entry
    // makes there are undone too. Restore covers just the sections listed here; a change the entry
    // makes to any other section stays after a failure.
    sections.push_back(MUID_PROFILE_INSTANCE);
    const profile_store::Snapshot before = profile_store::Take(profile_, sections);
    // Unlike creation, configuration treats MAPI_E_UNCONFIGURED as a failure, so the sections are
    // put back and the caller sees that code.
    hr = CallServiceEntry(*library, *uid, ui, flags, MSG_SERVICE_CONFIGURE, count, values);
    if (FAILED(hr)) profile_store::Restore(before);
    return hr;
  }

  HRESULT STDMETHODCALLTYPE OpenProfileSection(LPMAPIUID uid, LPCIID, ULONG flags, LPPROFSECT* section) override {
    if (uid == nullptr || section == nullptr) return MAPI_E_INVALID_PARAMETER;
    return vn::mapirt::OpenProfileSection(profile_, *uid, flags, section);
  }
  HRESULT STDMETHODCALLTYPE MsgServiceTransportOrder(ULONG, LPMAPIUID, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE AdminProviders(LPMAPIUID uid, ULONG, LPPROVIDERADMIN* admin) override {
    if (uid == nullptr || admin == nullptr) return MAPI_E_INVALID_PARAMETER;
    *admin = nullptr;
    if (const HRESULT planned = PlannedFailure(ServiceAdminCall::kAdminProviders); FAILED(planned)) return planned;
    // Checked here because ProviderAdmin's constructor cannot report an unknown service.
    if (!HasService(profile_, *uid)) return MAPI_E_NOT_FOUND;
    *admin = new ProviderAdmin(profile_, *uid);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPrimaryIdentity(LPMAPIUID, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetProviderTable(ULONG, LPMAPITABLE* table) override {
    // Shares the row building with ProviderAdmin, but covers all services of the profile instead
    // of one.
    return ProviderAdmin::ProviderTable(profile_, ProfileServices(profile_), table);
  }

 private:
  static HRESULT LoadServiceLibrary(const WideString& dllName, const std::string& entryName, LibraryPtr* library) {
    HRESULT hr = LoadProviderLibrary(dllName, entryName, library);
    // A library may load without offering a service entry. That counts as not found, and the
    // library is let go, so after success callers can call serviceEntry without testing it.
    if (SUCCEEDED(hr) && (*library)->serviceEntry == nullptr) {
      library->reset();
      hr = MAPI_E_NOT_FOUND;
    }
    return hr;
  }

  // Compares names exactly, including case. Callers use only how many there are: none before a
  // creation means install, one during a deletion means uninstall.
  std::vector<MAPIUID> ServicesNamed(const WideString& name) const {
    std::vector<MAPIUID> found;
    for (const auto& [uid, bag] : ProfileServiceSections(profile_))
      if (BagText(bag, PR_SERVICE_NAME_W) == name) found.push_back(uid);
    return found;
  }

  // ServiceEntry with a configuration support object of the service's first provider.
  HRESULT CallServiceEntry(const ProviderLibrary& library, const MAPIUID& service, ULONG_PTR ui, ULONG flags,
                           ULONG context, ULONG count, LPSPropValue values) {
    const std::vector<MAPIUID> providers = ServiceProviders(profile_, service);
    SupportContext supportContext;
    supportContext.profile = profile_;
    supportContext.serviceUid = service;
    // A service without providers stands in with its own UID, so the support object has a UID in
    // either case.
    supportContext.providerUid = providers.empty() ? service : providers.front();
    LPMAPISUP support = nullptr;
    HRESULT hr = CreateSupport(supportContext, &support);
    // The entry was not reached, so the error remembered from an earlier call is left as it is.
    if (FAILED(hr)) return hr;
    LPPROVIDERADMIN providerAdmin = new ProviderAdmin(profile_, service);
    LPMALLOC malloc = nullptr;
    CoGetMalloc(MEMCTX_TASK, &malloc);
    LPMAPIERROR error = nullptr;
    // Runs without lock_ held, so an entry that shows a dialog or calls back into this object does
    // not block GetLastError.
    hr = library.serviceEntry(library.module, malloc, support, ui, flags, context, count, values, providerAdmin,
                              &error);
    // These drop only the references taken for this call; an entry that wants to keep an object
    // must have added its own.
    if (malloc != nullptr) malloc->Release();
    providerAdmin->Release();
    support->Release();
    // Done after successful calls too, so an old error does not outlive the next call. Ownership
    // of the error block passes to this object.
    RememberError(hr, error, flags);
    return hr;
  }

  void RememberError(HRESULT hr, LPMAPIERROR error, ULONG flags) {
    std::lock_guard<std::mutex> guard(lock_);
    // Frees the previous block before the pointer is replaced; the destructor frees the last one.
    MAPIFreeBuffer(lastError_);
    lastError_ = error;
    lastResult_ = hr;
    lastErrorText_.clear();
    if (error == nullptr || error->lpszError == nullptr) return;
    if (flags & MAPI_UNICODE) {
      lastErrorText_ = error->lpszError;
    } else {
      // Without MAPI_UNICODE the text is really narrow, whatever the pointer's type says. The cast
      // to unsigned char stops sign extension where char is signed: byte 0xE9 becomes U+00E9
      // rather than U+FFE9.
      for (const char* c = reinterpret_cast<const char*>(error->lpszError); *c != 0; ++c)
        lastErrorText_.push_back(static_cast<unsigned char>(*c));
    }
  }

  const WideString profile_;
  // Guards the three members below, which change together. profile_ is const and needs no lock.
  std::mutex lock_;
  LPMAPIERROR lastError_ = nullptr;
  HRESULT lastResult_ = S_OK;
  WideString lastErrorText_;
};

}  // namespace

HRESULT CreateServiceAdmin(const WideString& profile, LPSERVICEADMIN* out) {
  if (out == nullptr) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // Checked once, at creation. A profile removed later is not noticed here, so the methods of an
  // existing object then work on a profile that is gone.
  if (!profile_store::Exists(profile)) return MAPI_E_NOT_FOUND;
  *out = new ServiceAdmin(profile);
  return S_OK;
}

}  // namespace vn::mapirt
