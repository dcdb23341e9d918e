/*
 * Handles MAPI's service calls by context: installing and uninstalling are only acknowledged,
 * deleting removes the service, and creating or configuring go through a longer path. That path
 * reads the configuration from the profile, applies the passed properties, checks the result and
 * opens the store once, so that the store's identity can be written back to the profile. Ownership
 * of the configuration moves to the store midway, and HeldConfig tracks who must free it. Results
 * are left in the settings key through Finish, apart from the return for a service that would need
 * a dialog.
 */
#include "provider/service_entry.h"

#include <cstring>
#include <memory>

#include "provider/exported_functions.h"
#include "provider/monitored_urls.h"
#include "store/service_config.h"
#include "provider/service_map_records.h"
#include "provider/service_removal.h"
#include "state/service_settings.h"
#include "provider/service_store_opening.h"
#include "store/session_profile.h"
#include "provider/store_folder_cleanup.h"
#include "support/core_link.h"
#include "support/data_folders.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "support/wide_strings.h"
#include "vnclient/server.h"

namespace {

void WriteSetting(const WCHAR* name, DWORD value) {
  VNClientRegistryKey settings(kServiceSettingsSection);
  settings.SetDword(name, value);
}

// Writes the call's result for the add-in and answers it.
HRESULT Finish(HRESULT result) {
  WriteSetting(kServiceStatusValue, static_cast<DWORD>(result));
  return result;
}

// How the check of a configuration came out.
enum class CheckOutcome { kConfigured, kUnconfigured, kFailed };

// Only exactly S_OK counts as configured; another success code such as S_FALSE falls through to
// kFailed.
CheckOutcome OutcomeOf(HRESULT check) {
  if (check == S_OK) return CheckOutcome::kConfigured;
  if (check == kConfigIdentityMissing || check == MAPI_E_UNCONFIGURED) return CheckOutcome::kUnconfigured;
  return CheckOutcome::kFailed;
}

// The configuration until a store takes it over.
class HeldConfig {
 public:
  explicit HeldConfig(ServiceConfig* config) : config_(config) {}
  ~HeldConfig() {
    if (owned_) delete config_;
  }
  HeldConfig(const HeldConfig&) = delete;
  HeldConfig& operator=(const HeldConfig&) = delete;
  ServiceConfig* get() const { return config_; }
  bool owned() const { return owned_; }
  // Gives up the duty to delete but keeps the pointer, so get() still works while the store lives.
  // After the store is gone the pointer must not be used; owned() tells the caller.
  void HandOver() { owned_ = false; }
  void Free() {
    if (owned_) delete config_;
    owned_ = false;
    config_ = nullptr;
  }

 private:
  ServiceConfig* config_;
  bool owned_ = true;
};

struct EntryCall {
  HINSTANCE instance;
  IMalloc* malloc;
  IMAPISupport* support;
  ULONG flags;
  ULONG context;
  IProviderAdmin* providerAdmin;
  MAPIERROR** error;
};

// Opens the store once, writes its identity into the profile and records it. The result
// of the opening; the configuration is the store's from its creation on.
HRESULT OpenAndRecordStore(const EntryCall& call, SessionProfile& profile, HeldConfig& config, ULONG storeFlags) {
  ServiceStoreRequest request;
  request.instance = call.instance;
  request.allocator = call.malloc;
  request.support = call.support;
  request.storeFlags = storeFlags;
  ServiceStoreHandle* opened = nullptr;
  bool configTaken = false;
  ServiceStoreStep failedStep = ServiceStoreStep::kProviderInit;
  HRESULT hr = CurrentServiceStoreOpener()(request, config.get(), &opened, &configTaken, &failedStep);
  // Must come before the failure return. A failed store that took the configuration frees it, and
  // HeldConfig would otherwise delete it a second time.
  if (configTaken) config.HandOver();
  const bool unicode = (call.flags & MAPI_UNICODE) != 0;
  if (FAILED(hr) || !opened) {
    // Success without a handle is turned into a failure, so callers never take it for an opened
    // store.
    if (SUCCEEDED(hr)) hr = E_OUTOFMEMORY;
    if (failedStep == ServiceStoreStep::kProviderInit && call.error)
      MakeMapiError(call.support, hr, kErrorStepProviderInit, kErrorComponent, call.error, unicode);
    // A store that took the configuration and failed has freed it with itself.
    delete opened;
    return hr;
  }
  std::unique_ptr<ServiceStoreHandle> store(opened);
  // Without dialogs only when neither the caller nor the add-in allows them.
  const bool noDialog = !(storeFlags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED)) &&
                        !vncms::TestServiceFlag(kServiceCreating);
  hr = store->Logon(&profile, call.context, noDialog ? MDB_NO_DIALOG : 0);
  if (SUCCEEDED(hr)) {
    // Each step runs only if the one before succeeded, so the monitored URL, address book query
    // and store key are recorded only for a store whose identity has reached the profile.
    hr = config.get()->FillServiceProps(store->GetDescriptor());
    if (SUCCEEDED(hr)) hr = profile.WriteServiceSection(call.providerAdmin, config.get());
    if (SUCCEEDED(hr)) {
      UpdateMonitoredUrl(config.get(), call.providerAdmin, true);
      UpdateAddressBookQuery(config.get(), call.providerAdmin, true);
      RecordStoreKey(config.get(), call.providerAdmin, store->GetDescriptor());
    }
  }
  store->ReleaseSession();
  // Needs the configuration, so it has to run before the store is reset. It records failures of
  // the logon or the profile write as well.
  WriteConfigResult(call.providerAdmin, config.get(), call.context, hr);
  store.reset();  // the store frees the configuration
  if (FAILED(hr) && call.error)
    MakeMapiError(call.support, hr, kErrorStepStoreInit, kErrorComponent, call.error, unicode);
  return hr;
}

}  // namespace

// Builds one block holding the record, the error text and the component text, so a single free
// releases it all. For "MSProviderInit" and "CONFIG" the wide texts take 30 and 14 bytes with
// their terminators, putting the component 30 bytes past the record; in plain ANSI they take 15
// and 7.
HRESULT MakeMapiError(IMAPISupport* support, HRESULT lowLevelError, const WCHAR* errorText,
                      const WCHAR* componentText, MAPIERROR** error, bool unicode) {
  if (!error) return E_INVALIDARG;
  *error = nullptr;
  // The default serves when there is no support object to supply its own allocator.
  LPALLOCATEBUFFER allocate = MAPIAllocateBuffer;
  if (support) support->GetMemAllocRoutines(&allocate, nullptr, nullptr);
  WString errorString, componentString;
  if (!errorString.Assign(errorText) || !componentString.Assign(componentText)) return E_OUTOFMEMORY;
  const size_t errorBytes = unicode ? (wcslen(errorText) + 1) * sizeof(WCHAR) : std::strlen(errorString.GetAnsi()) + 1;
  const size_t componentBytes =
      unicode ? (wcslen(componentText) + 1) * sizeof(WCHAR) : std::strlen(componentString.GetAnsi()) + 1;
  void* block = nullptr;
  if (FAILED(allocate(static_cast<ULONG>(sizeof(MAPIERROR) + errorBytes + componentBytes), &block)) || !block)
    return E_OUTOFMEMORY;
  auto* record = static_cast<MAPIERROR*>(block);
  BYTE* texts = static_cast<BYTE*>(block) + sizeof(MAPIERROR);
  std::memcpy(texts, unicode ? static_cast<const void*>(errorText) : errorString.GetAnsi(), errorBytes);
  std::memcpy(texts + errorBytes, unicode ? static_cast<const void*>(componentText) : componentString.GetAnsi(),
              componentBytes);
  // 8-bit texts travel in the same fields; the caller reads them by the flag it passed.
  record->ulVersion = MAPI_ERROR_VERSION;
  record->lpszError = reinterpret_cast<LPWSTR>(texts);
  record->lpszComponent = reinterpret_cast<LPWSTR>(texts + errorBytes);
  record->ulLowLevelError = static_cast<ULONG>(lowLevelError);
  record->ulContext = kMapiErrorContext;
  *error = record;
  return S_OK;
}

HRESULT vncms::ServiceEntry(HINSTANCE instance, IMalloc* malloc, IMAPISupport* support, ULONG_PTR uiParam, ULONG flags,
                     ULONG context, ULONG count, SPropValue* props, IProviderAdmin* providerAdmin,
                     MAPIERROR** error) {
  if (error) *error = nullptr;
  if (instance) VnsupSetResourceModule(instance);
  // Written before the switch, so even a context that is then refused is recorded.
  WriteSetting(kServiceContextValue, context);
  switch (context) {
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_UNINSTALL:
      Finish(S_OK);
      return S_OK;
    case MSG_SERVICE_DELETE:
      // What the removal answers is not MAPI's concern: the service goes.
      RemoveService(instance, support, reinterpret_cast<HWND>(uiParam), flags, providerAdmin);
      WriteSetting(kInServiceValue, 0);
      return Finish(S_OK);
    case MSG_SERVICE_CREATE:
      WriteSetting(kInServiceValue, 1);
      break;
    case MSG_SERVICE_CONFIGURE:
      break;
    default:
      return Finish(MAPI_E_NO_SUPPORT);
  }

  // A create call with no flags can still count as allowing UI, when the kServiceConfigUi flag is
  // set.
  const bool uiAllowed = (flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED)) ||
                         (flags == 0 && context == MSG_SERVICE_CREATE && vncms::TestServiceFlag(kServiceConfigUi));
  const bool uiForced = (flags & SERVICE_UI_ALWAYS) != 0;
  // Read-only replaces the caller's flags altogether, so MAPI_UNICODE and the UI bits are absent
  // from storeFlags; code that needs them reads flags.
  const ULONG storeFlags = (flags & MSG_SERVICE_UI_READ_ONLY) ? kStoreFlagsReadOnly : flags;

  SessionProfile profile(instance, support);
  HRESULT hr = profile.OpenProviderSectionOfStore(providerAdmin);
  if (FAILED(hr)) return Finish(hr);
  ServiceConfig* read = nullptr;
  hr = profile.ReadConfig(&read, storeFlags & MAPI_UNICODE);
  if (FAILED(hr)) return Finish(hr);
  HeldConfig config(read);
  config.get()->SetUiParam(reinterpret_cast<HWND>(uiParam));
  // The reset precedes ApplyConfigProps, which would otherwise have its values wiped.
  if (context == MSG_SERVICE_CREATE) config.get()->ResetForCreate();
  if (count > 0) {
    hr = config.get()->ApplyConfigProps(count, props, context == MSG_SERVICE_CONFIGURE);
    if (FAILED(hr)) {
      WriteConfigResult(providerAdmin, config.get(), context, hr);
      return Finish(hr);
    }
  }

  const HRESULT check = config.get()->CheckConfig();
  const CheckOutcome outcome = OutcomeOf(check);
  // The internal code for a missing identity is translated, so MAPI sees MAPI_E_UNCONFIGURED.
  const HRESULT checkResult = check == kConfigIdentityMissing ? MAPI_E_UNCONFIGURED : check;
  HRESULT result = S_OK;
  bool openStore = true;
  if (uiAllowed) {
    // There is no configuration dialog: a service that needs one stays unconfigured, and
    // nothing more is recorded.
    if (uiForced || outcome == CheckOutcome::kUnconfigured || config.get()->NeedsConfiguration() == 1)
      return MAPI_E_UNCONFIGURED;
    if (outcome == CheckOutcome::kFailed) {
      result = check;
      openStore = false;
    }
  } else if (outcome != CheckOutcome::kConfigured && context != MSG_SERVICE_CREATE &&
             !vncms::TestServiceFlag(kServiceCreating)) {
    // Without UI, an incomplete configuration stops here, except while a service is being created:
    // then the store is opened anyway, and the check's result is answered at the end.
    result = MAPI_E_UNCONFIGURED;
    openStore = false;
  }

  if (openStore) {
    if (context == MSG_SERVICE_CREATE) {
      // A service made anew starts with an empty store folder.
      HeldRef<IServerObject> server;
      // If the server object cannot be opened, the cleaning is skipped and creation goes on.
      if (SUCCEEDED(config.get()->OpenServerObject(server.out()))) CleanStoreFolder(providerAdmin, server.get(), true);
      CreateCacheMapiFolder();
    }
    const EntryCall call{instance, malloc, support, flags, context, providerAdmin, error};
    result = OpenAndRecordStore(call, profile, config, storeFlags);
  }
  // Still owned means no store took the configuration, so its result has not been written yet.
  // Otherwise the store has already freed it and config must not be touched.
  if (config.owned()) {
    WriteConfigResult(providerAdmin, config.get(), context, result);
    config.Free();
  }
  // A store that opened does not hide a failed check. For a silent create whose identity was
  // missing, OpenAndRecordStore may give S_OK, yet the answer is MAPI_E_UNCONFIGURED. A failure
  // from the opening is kept as it is.
  if (result == S_OK && outcome != CheckOutcome::kConfigured) result = checkResult;
  return Finish(result);
}
