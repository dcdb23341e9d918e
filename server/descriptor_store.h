// What the entry identifiers, the object numbering and the object descriptors need of the
// message store that owns them. The message store implements it; tests use small stand-ins.
#pragma once

#include "platform/mapi.h"

class VNDescriptorOwner;
class VNObjectDescriptor;

class VNDescriptorStore {
 public:
  // The store's 16-byte UID (the store descriptor's record key); null before logon.
  virtual const BYTE* GetStoreUid() = 0;

  // The last object number the store gave out, kept on the store's own cached object
  // (property 0x66100003): S_OK with the value; MAPI_E_NOT_FOUND when the property is not
  // there yet; another failure when the cached object cannot be read.
  virtual HRESULT ReadObjectCounter(ULONG* value) = 0;
  // Writes and saves the counter; the first failure.
  virtual HRESULT WriteObjectCounter(ULONG value) = 0;
  // The highest object number of any object the store's cache holds (0 for none).
  virtual ULONG GetHighestCachedObjectNumber() = 0;

  // The MAPI buffer routines of the store's logon; false when it has none.
  virtual bool GetAllocators(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* allocateMore, LPFREEBUFFER* free) = 0;
  // The IMAPISupport object of the logon (not referenced for the caller), or none.
  virtual LPMAPISUP GetSupport() = 0;

  // The number in the store's "Server-%d".
  virtual ULONG GetServerId() = 0;
  // Store flag word (0x8 read-only, 0x8000 the hierarchy table is being sorted).
  virtual ULONG GetStoreFlags() = 0;
  virtual ULONG GetValidFolderMask() = 0;
  // The identifier recorded for a special-folder tag: S_OK, else E_INVALIDARG (also while the
  // special-folder list is not loaded, which `IsSpecialFolderListLoaded` tells).
  virtual HRESULT FindSpecialFolderByTag(ULONG tag, const BYTE** entryId) = 0;
  // The special-folder tag of an identifier: S_OK, else E_INVALIDARG.
  virtual HRESULT FindSpecialFolderByEntryId(const BYTE* entryId, ULONG* tag) = 0;
  virtual bool IsSpecialFolderListLoaded() = 0;
  // The built-in base code of a custom code 33-255; other codes come back unchanged.
  virtual int ResolveCustomTypeCode(int typeCode) = 0;
  // The store descriptor and the store object as the owner of it.
  virtual VNObjectDescriptor* GetStoreDescriptor() = 0;
  virtual VNDescriptorOwner* GetStoreOwner() = 0;
  // The machine-wide modify options of the global options (kModifyWebObjects...).
  virtual ULONG GetModifyOptions() = 0;

 protected:
  ~VNDescriptorStore() = default;
};

inline constexpr ULONG kStoreFlagReadOnly = 0x8;
inline constexpr ULONG kStoreFlagSortingHierarchy = 0x8000;
// Machine-wide options that let users change server objects of these kinds.
inline constexpr ULONG kModifyWebObjects = 0x8000;
inline constexpr ULONG kModifyDiscussions = 0x4000;
inline constexpr ULONG kModifyCalendars = 0x2000;
