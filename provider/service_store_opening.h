// The store the message-service entry opens once while it creates or configures a service,
// so that the store's identity and display names reach the profile: the provider made by
// MSProviderInit, a VNMAPIMsgStore that takes over the configuration, its MSSession and
// the store's logon in the entry's context. The entry reaches the store only through this
// handle; the store's code opens it (OpenServiceStore), tests may put another opener in
// its place.
#pragma once

#include "platform/mapi.h"

class ServiceConfig;
class SessionProfile;
class VNObjectDescriptorMsgStore;

struct ServiceStoreRequest {
  HINSTANCE instance = nullptr;
  IMalloc* allocator = nullptr;
  IMAPISupport* support = nullptr;  // the configuration's support object
  ULONG storeFlags = 0;             // the store's creation flags
};

// The step of opening that failed.
enum class ServiceStoreStep {
  kProviderInit,  // MSProviderInit: the configuration stays the caller's
  kCreate,        // the store or its session could not be made
};

class ServiceStoreHandle {
 public:
  // Releases the store (which frees the configuration it took) and the provider.
  virtual ~ServiceStoreHandle() = default;
  // VNMAPIMsgStore::Logon with the entry's context and logon flags.
  virtual HRESULT Logon(SessionProfile* profile, ULONG context, ULONG logonFlags) = 0;
  // The logged-on store's descriptor (its UID, wrapped entry identifier and store key).
  virtual VNObjectDescriptorMsgStore& GetDescriptor() = 0;
  // Releases the logon session; the store stays, with its configuration.
  virtual void ReleaseSession() = 0;
};

// Opens the store of `config`. Once a store object exists it owns the configuration
// (*configTaken true), also when a later step fails. On failure *failedStep tells where.
using ServiceStoreOpener = HRESULT (*)(const ServiceStoreRequest& request, ServiceConfig* config,
                                       ServiceStoreHandle** store, bool* configTaken,
                                       ServiceStoreStep* failedStep);

// The provider's own opener, over its provider entry, store and logon objects.
HRESULT OpenServiceStore(const ServiceStoreRequest& request, ServiceConfig* config, ServiceStoreHandle** store,
                         bool* configTaken, ServiceStoreStep* failedStep);

// The opener the entry uses (OpenServiceStore unless replaced); the previous one.
ServiceStoreOpener SetServiceStoreOpener(ServiceStoreOpener opener);
ServiceStoreOpener CurrentServiceStoreOpener();
