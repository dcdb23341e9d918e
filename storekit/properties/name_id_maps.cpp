/*
 * Translates MAPI property names to ids and back. A name is tried against the fixed tables and
 * ranges first, then against the owner's stored map, and gets a new id only when the caller passes
 * a counter for created names. New ids go into a copy of the map, which is saved once at the end
 * of the call and only then offered to the store's cache. The way back picks a source by the range
 * an id lies in and gathers the names in one chained MAPI allocation.
 */
#include "storekit/properties/name_id_maps.h"

#include "storekit/properties/fixed_named_props.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"
#include "platform/mapi/base/interfaces.h"
#include "platform/win32/kernel/text.h"

#include <cstring>

namespace {

constexpr ULONG kIdShift = 16;
constexpr ULONG kObjectTypeMask = 0xF;
constexpr ULONG kMessageObjectType = 5;  // MAPI_MESSAGE; associated messages add 0x40
constexpr ULONG kNumberedNameLast = 80;
constexpr ULONG kNumberedRangeLast = 0x97FF;
constexpr ULONG kFixedRangeLast = 0xA7FF;
constexpr HRESULT kUnnamed = 1;  // GetNamesFromIDs: some ids were given the default name

// A null pointer counts as the zero GUID.
bool IsZeroGuid(const GUID* g) {
  static const GUID zero = {};
  return !g || IsEqualGUID(*g, zero);
}
bool SameGuid(const GUID* a, const GUID& b) { return a && IsEqualGUID(*a, b); }

// The fixed id of a name with a set: string names through the tables, numbers through
// Outlook's ranges and the 0x9200 range; 0 when not fixed.
ULONG FixedIdOfName(const MAPINAMEID& name) {
  if (IsZeroGuid(name.lpguid) && name.ulKind == MNID_STRING) return 0;
  if (!name.lpguid) return 0;
  if (name.ulKind == MNID_STRING) {
    LONG id = FindFixedNamedPropId(name.Kind.lpwstrName, name.lpguid, nullptr);
    // The table lookup reports a miss as -1, while 0 means "not fixed" to the callers here.
    return id < 0 ? 0 : static_cast<ULONG>(id);
  }
  if (name.ulKind != MNID_ID) return 0;
  const ULONG n = static_cast<ULONG>(name.Kind.lID);
  // In these ranges the number is the id, but only under the range's own set or the zero GUID;
  // under another set the name falls through to the stored map.
  if (n >= kOutlookRangeFirst && n <= kOutlookRangeLast) {
    // The zero GUID takes any number of the ranges as it stands.
    const GUID* set = OutlookRangeSet(n);
    if (IsZeroGuid(name.lpguid) || (set && SameGuid(name.lpguid, *set))) return n;
  }
  // Number 5 of this set becomes id 0x9205.
  if (n >= 1 && n <= kNumberedLast && SameGuid(name.lpguid, kNumberedPropSet)) return kNumberedIdBase + n;
  return 0;
}

// The holder of the owner's map: the store's cached one, or one loaded now (`loaded` owns
// it). A missing map gives an empty holder.
HRESULT OpenOwnerMap(const NameMapOwner& owner, MAPINameIdStorageProp** holder,
                     std::unique_ptr<MAPINameIdStorageProp>& loaded) {
  // A cached holder is borrowed and `loaded` stays empty; otherwise `loaded` must outlive every
  // use of `holder`.
  if (owner.cache) {
    if ((*holder = owner.cache->Find(owner.objectNumber, owner.objectType))) return S_OK;
  }
  loaded = std::make_unique<MAPINameIdStorageProp>();
  HRESULT hr = loaded->Load(owner.object, owner.objectNumber, owner.objectType);
  if (FAILED(hr)) return hr;
  *holder = loaded.get();
  return S_OK;
}

}  // namespace

// ---- MAPINameId -------------------------------------------------------------------------------

MAPINameId::MAPINameId(ULONG capacity) {
  // The upper bound keeps both size products below within 32 bits.
  if (!capacity || capacity > 0x00FFFFFF) return;
  void* block = nullptr;
  if (FAILED(MAPIAllocateBuffer(capacity * sizeof(MAPINAMEID*), &block))) return;
  pointers_ = static_cast<MAPINAMEID**>(block);
  std::memset(pointers_, 0, capacity * sizeof(MAPINAMEID*));
  // Chained to the pointer array, as are the GUIDs and strings added later, so freeing that array
  // releases everything.
  if (FAILED(MAPIAllocateMore(capacity * sizeof(MAPINAMEID), pointers_, &block))) {
    Free();
    return;
  }
  entries_ = static_cast<MAPINAMEID*>(block);
  std::memset(entries_, 0, capacity * sizeof(MAPINAMEID));
  // Set last, when both arrays exist, because Add relies on it as its only bounds check.
  capacity_ = capacity;
}

void MAPINameId::Free() {
  MAPIFreeBuffer(pointers_);
  pointers_ = nullptr;
  entries_ = nullptr;
  count_ = capacity_ = 0;
}

// Appends a deep copy of one name, so the caller's strings and GUID may go away afterwards. The
// count moves only at the end: a failed call adds no entry and the next one reuses the slot.
HRESULT MAPINameId::Add(ULONG kind, ULONG number, const WCHAR* name, const GUID* set) {
  if (count_ >= capacity_) return E_INVALIDARG;
  // An empty string name is a name the stored maps keep; only a missing one is refused.
  if (kind == MNID_STRING && !name) return E_INVALIDARG;
  MAPINAMEID& entry = entries_[count_];
  void* block = nullptr;
  if (FAILED(MAPIAllocateMore(sizeof(GUID), pointers_, &block))) return E_OUTOFMEMORY;
  static const GUID zero = {};
  // A missing set is stored as the zero GUID, so lpguid is never null in a finished entry.
  std::memcpy(block, set ? set : &zero, sizeof(GUID));
  entry.lpguid = static_cast<GUID*>(block);
  entry.ulKind = kind;
  if (kind == MNID_STRING) {
    const size_t length = wcslen(name);
    const ULONG bytes = static_cast<ULONG>((length + 1) * sizeof(WCHAR));
    if (FAILED(MAPIAllocateMore(bytes, pointers_, &block))) return E_OUTOFMEMORY;
    std::memcpy(block, name, bytes);
    entry.Kind.lpwstrName = static_cast<WCHAR*>(block);
  } else {
    entry.Kind.lID = static_cast<LONG>(number);
  }
  pointers_[count_++] = &entry;
  return S_OK;
}

// Passes both number and text; Add uses the one that the kind selects.
HRESULT MAPINameId::AddEntry(const StoredName& entry) {
  return Add(entry.kind, entry.number, entry.name.c_str(), &entry.set);
}

// Hands the whole allocation to the caller, who frees it through the pointer array. Clearing the
// pointer first makes Free reset the builder without releasing what was handed over; with null
// `names` the allocation is freed here.
void MAPINameId::Detach(ULONG* count, MAPINAMEID*** names) {
  if (count) *count = count_;
  if (names) {
    *names = pointers_;
    pointers_ = nullptr;
  }
  Free();
}

// ---- MAPINameMapCache ---------------------------------------------------------------------

MAPINameIdStorageProp* MAPINameMapCache::Find(ULONG objectNumber, ULONG objectType) const {
  // The returned pointer is borrowed and ends when Put replaces the holder with the same key.
  for (const auto& holder : holders_)
    if (holder->ObjectNumber() == objectNumber && holder->ObjectType() == objectType) return holder.get();
  return nullptr;
}

void MAPINameMapCache::Put(std::unique_ptr<MAPINameIdStorageProp> holder) {
  // The key is read before the holder is moved. Erasing first leaves one holder per object number
  // and type.
  const ULONG number = holder->ObjectNumber(), type = holder->ObjectType();
  std::erase_if(holders_, [&](const auto& h) { return h->ObjectNumber() == number && h->ObjectType() == type; });
  holders_.push_back(std::move(holder));
}

// ---- MAPINameIdMapContext ------------------------------------------------------------------

// The working state of one names-to-ids call on an owner.
class MAPINameIdMapContext {
 public:
  // The owner is held by reference and must outlive the context. A null `created` makes the call a
  // pure lookup.
  MAPINameIdMapContext(const NameMapOwner& owner, ULONG* created) : owner_(owner), created_(created) {}

  HRESULT Open() {
    HRESULT hr = OpenOwnerMap(owner_, &map_, loaded_);
    if (FAILED(hr)) return hr;
    storedCount_ = map_->Count();
    // The names are copied so that one search covers both stored names and those created during
    // this call.
    for (ULONG i = 0; i < storedCount_; ++i) {
      StoredName entry;
      if (ReadStoredName(map_->Entries()[i], entry)) entries_.push_back(std::move(entry));
    }
    return S_OK;
  }

  // The id of a name that no fixed source holds: a stored (or earlier created) entry of
  // the same kind, set and name; else a new id when names may be created.
  HRESULT FindOrAssign(const MAPINAMEID& name, ULONG base, ULONG last, ULONG* id, ULONG* errors) {
    // Created names are appended to this list, so a name given twice in one call gets the same id
    // both times.
    for (const StoredName& entry : entries_) {
      if (StoredNameMatches(entry, name)) {
        *id = entry.id;
        return S_OK;
      }
    }
    if (!created_) {
      *id = 0;
      // For a lookup, a number in this set is its own id and no error; any other unknown name
      // yields id 0 and counts as one.
      if (name.ulKind == MNID_ID && SameGuid(name.lpguid, kProductPropSet)) *id = static_cast<ULONG>(name.Kind.lID);
      else ++*errors;
      return S_OK;
    }
    // With 3 stored entries the first new id is base + 3 and the next base + 4. The stored count
    // includes entries that could not be read, so their places are not handed out again.
    const ULONG next = lastAssigned_ ? lastAssigned_ + 1 : base + storedCount_;
    // The second test catches a sum that wrapped around.
    if (next > last || next < base) return MAPI_E_NOT_ENOUGH_MEMORY;
    // The map is copied at the first new name and only the copy grows, so a failed save leaves a
    // cached map as it was. An owner without a map starts from an empty one.
    if (!grown_) {
      grown_ = std::make_unique<MAPINameIdStorageProp>();
      HRESULT hr = map_->HoldsMap() ? map_->CopyTo(*grown_) : grown_->CreateEmpty();
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = grown_->AddName(name, next);
    if (FAILED(hr)) return hr;
    StoredName created;
    // The new entry is read back from the end of the map, so it is searched in the same form as
    // the stored ones.
    if (!ReadStoredName(grown_->Entries()[grown_->Count() - 1], created)) return E_FAIL;
    entries_.push_back(std::move(created));
    ++*created_;
    lastAssigned_ = next;
    *id = next;
    return S_OK;
  }

  HRESULT SaveIfGrown() {
    // A call that created no names writes nothing.
    if (!grown_) return S_OK;
    return grown_->Save(owner_.object, owner_.objectNumber, owner_.objectType);
  }

  // Hands the map to the store's cache: the grown map when it was saved, else a freshly
  // loaded one.
  void Close(bool grownSaved) {
    if (!owner_.cache) return;
    // Put destroys the cached holder that map_ may point to, so the context must not be used after
    // this.
    if (grown_ && grownSaved) {
      // Put files a holder under its own number and type, so the key has to be set first.
      grown_->SetKey(owner_.objectNumber, owner_.objectType);
      owner_.cache->Put(std::move(grown_));
    } else if (loaded_ && !grown_) {
      // An owner without a map is cached too, which spares later calls the load. When growth was
      // not saved, neither map is cached.
      owner_.cache->Put(std::move(loaded_));
    }
  }

 private:
  const NameMapOwner& owner_;
  ULONG* created_;
  MAPINameIdStorageProp* map_ = nullptr;
  std::unique_ptr<MAPINameIdStorageProp> loaded_;
  std::unique_ptr<MAPINameIdStorageProp> grown_;
  std::vector<StoredName> entries_;
  ULONG storedCount_ = 0;
  ULONG lastAssigned_ = 0;
};

// ---- MAPINameIdMapsReadOnly ----------------------------------------------------------------

MAPINameIdMapsReadOnly::MAPINameIdMapsReadOnly(const NameMapOwner* owner, SPropTagArray* tags, const GUID* setFilter,
                                               ULONG nameCount, MAPINAMEID** names)
    : owner_(owner), tags_(tags), setFilter_(setFilter), nameCount_(nameCount), names_(names) {}

HRESULT MAPINameIdMapsReadOnly::MapNamesToIds(ULONG ownerType, MAPIPropTagList* out, ULONG* errorCount,
                                      MAPINameIdMapContext* context) {
  // The mask drops the associated flag: 0x45 & 0xF = 5, so associated messages use the message id
  // range as well.
  const bool message = (ownerType & kObjectTypeMask) == kMessageObjectType;
  const ULONG base = message ? kMessageStoredIdBase : kStoredIdBase;
  const ULONG last = message ? kMessageStoredIdLast : kStoredIdLast;
  ULONG errors = 0;
  for (ULONG i = 0; i < nameCount_; ++i) {
    const MAPINAMEID* name = names_ ? names_[i] : nullptr;
    ULONG id = 0;
    // A null name is counted as an error but still gets a tag of 0 below, so the tags stay
    // parallel to the names.
    if (!name) {
      ++errors;
    } else if (!(id = FixedIdOfName(*name))) {
      // Without a context only fixed names can be mapped.
      if (!context) return E_NOTIMPL;
      HRESULT hr = context->FindOrAssign(*name, base, last, &id, &errors);
      // Running out of ids is reported as such; other failures become E_FAIL.
      if (hr == MAPI_E_NOT_ENOUGH_MEMORY) return hr;
      if (FAILED(hr)) return E_FAIL;
    }
    if (out) {
      // The type half stays 0, since a name does not tell the type: id 0x9205 becomes tag
      // 0x92050000.
      HRESULT hr = out->Append(id << kIdShift);
      if (FAILED(hr)) return hr;
    }
  }
  if (errorCount) *errorCount = errors;
  return S_OK;
}

HRESULT MAPINameIdMapsReadOnly::GetIDsFromNames(SPropTagArray** tags, ULONG* created) {
  if (!tags || !owner_) return E_INVALIDARG;
  SPropTagArray* callers = *tags;
  // A caller's array needs a slot for each name; it is filled in place and never enlarged.
  if (callers && callers->cValues < nameCount_) return E_INVALIDARG;
  MAPINameIdMapContext context(*owner_, created);
  HRESULT hr = context.Open();
  if (FAILED(hr)) return hr;
  MAPIPropTagList list(nameCount_ ? nameCount_ : 1);
  if (!list.Tags()) return E_OUTOFMEMORY;
  ULONG errors = 0;
  // Map one name at a time so that the slots the caller filled keep their tags in place.
  for (ULONG i = 0; i < nameCount_; ++i) {
    if (callers && PROP_ID(callers->aulPropTag[i])) {
      list.Append(callers->aulPropTag[i]);
      continue;
    }
    // The one-name mappers share the context, so new ids continue from one name to the next.
    MAPINameIdMapsReadOnly one(owner_, nullptr, setFilter_, 1, names_ ? names_ + i : nullptr);
    ULONG oneErrors = 0;
    hr = one.MapNamesToIds(owner_->objectType, &list, &oneErrors, &context);
    // Leaves the loop without returning, because Close below must still run; names created so far
    // are then not saved.
    if (FAILED(hr)) break;
    errors += oneErrors;
  }
  bool saved = false;
  if (SUCCEEDED(hr)) {
    // New ids count only once the grown map is stored.
    hr = context.SaveIfGrown();
    saved = SUCCEEDED(hr);
  }
  context.Close(saved);
  if (FAILED(hr)) return hr;
  if (callers) {
    // The caller's array is written only after everything succeeded. Each pass above added exactly
    // one tag, so index i is the same name in both.
    for (ULONG i = 0; i < nameCount_; ++i) callers->aulPropTag[i] = list.TagAt(i);
    callers->cValues = nameCount_;
  } else {
    list.Detach(tags);
  }
  // This is a success code: the array is valid, and a name that failed has tag 0 in its slot.
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT MAPINameIdMapsReadOnly::GetIDsFromNamesAlloc(SPropTagArray** tags, ULONG* created) {
  // FindOrAssign only increments the counter, so it has to start at 0; callers of GetIDsFromNames
  // set it themselves.
  if (created) *created = 0;
  return GetIDsFromNames(tags, created);
}

HRESULT MAPINameIdMaps::GetNamesFromIDs(ULONG flags, SPropTagArray** tags, ULONG* count, MAPINAMEID*** names) {
  if (!tags || !count || !names) return E_INVALIDARG;
  // Excluding both kinds of name leaves nothing to return, so no map is opened.
  if ((flags & MAPI_NO_STRINGS) && (flags & MAPI_NO_IDS)) {
    MAPIPropTagList empty(ULONG{0});
    empty.Detach(tags);
    *count = 0;
    *names = nullptr;
    return S_OK;
  }
  // Given tags ask for the names of just those ids; a null array asks for every stored name and
  // receives the tags too.
  if (*tags) {
    tags_ = *tags;
    return GetNamesOfIds(count, names);
  }
  return GetAllNames(tags, count, names);
}

HRESULT MAPINameIdMaps::GetAllNames(SPropTagArray** tags, ULONG* count, MAPINAMEID*** names) {
  *count = 0;
  *names = nullptr;
  MAPINameIdStorageProp* map = nullptr;
  std::unique_ptr<MAPINameIdStorageProp> loaded;
  HRESULT hr = owner_ ? OpenOwnerMap(*owner_, &map, loaded) : E_INVALIDARG;
  if (FAILED(hr)) return hr;
  MAPIPropTagList list(map->Count());
  if (!map->HoldsMap()) {
    // Even this failure hands the caller a tag array.
    list.Detach(tags);
    return MAPI_E_NOT_FOUND;
  }
  // The builder refuses a capacity of 0, hence at least 1.
  MAPINameId builder(map->Count() ? map->Count() : 1);
  for (ULONG i = 0; i < map->Count(); ++i) {
    StoredName entry;
    if (!ReadStoredName(map->Entries()[i], entry)) continue;
    if (setFilter_ && !IsEqualGUID(*setFilter_, entry.set)) continue;
    // Tag and name are added as a pair after the skips above, which keeps the two results
    // parallel.
    if (FAILED(hr = list.Append(entry.id << kIdShift)) || FAILED(hr = builder.AddEntry(entry))) return hr;
  }
  list.Detach(tags);
  builder.Detach(count, names);
  return S_OK;
}

// Adds one name for each tag in turn. Ids in the fixed ranges are answered without any map; the
// others go to the source object when there is one, else to the owner's map, and those still
// without a name get a default one.
HRESULT MAPINameIdMaps::GetNamesOfIds(ULONG* count, MAPINAMEID*** names) {
  *count = 0;
  *names = nullptr;
  if (!tags_) return E_INVALIDARG;
  MAPINameId builder(tags_->cValues ? tags_->cValues : 1);
  MAPINameIdStorageProp* map = nullptr;
  std::unique_ptr<MAPINameIdStorageProp> loaded;
  HRESULT status = S_OK;
  for (ULONG i = 0; i < tags_->cValues; ++i) {
    const ULONG tag = tags_->aulPropTag[i];
    const ULONG id = PROP_ID(tag);
    HRESULT hr = S_OK;
    bool named = true;
    if (id >= kOutlookRangeFirst && id <= kOutlookRangeLast) {
      // The reverse of FixedIdOfName: the id itself is the number, and a range without a known set
      // gives the zero GUID.
      hr = builder.Add(MNID_ID, id, nullptr, OutlookRangeSet(id));
    } else if (id >= kNumberedIdBase && id <= kNumberedRangeLast) {
      // Id 0x9205 gives number 5.
      const ULONG number = id - kNumberedIdBase;
      hr = builder.Add(MNID_ID, number, nullptr, number <= kNumberedNameLast ? &kNumberedPropSet : nullptr);
    } else if (id >= kFixedNamedIdFirst && id <= kFixedRangeLast) {
      const WCHAR *prefix = nullptr, *text = nullptr;
      const GUID* set = nullptr;
      named = FixedNamedPropName(id, &prefix, &text, &set);
      if (named) {
        // The table keeps the prefix apart, so the full text is joined here; Add copies it before
        // the string goes away.
        std::u16string full = std::u16string(prefix) + text;
        hr = builder.Add(MNID_STRING, 0, full.c_str(), set);
      }
    } else if (source_) {
      // The source is asked for one id at a time through an array on the stack.
      SizedSPropTagArray(1, one) = {1, {tag}};
      SPropTagArray* asked = reinterpret_cast<SPropTagArray*>(&one);
      ULONG sourceCount = 0;
      MAPINAMEID** sourceNames = nullptr;
      status = source_->GetNamesFromIDs(&asked, nullptr, 0, &sourceCount, &sourceNames);
      named = sourceCount == 1 && sourceNames && sourceNames[0];
      if (named) {
        const MAPINAMEID& n = *sourceNames[0];
        // Kind is a union, so for a string name the number read here is meaningless; Add ignores
        // it for that kind.
        hr = builder.Add(n.ulKind, static_cast<ULONG>(n.Kind.lID), n.ulKind == MNID_STRING ? n.Kind.lpwstrName : nullptr,
                         n.lpguid);
      }
      // The builder holds its own copy by now.
      MAPIFreeBuffer(sourceNames);
      // Freed only if the source put its own array in place of the one on the stack.
      if (asked != reinterpret_cast<SPropTagArray*>(&one)) MAPIFreeBuffer(asked);
    } else {
      // Opened at the first id that needs it and kept for the rest of the loop, so a request for
      // fixed ids alone never loads a map.
      if (!map) {
        HRESULT loadResult = owner_ ? OpenOwnerMap(*owner_, &map, loaded) : E_INVALIDARG;
        if (FAILED(loadResult)) return loadResult;
      }
      // FindName receives the builder and adds the name itself, so nothing is added here on
      // success.
      const HRESULT found = map->FindName(tag, builder, setFilter_);
      named = found == S_OK;
      // No map, or no entry for the id, leaves the id for the default name.
      if (FAILED(found) && found != MAPI_E_NOT_FOUND && found != E_POINTER) hr = found;
    }
    if (FAILED(hr)) return hr;
    if (named) continue;
    if (status == S_OK) status = kUnnamed;
    // The processor may supply the name itself; 0 means it did, and the default name is skipped.
    if (owner_ && owner_->processor && owner_->processor->ResolveNamedIds(tag, builder) == 0) {
      status = S_OK;
      continue;
    }
    // The default name is the id as a number in the product's set: 0x9900 becomes number 0x9900,
    // which a lookup in FindOrAssign turns back into the same id if no stored name matches.
    if (FAILED(hr = builder.Add(MNID_ID, id, nullptr, &kProductPropSet))) return hr;
  }
  if (FAILED(status)) return status;
  if (status != S_OK && status != kUnnamed) return E_UNEXPECTED;
  builder.Detach(count, names);
  // kUnnamed is a success code, so the names are handed out along with it.
  return status;
}
