/*
 * Describes a message store to MAPI: its identifiers, its computed properties and its row in a
 * table. Init fixes the record key first, because the entry id is built from it and then wrapped
 * with the provider's DLL name. The property and row methods answer from those held values, so
 * Init must have succeeded before they are used. The store itself is asked only for what can
 * change, such as its flags, folder mask and special folders.
 */
#include "server/store_descriptor.h"

#include <cstring>

#include "storekit/properties/prop_values.h"
#include "server/store_key.h"

namespace {

// {5F475DA1-F1EC-11CD-93DC-5AAB3C478437}
constexpr BYTE kProviderUid[16] = {0xA1, 0x5D, 0x47, 0x5F, 0xEC, 0xF1, 0xCD, 0x11,
                                   0x93, 0xDC, 0x5A, 0xAB, 0x3C, 0x47, 0x84, 0x37};
constexpr LONG kStoreAccessLevel = 1;
constexpr LONG kStoreAccess = MAPI_ACCESS_READ | MAPI_ACCESS_MODIFY;

bool IsSpecialFolderTag(ULONG tag) {
  return tag == PR_IPM_SUBTREE_ENTRYID || tag == PR_IPM_WASTEBASKET_ENTRYID || tag == PR_VIEWS_ENTRYID ||
         tag == PR_FINDER_ENTRYID || tag == kPropSpecialFolderEntryId;
}

// Compares property ids without their types, so a request for one of these in any type is
// recognized. IsSpecialFolderTag, in contrast, wants the whole tag.
bool IsUnservedStoreTag(ULONG tag) {
  const ULONG id = PROP_ID(tag);
  return id == PROP_ID(PR_IPM_OUTBOX_ENTRYID) || id == PROP_ID(PR_IPM_SENTMAIL_ENTRYID) ||
         id == PROP_ID(PR_COMMON_VIEWS_ENTRYID) || id == PROP_ID(PR_DEFAULT_VIEW_ENTRYID) ||
         id == PROP_ID(PR_MAPPING_SIGNATURE) || id == PROP_ID(PR_RECEIVE_FOLDER_SETTINGS) ||
         id == kPropIdUnservedNamed;
}

}  // namespace

HRESULT VNObjectDescriptorMsgStore::Init(VNDescriptorStore* store, const StoreDescriptorSetup& setup) {
  if (!store) return E_INVALIDARG;
  store_ = store;
  // A logon of this kind gets a new uid each time, so its record key and entry id differ from one
  // logon to the next; other kinds must bring a configured uid.
  if (setup.logonKind == kLogonKindFreshUid) {
    if (HRESULT hr = recordKey_.AssignNewUid(store->GetSupport()); FAILED(hr)) return hr;
  } else {
    if (!setup.configuredUid) return E_FAIL;
    if (HRESULT hr = recordKey_.Assign(setup.configuredUid, kEntryIdUidBytes); FAILED(hr)) return hr;
  }
  // Needs the record key set above, since its bytes become part of the entry id.
  BuildEntryId(kStorePath, recordKey_.GetOwnedBytes(), entryId_);
  if (!setup.providerDllName) return MAPI_E_NOT_FOUND;
  ULONG wrappedSize = 0;
  LPENTRYID wrapped = nullptr;
  HRESULT hr = WrapStoreEntryID(0, reinterpret_cast<LPTSTR>(const_cast<char*>(setup.providerDllName)),
                                static_cast<ULONG>(kEntryIdBytes), reinterpret_cast<LPENTRYID>(entryId_), &wrappedSize,
                                &wrapped);
  if (FAILED(hr)) return hr;
  hr = entryIdHolder_.Assign(reinterpret_cast<const BYTE*>(wrapped), wrappedSize);
  // Freed before the result is tested, so a failed Assign does not leak the buffer MAPI allocated.
  MAPIFreeBuffer(wrapped);
  if (FAILED(hr)) return hr;
  profileKey_ = setup.profileKey ? setup.profileKey : "";
  // For a read-only store the access set here, which includes modify, is not granted.
  if (!(store->GetStoreFlags() & kStoreFlagReadOnly)) SetAccess(kStoreAccessLevel, kStoreAccess);
  instanceKey_.AssignNewUid(store->GetSupport());
  displayName_ = setup.displayName ? setup.displayName : u"";
  flags_ = kDescriptorTracking;
  return S_OK;
}

// With null `values` this only asks whether the tag has a value and adds nothing. Otherwise
// kHandled means an entry was added, possibly an error entry, and kNotHandled leaves the tag to
// the caller.
int VNObjectDescriptorMsgStore::GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                                                VNDescriptorOwner* owner) {
  const bool query = values == nullptr;
  // No caller id counts as the store's own. For an id of another kind the base class is not
  // consulted, and only the store-wide properties below are answered.
  const bool ownIdentifier = !caller || EntryIdKind(caller->copy) == kEntryIdKindProvider;
  if (ownIdentifier) {
    // Tested before the base class, which therefore never gets to answer this property: a read
    // yields an error entry and a query says it is absent.
    if (PROP_ID(tag) == PROP_ID(PR_ACCESS)) {
      if (!query) values->AddErrorValue(tag);
      return query ? kNotHandled : kHandled;
    }
    if (VNObjectDescriptor::GetComputedProp(tag, values, caller, owner) == kHandled) return kHandled;
  }
  VNDescriptorStore* store = store_;
  switch (tag) {
    case PR_VALID_FOLDER_MASK:
      if (!query) values->AddValue(tag, PT_LONG, store ? store->GetValidFolderMask() : 0);
      return kHandled;
    case PR_STORE_SUPPORT_MASK: {
      const bool readOnly = store && (store->GetStoreFlags() & kStoreFlagReadOnly);
      if (!query) values->AddValue(tag, PT_LONG, readOnly ? kStoreSupportMaskReadOnly : kStoreSupportMask);
      return kHandled;
    }
    case PR_MDB_PROVIDER:
      if (!query) values->AddBinary(tag, kProviderUid, sizeof(kProviderUid));
      return kHandled;
    case PR_STORE_RECORD_KEY:
      if (!query) values->AddBinary(tag, recordKey_.GetValueBytes(), recordKey_.GetValueSize());
      return kHandled;
    case PR_STORE_ENTRYID:
      if (!query) values->AddBinary(tag, entryIdHolder_.GetValueBytes(), entryIdHolder_.GetValueSize());
      return kHandled;
    case kPropStoreFlag:
      if (!query) values->AddValue(tag, PT_BOOLEAN, 1);
      return kHandled;
    case kPropCrawlSourceSupportMask:
    case kPropArchiveSourceSupportMask:
    case kPropNoFolderScan:
      if (!query) values->AddValue(tag, PT_LONG, 1);
      return kHandled;
    default:
      break;
  }
  if (IsSpecialFolderTag(tag)) {
    const BYTE* entryId = nullptr;
    // The list must be loaded already; a property read does not trigger loading it.
    const bool found = store && store->IsSpecialFolderListLoaded() && SUCCEEDED(store->FindSpecialFolderByTag(tag, &entryId));
    // A query reports a missing folder as absent, while a read of the same tag is handled with an
    // error entry.
    if (query) return found ? kHandled : kNotHandled;
    if (found) {
      values->AddBinary(tag, entryId, kEntryIdBytes);
    } else {
      values->AddErrorValue(tag);
    }
    return kHandled;
  }
  if (IsUnservedStoreTag(tag)) {
    if (query) return kNotHandled;
    values->AddErrorValue(tag);
    return kHandled;
  }
  return kNotHandled;
}

// Appends at row[*count] and moves the count on. The caller provides room for seven more entries:
// a count of 3 becomes 10, or 9 without a display name. The binary and string values point into
// this descriptor, so it must outlive the row and the row must not free them.
void VNObjectDescriptorMsgStore::AppendStoreRowProps(ULONG* count, SPropValue* row) {
  ULONG n = *count;
  auto binary = [&](ULONG tag, MyBinaryData& holder) {
    row[n].ulPropTag = tag;
    row[n].Value.bin.cb = holder.GetValueSize();
    row[n].Value.bin.lpb = const_cast<BYTE*>(holder.GetValueBytes());
    ++n;
  };
  row[n].ulPropTag = PR_OBJECT_TYPE;
  row[n++].Value.l = MAPI_STORE;
  binary(PR_ENTRYID, entryIdHolder_);
  binary(PR_RECORD_KEY, recordKey_);
  binary(PR_STORE_ENTRYID, entryIdHolder_);
  binary(PR_STORE_RECORD_KEY, recordKey_);
  row[n].ulPropTag = PR_MDB_PROVIDER;
  row[n].Value.bin.cb = sizeof(kProviderUid);
  row[n++].Value.bin.lpb = const_cast<BYTE*>(kProviderUid);
  if (!displayName_.empty()) {
    row[n].ulPropTag = PR_DISPLAY_NAME_W;
    row[n++].Value.lpszW = const_cast<WCHAR*>(displayName_.c_str());
  }
  *count = n;
}

// The buffer must have room for the key and its terminating zero. Without a record key the result
// is an empty string, and nothing is remembered.
WCHAR* VNObjectDescriptorMsgStore::FormatStoreKey(WCHAR* buffer) {
  const BYTE* uid = recordKey_.GetOwnedBytes();
  if (!uid) {
    buffer[0] = 0;
    return buffer;
  }
  // Chosen once and kept, so later calls give the same key without choosing again.
  if (storeKey_.empty()) storeKey_ = ChooseStoreKey(uid, buffer);
  // Copies the terminating zero too: a key of 8 characters moves 9 WCHARs.
  std::memcpy(buffer, storeKey_.c_str(), (storeKey_.size() + 1) * sizeof(WCHAR));
  return buffer;
}
