// The store descriptor: the store's UID (its record key, also inside every identifier of
// the store), its own identifier wrapped for MAPI, its display name and profile key, and the
// store-wide properties every object of the store falls back to.
#pragma once

#include "server/object_descriptor.h"

// Logon kind that gives the store a fresh UID.
inline constexpr int kLogonKindFreshUid = 2;
// The special-folder tag of the store's own special folder.
inline constexpr ULONG kPropSpecialFolderEntryId = PROP_TAG(PT_BINARY, 0x660A);
// The provider's store-wide flag properties.
inline constexpr ULONG kPropStoreFlag = PROP_TAG(PT_BOOLEAN, 0x850E);
inline constexpr ULONG kPropCrawlSourceSupportMask = PROP_TAG(PT_LONG, 0xA00D);
inline constexpr ULONG kPropArchiveSourceSupportMask = PROP_TAG(PT_LONG, 0xA00E);
inline constexpr ULONG kPropNoFolderScan = PROP_TAG(PT_LONG, 0xA00F);
inline constexpr ULONG kPropIdUnservedNamed = 0xA010;
// Support masks of the store (read-only and writable).
inline constexpr ULONG kStoreSupportMaskReadOnly = 0x73B7F;
inline constexpr ULONG kStoreSupportMask = 0x73B7D;
// The most values of the store's row (VNObjectDescriptorMsgStore::AppendStoreRowProps).
inline constexpr ULONG kStoreRowMaxValues = 7;

// What the logon hands the store descriptor, read from the service configuration and the
// session profile.
struct StoreDescriptorSetup {
  int logonKind = 0;
  // The configuration's 16-byte store UID; none: E_FAIL unless the logon kind makes one.
  const BYTE* configuredUid = nullptr;
  // The provider library's name (PR_PROVIDER_DLL_NAME_A), at most 127 characters.
  const char* providerDllName = nullptr;
  // "MAPIProfile_..." of the MAPI profile section; none: an empty key.
  const char* profileKey = nullptr;
  // The service's short display name.
  const WCHAR* displayName = nullptr;
};

class VNObjectDescriptorMsgStore : public VNObjectDescriptor {
 public:
  VNObjectDescriptorMsgStore() : VNObjectDescriptor(MAPI_STORE) {}

  HRESULT Init(VNDescriptorStore* store, const StoreDescriptorSetup& setup);
  int GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                      VNDescriptorOwner* owner) override;
  // The row the logon hands MAPI; the values point into the descriptor. `row` has room for
  // kStoreRowMaxValues values.
  void AppendStoreRowProps(ULONG* count, SPropValue* row);
  // The store key text (a buffer of kStoreKeyChars units): the store's local folder and its
  // registry record; an old store keeps the key its folder was made with. Chosen once, so
  // the folder and the record of one logon never part.
  WCHAR* FormatStoreKey(WCHAR* buffer);

  const BYTE* GetStoreUid() { return recordKey_.GetOwnedBytes(); }
  const std::string& GetProfileKey() const { return profileKey_; }

 private:
  VNDescriptorStore* store_ = nullptr;
  std::string profileKey_;
  std::u16string storeKey_;
};
