// The way into a service's profile sections: the provider's own section (through the
// support object) or a section of the service's providers (through IProviderAdmin), the
// configuration read from it and written back, and the service section's display name and
// store identifier. One lives for one logon or one service-entry call.
#pragma once

#include "platform/mapi.h"

class ServiceConfig;

// The provider library's name, in bytes with the terminator.
inline constexpr size_t kProviderDllNameBytes = 128;

class SessionProfile {
 public:
  SessionProfile(HINSTANCE instance, IMAPISupport* support);
  virtual ~SessionProfile();
  SessionProfile(const SessionProfile&) = delete;
  SessionProfile& operator=(const SessionProfile&) = delete;

  // The provider's own section, for modification.
  HRESULT Open();
  // The section named by the UID column `uidTag` of the first row of the provider table;
  // MAPI_E_NOT_FOUND without a row or without a 16-byte UID in it.
  HRESULT OpenProviderSection(IProviderAdmin* providerAdmin, ULONG uidTag, IProfSect** section);
  // The store provider's section (PR_PROVIDER_UID), kept here.
  HRESULT OpenProviderSectionOfStore(IProviderAdmin* providerAdmin);
  // The configuration of the open section, wide strings first; the GetProps result
  // (warnings included) or the failure.
  HRESULT ReadConfig(ServiceConfig** config, ULONG flags);
  // Every value of the configuration that is not an error, then SaveChanges.
  HRESULT WriteConfig(ServiceConfig* config);
  // PR_PROVIDER_DLL_NAME_A of the open section into kProviderDllNameBytes; empty without one.
  HRESULT GetProviderDllName(char* buffer);
  // WriteConfig (any failure: E_FAIL), then the service's own section: its display name
  // and PR_STORE_ENTRYID from the configuration.
  HRESULT WriteServiceSection(IProviderAdmin* providerAdmin, ServiceConfig* config);

  IProfSect* GetSection() { return section_; }
  IMAPISupport* GetSupport() { return support_; }
  HINSTANCE GetInstance() const { return instance_; }

 private:
  HINSTANCE instance_;
  IMAPISupport* support_;
  IProfSect* section_ = nullptr;
  LPALLOCATEBUFFER allocateBuffer_ = nullptr;
  LPALLOCATEMORE allocateMore_ = nullptr;
  LPFREEBUFFER freeBuffer_ = nullptr;
};
