// The configuration of one "VNCMS" message service: the sixteen properties of its profile
// section held in memory (MAPI's identity of the service and store, and the provider's
// 0x6607 to 0x6610, among them the server id and name), completed with defaults, checked,
// filled with the identity of an opened store, and the display names Outlook shows the
// store under. The e-mail identity comes from the client key, not from the profile.
//
// A configuration is used by the thread that read it, later by the store that owns it.
#pragma once

#include "platform/mapi.h"
#include "state/service_registration.h"  // kServiceName, kMdbProviderUid
#include "server/object_descriptor.h"  // kPropServerId
#include "support/wide_strings.h"

struct IServerObject;
class VNObjectDescriptorMsgStore;

// The provider's properties of the configuration. The server id and name are the mapped
// server's; 0x660B is mirrored into the check-in control word; the others carry nothing
// the provider reads beyond their defaults.
inline constexpr ULONG kPropServiceText6607 = PROP_TAG(PT_UNICODE, 0x6607);
inline constexpr ULONG kPropServiceText6608 = PROP_TAG(PT_UNICODE, 0x6608);
inline constexpr ULONG kPropServiceText6609 = PROP_TAG(PT_UNICODE, 0x6609);
inline constexpr ULONG kPropServiceFlag660A = PROP_TAG(PT_BOOLEAN, 0x660A);
inline constexpr ULONG kPropCheckinOption = PROP_TAG(PT_BOOLEAN, 0x660B);
inline constexpr ULONG kPropServerName = PROP_TAG(PT_UNICODE, 0x660D);
inline constexpr ULONG kPropServiceFlag660E = PROP_TAG(PT_BOOLEAN, 0x660E);
inline constexpr ULONG kPropServiceText660F = PROP_TAG(PT_UNICODE, 0x660F);
inline constexpr ULONG kPropServiceText6610 = PROP_TAG(PT_UNICODE, 0x6610);
inline constexpr ULONG kFirstServicePropId = 0x6607;
inline constexpr ULONG kLastServicePropId = 0x6610;

// Places of the properties in the configuration's array.
enum ServiceConfigIndex : ULONG {
  kConfigServiceName = 0,
  kConfigProviderDisplay = 1,
  kConfigDisplayName = 2,
  kConfigEntryId = 3,
  kConfigMdbProvider = 4,
  kConfigRecordKey = 5,
  kConfigServerId = 11,
  kConfigServerName = 12,
  kConfigPropCount = 16,
};
// A provider property's place: its id less this.
inline constexpr ULONG kServicePropIndexBase = 0x6601;

// The tags read from the profile section, in array order, with wide strings; sections
// that answer 8-bit strings are read again with PT_STRING8 in their place.
inline constexpr ULONG kServiceConfigTags[kConfigPropCount] = {
    PR_SERVICE_NAME_W,    PR_PROVIDER_DISPLAY_W, PR_DISPLAY_NAME_W,    PR_ENTRYID,
    PR_MDB_PROVIDER,      PR_RECORD_KEY,         kPropServiceText6607, kPropServiceText6608,
    kPropServiceText6609, kPropServiceFlag660A,  kPropCheckinOption,   kPropServerId,
    kPropServerName,      kPropServiceFlag660E,  kPropServiceText660F, kPropServiceText6610,
};


// Texts of the configuration.
inline constexpr UINT IDS_SHORT_PRODUCT_NAME = 1032;     // "Vantorial"
inline constexpr UINT IDS_STORE_PRODUCT_NAME = 1033;     // "Vantorial Message Store"
inline constexpr UINT IDS_SERVICE_NOT_CONFIGURED = 1044;
inline constexpr UINT IDS_SERVER_MISSING = 1046;
inline constexpr UINT IDS_SERVER_NOT_MAPPED = 1050;
inline constexpr UINT IDS_UNKNOWN_IDENTITY = 1337;       // "(UNKNOWN)"

// The e-mail identity's buffers, in characters with the terminator.
inline constexpr DWORD kEmailNameChars = 256;
inline constexpr DWORD kEmailAddressChars = 256;
inline constexpr DWORD kEmailAddressTypeChars = 40;

// CheckConfig's answer for a missing e-mail identity.
inline constexpr HRESULT kConfigIdentityMissing = 1;

// The check-in control bit that mirrors 0x660B.
inline constexpr ULONG kCheckinOptionBit = 0x100000;

class ServiceConfig {
 public:
  // Takes the array (allocated with the support object's routine) and one reference on the
  // support object.
  ServiceConfig(HINSTANCE instance, IMAPISupport* support, SPropValue* props, ULONG count);
  ~ServiceConfig();
  ServiceConfig(const ServiceConfig&) = delete;
  ServiceConfig& operator=(const ServiceConfig&) = delete;

  ULONG GetServerId();
  // "" when missing; an 8-bit value converted.
  const WCHAR* GetServerName();
  // The configured server's entry in the desktop client's server map; E_UNEXPECTED for id 0.
  HRESULT OpenServerObject(IServerObject** server);
  // The store's 16-byte UID (PR_RECORD_KEY); null when missing or not 16 bytes long.
  const BYTE* GetStoreUid();
  // String 1033, with " - ", the server name and " [ID %X]" when both are known.
  const WCHAR* GetDisplayName();
  // String 1032, with " - " and the server name when the id and name are known.
  const WCHAR* GetShortDisplayName();

  const WCHAR* EmailName();
  const WCHAR* EmailAddress();
  const WCHAR* EmailAddressType();

  void ApplyDefaults();
  void ResetForCreate();
  // Places the given provider properties (0x6607 to 0x6610) over the configuration's. With
  // refuseServerChange, a configured server id cannot change: E_ACCESSDENIED while its server
  // is mapped, MAPI_E_CORRUPT_DATA when not. E_INVALIDARG for any other tag, the
  // configuration then unchanged.
  HRESULT ApplyConfigProps(ULONG count, const SPropValue* props, bool refuseServerChange);
  // The identity of the store opened for this configuration: service name, display names,
  // the store's entry identifier, provider and UID, the server id and name.
  HRESULT FillServiceProps(VNObjectDescriptorMsgStore& store);
  // 0 configured; kConfigIdentityMissing; MAPI_E_UNCONFIGURED (no server name, or a server
  // that is not mapped; the reason is in GetCheckReason); E_OUTOFMEMORY.
  HRESULT CheckConfig();
  // 1 when the configuration cannot be used as it is, else 0.
  int NeedsConfiguration();
  void UpdateCheckinControlBit();

  // The reason the last check composed for the user ("" when none).
  const WCHAR* GetCheckReason() { return checkReason_.GetTextOrEmpty(); }
  HINSTANCE GetInstance() const { return instance_; }
  HWND GetUiParam() const { return uiParam_; }
  void SetUiParam(HWND window) { uiParam_ = window; }
  ULONG GetPropCount() const { return count_; }
  SPropValue* GetProps() { return props_; }
  // Whether the strings are wide (index 0 holds PR_SERVICE_NAME_W).
  bool IsWide() const;

 private:
  // The value at an index when it is there with this tag, else null.
  SPropValue* Find(ULONG index, ULONG tag);
  bool IsMissing(ULONG index) const;
  // Sets a text at an index in the configuration's string form.
  HRESULT SetText(ULONG index, ULONG id, const WCHAR* text);
  HRESULT SetBinary(ULONG index, ULONG tag, const BYTE* bytes, ULONG size);
  HRESULT ReadIdentityValue(const WCHAR* name, WCHAR* buffer, DWORD count);

  HINSTANCE instance_;
  IMAPISupport* support_;
  LPALLOCATEBUFFER allocateBuffer_ = nullptr;
  LPALLOCATEMORE allocateMore_ = nullptr;
  LPFREEBUFFER freeBuffer_ = nullptr;
  HWND uiParam_ = nullptr;
  ULONG count_;
  SPropValue* props_;
  WString serverName_;
  WString displayName_;
  WString shortDisplayName_;
  WString checkReason_;
  WCHAR emailName_[kEmailNameChars] = {};
  WCHAR emailAddress_[kEmailAddressChars] = {};
  WCHAR emailAddressType_[kEmailAddressTypeChars] = {};
};
