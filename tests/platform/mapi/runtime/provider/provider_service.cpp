// The test provider's service entry: a new service stays unconfigured until it is configured
// with the server to show; configuring writes the store's identity into the provider's
// section (keeping the UID of an earlier configuration), or fails on demand.
#include "msgstore_kit/held.h"
#include "msgstore_kit/profile_sections.h"
#include "provider_objects.h"

namespace testprov {
namespace {

using msgstorekit::Held;

// Configuration values of the provider's own range that go into its section.
constexpr ULONG kFirstOwnPropId = 0x6600;

// Writes the provider section as a configured store: identifier, record key, name.
HRESULT ConfigureStore(LPMAPISUP support, LPPROVIDERADMIN admin, ULONG count, LPSPropValue values) {
  for (ULONG i = 0; i < count; ++i) {
    if (values[i].ulPropTag == PR_TESTPROV_FAIL_CONFIG) {
      // Leaves a trace first, so that the runtime's undo can be seen.
      Held<IProfSect> own;
      if (SUCCEEDED(support->OpenProfileSection(nullptr, MAPI_MODIFY, &own.p))) {
        SPropValue trace{};
        trace.ulPropTag = PR_TESTPROV_SERVER;
        trace.Value.lpszW = const_cast<LPWSTR>(u"half-written");
        HrSetOneProp(own.p, &trace);
      }
      return static_cast<HRESULT>(values[i].Value.l);
    }
  }
  Held<IProfSect> section;
  HRESULT hr = msgstorekit::OpenProviderSection(admin, &section.p);
  if (FAILED(hr)) return hr;
  LPSPropValue existing = nullptr;
  MAPIUID storeUid;
  if (SUCCEEDED(HrGetOneProp(section.p, PR_RECORD_KEY, &existing)) && existing->Value.bin.cb == sizeof storeUid.ab) {
    std::memcpy(storeUid.ab, existing->Value.bin.lpb, sizeof storeUid.ab);
  } else {
    support->NewUID(&storeUid);
  }
  MAPIFreeBuffer(existing);
  msgstorekit::PropList written;
  for (ULONG i = 0; i < count; ++i)
    if (PROP_ID(values[i].ulPropTag) >= kFirstOwnPropId || values[i].ulPropTag == PR_DISPLAY_NAME_W)
      written.Add(values[i]);
  msgstorekit::AddStoreIdentity(written, storeUid, kMdbProvider);
  LPSPropProblemArray problems = nullptr;
  hr = section.p->SetProps(static_cast<ULONG>(written.Values().size()), const_cast<LPSPropValue>(written.Values().data()),
                           &problems);
  MAPIFreeBuffer(problems);
  if (FAILED(hr)) return hr;
  return section.p->SaveChanges(0);
}

}  // namespace
}  // namespace testprov

extern "C" HRESULT ServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP lpMAPISup, ULONG_PTR, ULONG, ULONG ulContext,
                                ULONG cValues, LPSPropValue lpProps, LPPROVIDERADMIN lpProviderAdmin,
                                LPMAPIERROR* lppMapiError) {
  if (lppMapiError != nullptr) *lppMapiError = nullptr;
  testprov::LogEvent("ServiceEntry " + std::to_string(ulContext));
  switch (ulContext) {
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_UNINSTALL:
    case MSG_SERVICE_DELETE:
      return S_OK;
    case MSG_SERVICE_CREATE:
      return MAPI_E_UNCONFIGURED;  // configured later, with the server to show
    case MSG_SERVICE_CONFIGURE:
      return testprov::ConfigureStore(lpMAPISup, lpProviderAdmin, cValues, lpProps);
    default:
      return MAPI_E_NO_SUPPORT;
  }
}
