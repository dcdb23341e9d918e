#include "storekit/cache/memory_cached_object.h"

#include <cstring>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/entry_side_images.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/properties/stored_name_map.h"

namespace {

constexpr DWORD kWritableImageMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReadOnlyImageMode = 0;  // transacted, shared, read-only (OpenStorageOnMemory)
constexpr ULONG kTaskOwnerKind = 3;
constexpr ULONG kCalendarOwnerKind = 7;
constexpr size_t kNameMapEntryTagBytes = sizeof(ULONG);

// The tags a message without a loaded image answers for GetPropList: the common list, then
// the owner kind's.
constexpr ULONG kCommonTags[] = {
    0x10800003, 0x10820040, 0x10810003, 0x1000001F, 0x10130102, 0x10C40040, 0x10C30040, 0x65E20102,
    0x00390040, 0x30070040, 0x3004001F, 0x00710102, 0x0070001F, 0x3FEF0040, 0x0E03001F, 0x0E04001F,
    0x6612001F, 0x66030040, 0x660D1102, 0x00610040, 0x0FFF0102, 0x00150040, 0x10910003, 0x10950003,
    0x10900003, 0x0E1B000B, 0x00170003, 0x3FDE0003, 0x1035001E, 0x007D001F, 0x59020003, 0x1039001F,
    0x30080040, 0x67090040, 0x001A001F, 0x0E060040, 0x0E070003, 0x3FF10003, 0x0E080003, 0x59090003,
    0x0E170003, 0x0E29001F, 0x0E1D001F, 0x0FFE0003, 0x3712001E, 0x10960003, 0x0E2B0003, 0x405D0003,
    0x0073001F, 0x0074001F, 0x005A001F, 0x002E0003, 0x0049001F, 0x00620003, 0x0E05001F, 0x0E28001F,
    0x00260003, 0x7D01000B, 0x401B0003, 0x401C0003, 0x0FF90102, 0x6644001E, 0x004F0102, 0x0050001F,
    0x10090102, 0x0E1F000B, 0x300B0102, 0x0C1E001F, 0x0C1F001F, 0x0C190102, 0x0C1A001F, 0x0C1D0102,
    0x40190003, 0x00360003, 0x401A0003, 0x0064001F, 0x0065001F, 0x00410102, 0x0042001F, 0x003B0102,
    0x00600040, 0x003D001F, 0x0037001F, 0x0E790003, 0x6707001E,
};
constexpr ULONG kTaskTags[] = {
    0x81010003, 0x81020005, 0x8103000B, 0x81040040, 0x81050040, 0x81100003, 0x81110003, 0x81120003,
    0x81130003, 0x811C000B, 0x811F001F, 0x8121001F, 0x81230003, 0x8124000B, 0x8126000B, 0x8127001F,
    0x81290003, 0x812A0003, 0x812C000B, 0x81390003, 0x85010003, 0x8503000B, 0x8506000B, 0x850E000B,
    0x85100003, 0x85160040, 0x85170040, 0x85180003, 0x85520003, 0x8554001E, 0x85A00040, 0x85A1001F,
    0x85BF0040, 0xA000101F, 0xA001001F,
};
constexpr ULONG kCalendarTags[] = {
    0x81040040, 0x81050040, 0x82040003, 0x82050003, 0x8208001E, 0x820D0040, 0x820E0040, 0x82130003,
    0x8215000B, 0x82160102, 0x82170003, 0x82180003, 0x8223000B, 0x8229000B, 0x82310003, 0x8232001E,
    0x8234001E, 0x82350040, 0x82360040, 0x8238001E, 0x82410003, 0x8242001E, 0x8243001E, 0x8244000B,
    0x8246000B, 0x8247001E, 0x8248001E, 0x8249001E, 0x82560003, 0x8257000B, 0x825E0102, 0x85010003,
    0x85020040, 0x8503000B, 0x8506000B, 0x850E000B, 0x85100003, 0x85160040, 0x85170040, 0x85520003,
    0x85600040, 0x9202001E, 0x9204000B, 0x9205000B, 0x9206001E, 0x9207001E, 0x9208001E, 0x9209000B,
    0x920A000B, 0x920B000B, 0x920C0003, 0x920D0003, 0x920E0003, 0x920F0003, 0x92100003, 0x92110002,
    0x92140002, 0x92140002, 0x92150003, 0x92160003, 0x92170003, 0x92180002, 0x92190002, 0x921C0003,
    0x921D001E, 0x92210003, 0x9224001E, 0x92280003, 0x9228001E, 0x92290040, 0x922A0040, 0xA000101F,
    0xA001001F,
};

template <size_t N>
HRESULT AppendAll(MAPIPropTagArray2& list, const ULONG (&tags)[N]) {
  for (ULONG tag : tags) {
    const HRESULT hr = list.AppendTag(tag);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The tags of the stored name map's entries whose first word is a typed tag.
HRESULT AppendNameMapTags(MAPIPropTagArray2& list, const SPropValue& map) {
  if (map.ulPropTag != PR_VN_NAME_MAP) return S_OK;
  for (ULONG i = 0; i < map.Value.MVbin.cValues; ++i) {
    const SBinary& element = map.Value.MVbin.lpbin[i];
    if (element.cb < kNameMapEntryTagBytes || !element.lpb) continue;
    ULONG tag = 0;
    std::memcpy(&tag, element.lpb, sizeof tag);
    if (PROP_TYPE(tag) == PT_UNSPECIFIED || PROP_TYPE(tag) == PT_ERROR) continue;
    if (list.IndexOfPropId(tag) >= 0) continue;
    const HRESULT hr = list.AppendTag(tag);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

MAPIObjectQ::MAPIObjectQ(const char* name, MAPICacheStore* store, int readOnly)
    : MAPIObject(name, nullptr, nullptr, store, readOnly) {}

MAPIObjectQ::~MAPIObjectQ() {
  if (entry_) entry_->Release();
}

bool MAPIObjectQ::HasImage() const {
  return entry_ && entry_->GetPropertyImage() && entry_->GetRecord().propertyImageLength;
}

EntrySideImages* MAPIObjectQ::SideImages() const {
  StoreCacheRoot* root = store_ ? store_->GetCacheRoot() : nullptr;
  return root ? &root->SideImages() : nullptr;
}

bool MAPIObjectQ::HasSideImage() const {
  EntrySideImages* side = entry_ && !HasImage() ? SideImages() : nullptr;
  return side && side->Has(ObjectKey(), *entry_);
}

bool MAPIObjectQ::WritesAreKept() const { return writesBeside_ && entry_ && !HasImage() && SideImages(); }

int MAPIObjectQ::EnsureStorage() {
  if (storage_) return 1;
  storageDeferred_ = false;
  // A compound file on memory needs no message session.
  _MSGSESS* session = nullptr;
  // A record-only entry's side image opens writable whatever the object: it is this object's
  // own copy, and a read-only object adds what its owner's loads learn to it.
  if (entry_ && !HasImage()) {
    EntrySideImages* side = SideImages();
    if (side && side->Open(ObjectKey(), *entry_, false, &storage_) == S_OK && storage_) return 1;
  }
  const BYTE* image = entry_ ? entry_->GetPropertyImage() : nullptr;
  const ULONG length = entry_ ? entry_->GetRecord().propertyImageLength : 0;
  if (image && length) {
    // Every byte of the block is the image's, so it is not zeroed first.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, length);
    if (!memory) return 0;
    void* bytes = GlobalLock(memory);
    if (!bytes) {
      GlobalFree(memory);
      return 0;
    }
    std::memcpy(bytes, image, length);
    GlobalUnlock(memory);
    const DWORD mode = IsReadOnly() ? kReadOnlyImageMode : kWritableImageMode;
    return SUCCEEDED(OpenStorageOnMemory(session, memory, mode, &storage_)) && storage_ ? 1 : 0;
  }
  return SUCCEEDED(CreateStorageOnMemory(session, &storage_)) && storage_ ? 1 : 0;
}

HRESULT MAPIObjectQ::AttachEntry(MAPIEntry* entry, int load) {
  if (entry) entry->AddRef();
  if (entry_) entry_->Release();
  entry_ = entry;
  if (!load) return S_OK;
  // An object without an image would load an empty compound file, which no read needs: a
  // table reads a row of every cached message of a large folder this way. The first write or
  // save makes it (Storage()).
  if (!storage_ && !HasImage() && !HasSideImage()) {
    storageDeferred_ = true;
    return S_OK;
  }
  return EnsureStorage() ? S_OK : E_UNEXPECTED;
}

HRESULT MAPIObjectQ::ReadProps(const SPropTagArray* tags, MAPIPropValues& values) {
  if (!Storage()) return E_NOTIMPL;
  return MAPIObject::ReadProps(tags, values);
}

HRESULT MAPIObjectQ::WriteProps(ULONG count, const SPropValue* values) {
  if (WritesAreKept()) {
    if (!EnsureStorage()) return E_OUTOFMEMORY;
    HRESULT hr = MAPIObject::WriteProps(count, values);
    if (SUCCEEDED(hr)) hr = Storage()->Commit(0);
    if (SUCCEEDED(hr)) hr = SideImages()->Keep(ObjectKey(), *entry_, Storage());
    return hr;
  }
  if (!Storage()) return E_NOTIMPL;
  return MAPIObject::WriteProps(count, values);
}

HRESULT MAPIObjectQ::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  if (!count || !values) return E_INVALIDARG;
  *count = 0;
  *values = nullptr;
  return ReadPropsAnswer(tags, flags, true, count, values);
}

HRESULT MAPIObjectQ::GetPropList(ULONG flags, LPSPropTagArray* tags) {
  if (!tags) return E_INVALIDARG;
  *tags = nullptr;
  if (HasImage() && EnsureStorage()) return MAPIObject::GetPropList(flags, tags);
  return FixedPropList(flags, tags);
}

HRESULT MAPIObjectQ::FixedPropList(ULONG flags, LPSPropTagArray* tags) {
  MAPIPropTagArray2 list;
  HRESULT hr = AppendAll(list, kCommonTags);
  if (SUCCEEDED(hr) && ownerKind_ == kTaskOwnerKind) hr = AppendAll(list, kTaskTags);
  if (SUCCEEDED(hr) && ownerKind_ == kCalendarOwnerKind) hr = AppendAll(list, kCalendarTags);
  if (FAILED(hr)) return hr;
  if (processor_) {
    MAPIPropValues map(1);
    if (processor_->ComputeProp(PR_VN_NAME_MAP, map, nullptr) == S_OK && map.Count() == 1) {
      hr = AppendNameMapTags(list, map[0]);
      if (FAILED(hr)) return hr;
    }
    // The owner's own tags (computed ones, the server item's named-value list) are listed as
    // they are for an object with an image.
    hr = processor_->AddPropTags(flags, list, this);
    if (FAILED(hr)) return hr;
  }
  const bool unicode = (flags & MAPI_UNICODE) != 0;
  list.Detach(tags);
  for (ULONG i = 0; *tags && i < (*tags)->cValues; ++i) {
    ULONG& tag = (*tags)->aulPropTag[i];
    if (unicode && PROP_TYPE(tag) == PT_STRING8) tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
    if (!unicode && PROP_TYPE(tag) == PT_UNICODE) tag = CHANGE_PROP_TYPE(tag, PT_STRING8);
  }
  return S_OK;
}

HRESULT MAPIObjectQ::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (IsReadOnly()) return MAPI_E_NO_ACCESS;
  EnsureStorage();
  return MAPIObject::SetProps(count, values, problems);
}

HRESULT MAPIObjectQ::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (IsReadOnly()) return MAPI_E_NO_ACCESS;
  EnsureStorage();
  return MAPIObject::DeleteProps(tags, problems);
}

HRESULT MAPIObjectQ::SaveChanges(ULONG) {
  if (IsReadOnly()) return E_ACCESSDENIED;
  // A read's writes were kept as they were written; the entry takes no image for them.
  if (WritesAreKept()) return S_OK;
  // A storage left for its first use is made now, so that the entry takes the same image as
  // from an object loaded at once: an object opened and saved keeps its entry's image.
  const bool deferred = storageDeferred_;
  IStorage* storage = Storage();
  if (!storage) return deferred ? E_OUTOFMEMORY : S_OK;
  // Changes that no directory entry takes would be lost while the caller hears S_OK.
  if (!entry_) return MAPI_E_NOT_FOUND;
  const bool sideImage = !HasImage();
  HRESULT hr = storage->Commit(0);
  if (FAILED(hr)) return hr;
  hr = entry_->SetPropertyImageFromLockBytes(storage);
  // The entry's image took the side image's values along (the storage was opened from it).
  if (SUCCEEDED(hr) && sideImage) {
    if (EntrySideImages* side = SideImages()) side->Drop(ObjectKey());
  }
  return hr;
}
