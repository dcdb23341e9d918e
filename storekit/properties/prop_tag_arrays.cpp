/*
 * Edits MAPI property tag arrays and problem arrays held in MAPI buffers. To grow, a method
 * allocates a larger block, copies what is in use, frees the old block and only then swaps the
 * pointer, so a failed allocation leaves the earlier array intact. Removal works in place and
 * allocates nothing. Detach and Attach move ownership of a raw array out of or into an object. The
 * free functions at the end do the same work on bare arrays, searching either by whole tag or by
 * property id alone, and the two give different answers when only the type differs.
 */
#include "storekit/properties/prop_tag_arrays.h"

#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/tags.h"
#include "platform/win32/kernel/text.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr ULONG kTagListGrowth = 256;
// Keeps an array's byte size within a ULONG: 0x3FFFFFF0 tags of 4 bytes are 0xFFFFFFC0 bytes, and
// the leading count adds 4 more.
constexpr ULONG kMaxTags = 0x3FFFFFF0;
constexpr ULONG kRtfCompressedId = 0x1009;
constexpr ULONG kInstanceKeyId = 0x0FF6;
constexpr ULONG kAlwaysCopiedTags[] = {PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS, PR_MSG_STATUS, PR_RTF_IN_SYNC};

// Results of TagArrayContains, where 0 means no match. The first type in a name is that of the tag
// asked for, the second that of the entry found.
enum : int { kContainsExact = 1, kUnicodeForString8 = 2, kString8ForUnicode = 3, kBinaryForString8 = 4 };

// A tag array with room for `capacity` tags and `count` of them in use, zero-filled.
SPropTagArray* NewTagArray(ULONG capacity) {
  if (capacity > kMaxTags) return nullptr;
  void* block = nullptr;
  // A capacity of 0 still gets a block with one slot, so null means failure and never an empty
  // array.
  const ULONG size = static_cast<ULONG>(CbNewSPropTagArray(capacity ? capacity : 1));
  if (FAILED(MAPIAllocateBuffer(size, &block))) return nullptr;
  std::memset(block, 0, size);
  return static_cast<SPropTagArray*>(block);
}

// Removes every tag matching `match` by moving the last tag into its place.
template <typename Match>
HRESULT RemoveTagsWhere(SPropTagArray* tags, Match match) {
  // The order of the tags is not kept. S_FALSE says that nothing matched and is still a success
  // code.
  if (!tags) return E_POINTER;
  bool removed = false;
  for (ULONG i = 0; i < tags->cValues;) {
    if (match(tags->aulPropTag[i])) {
      // The index stays where it is, because the tag just moved in has not been tested yet.
      // Removing A from {A, B, C} gives {C, B}, and C is looked at next.
      tags->aulPropTag[i] = tags->aulPropTag[--tags->cValues];
      removed = true;
    } else {
      ++i;
    }
  }
  return removed ? S_OK : S_FALSE;
}

}  // namespace

// ---- MAPIPropTagArray2 --------------------------------------------------------------------

MAPIPropTagArray2::~MAPIPropTagArray2() {
  MAPIFreeBuffer(tags_);
  tags_ = nullptr;
}

void MAPIPropTagArray2::Free() {
  MAPIFreeBuffer(tags_);
  tags_ = nullptr;
  count_ = 0;
}

// Without an out pointer the array is freed, so the object ends up empty either way.
void MAPIPropTagArray2::Detach(SPropTagArray** tags) {
  if (tags) *tags = tags_;
  else MAPIFreeBuffer(tags_);
  tags_ = nullptr;
  count_ = 0;
}

void MAPIPropTagArray2::Attach(SPropTagArray** tags) {
  // Comes before the null check, so attaching nothing still empties the object. The call is
  // virtual and drops a derived class's names too.
  Free();
  if (!tags || !*tags) return;
  tags_ = *tags;
  count_ = tags_->cValues;
  *tags = nullptr;
}

// Builds the larger copy but leaves tags_ alone; the calling method fills the new slots, frees the
// old array and installs the new one.
HRESULT MAPIPropTagArray2::Grow(ULONG extra, SPropTagArray** grown) {
  // Subtracting from the limit, rather than adding to count_, keeps a huge `extra` from wrapping
  // the sum.
  if (extra > kMaxTags - count_) return E_OUTOFMEMORY;
  SPropTagArray* bigger = NewTagArray(count_ + extra);
  if (!bigger) return E_OUTOFMEMORY;
  // Only count_ tags are copied, so zero slots left behind by RemoveAt are dropped here and
  // cValues agrees with count_ again.
  if (tags_) std::memcpy(bigger->aulPropTag, tags_->aulPropTag, count_ * sizeof(ULONG));
  bigger->cValues = count_;
  *grown = bigger;
  return S_OK;
}

HRESULT MAPIPropTagArray2::AppendTag(ULONG tag) {
  SPropTagArray* grown = nullptr;
  HRESULT hr = Grow(1, &grown);
  if (FAILED(hr)) return hr;
  grown->aulPropTag[grown->cValues++] = tag;
  MAPIFreeBuffer(tags_);
  tags_ = grown;
  count_ = grown->cValues;
  return S_OK;
}

HRESULT MAPIPropTagArray2::AddTagIfNew(ULONG tag) {
  // Only ids are compared: a tag held with the same id but another type counts as present. The
  // S_FALSE passes SUCCEEDED, so a caller that needs to know whether the tag went in must compare
  // with S_OK.
  if (IndexOfPropId(tag) >= 0) return S_FALSE;
  HRESULT hr = AppendTag(tag);
  if (SUCCEEDED(hr)) ++added_;
  return hr;
}

HRESULT MAPIPropTagArray2::AppendTags(const SPropTagArray* tags) {
  if (!tags) return E_INVALIDARG;
  SPropTagArray* grown = nullptr;
  HRESULT hr = Grow(tags->cValues, &grown);
  if (FAILED(hr)) return hr;
  std::memcpy(grown->aulPropTag + count_, tags->aulPropTag, tags->cValues * sizeof(ULONG));
  grown->cValues = count_ + tags->cValues;
  // Freed only after the last read of `tags`, which may therefore be this object's own array.
  MAPIFreeBuffer(tags_);
  tags_ = grown;
  count_ = grown->cValues;
  return S_OK;
}

HRESULT MAPIPropTagArray2::MergeTags(const SPropTagArray* tags) {
  if (!tags) return E_INVALIDARG;
  SPropTagArray* grown = nullptr;
  HRESULT hr = Grow(tags->cValues, &grown);
  if (FAILED(hr)) return hr;
  // New tags are compared, type included, only with those held before the call. Merging {A, B, 0,
  // B} into {A} skips A and the zero and gives {A, B, B}.
  const ULONG before = count_;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    if (!tag) continue;
    bool held = false;
    for (ULONG k = 0; k < before && !held; ++k) held = grown->aulPropTag[k] == tag;
    if (held) continue;
    grown->aulPropTag[grown->cValues++] = tag;
    ++added_;
  }
  MAPIFreeBuffer(tags_);
  tags_ = grown;
  count_ = grown->cValues;
  return S_OK;
}

HRESULT MAPIPropTagArray2::RemoveTag(ULONG tag) {
  if (!tags_) return E_INVALIDARG;
  for (ULONG i = 0; i < count_; ++i)
    if (tags_->aulPropTag[i] == tag) return RemoveAt(i);
  return E_INVALIDARG;
}

HRESULT MAPIPropTagArray2::RemoveAt(ULONG index) {
  if (!tags_ || index >= count_) return E_INVALIDARG;
  // Closes the gap and keeps the order. Only count_ drops, not cValues: removing index 0 from {A,
  // B, C} leaves {B, C, 0} with count_ 2 and cValues 3 until Compact or the next growth.
  std::memmove(tags_->aulPropTag + index, tags_->aulPropTag + index + 1, (count_ - index - 1) * sizeof(ULONG));
  tags_->aulPropTag[--count_] = 0;
  return S_OK;
}

void MAPIPropTagArray2::Compact() {
  // Equal counts mean that no slot was vacated since the array was last built, so there is nothing
  // to squeeze out.
  if (!tags_ || tags_->cValues == count_) return;
  ULONG kept = 0;
  for (ULONG i = 0; i < tags_->cValues; ++i)
    if (tags_->aulPropTag[i]) tags_->aulPropTag[kept++] = tags_->aulPropTag[i];
  tags_->cValues = kept;
}

int MAPIPropTagArray2::IndexOfPropId(ULONG tag) const {
  for (ULONG i = 0; tags_ && i < count_; ++i)
    if (PROP_ID(tags_->aulPropTag[i]) == PROP_ID(tag)) return static_cast<int>(i);
  return -1;
}

HRESULT MAPIPropTagArray2::SplitNamedTags(SPropTagArray** otherTags, SPropTagArray** namedTags) const {
  if (!otherTags || !namedTags) return E_INVALIDARG;
  // The out pointers are not written here, so a caller must set them to null beforehand or test
  // for S_FALSE.
  if (!tags_) return S_FALSE;
  // Each half gets room for all the tags, as either may receive every one. The caller owns both
  // results and frees each with MAPIFreeBuffer.
  SPropTagArray* other = NewTagArray(count_);
  SPropTagArray* named = NewTagArray(count_);
  if (!other || !named) {
    MAPIFreeBuffer(other);
    MAPIFreeBuffer(named);
    return E_OUTOFMEMORY;
  }
  for (ULONG i = 0; i < count_; ++i) {
    SPropTagArray* to = IsNamedPropTag(tags_->aulPropTag[i]) ? named : other;
    to->aulPropTag[to->cValues++] = tags_->aulPropTag[i];
  }
  *otherTags = other;
  *namedTags = named;
  return S_OK;
}

// ---- MAPIPropTagArray2WithVnxPropIds --------------------------------------------------------

MAPIPropTagArray2WithVnxPropIds::~MAPIPropTagArray2WithVnxPropIds() { Free(); }

void MAPIPropTagArray2WithVnxPropIds::Free() {
  // The strings go before the array that points at them. Resetting the count and the pointer lets
  // Free run again, as it does when the destructor follows an explicit call.
  for (ULONG i = 0; i < nameCount_; ++i) std::free(names_[i].name);
  std::free(names_);
  names_ = nullptr;
  nameCount_ = 0;
  MAPIPropTagArray2::Free();
}

HRESULT MAPIPropTagArray2WithVnxPropIds::AddTagWithName(ULONG tag, const WCHAR* name) {
  WCHAR* copy = nullptr;
  if (name) {
    const size_t length = wcslen(name);
    copy = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, name, (length + 1) * sizeof(WCHAR));
  }
  // The enlarged block is stored at once, since realloc has already given up the old one. If the
  // tag is then refused, the extra entry stays unused because nameCount_ has not moved.
  NameEntry* grown = static_cast<NameEntry*>(std::realloc(names_, (nameCount_ + 1) * sizeof(NameEntry)));
  if (!grown) {
    std::free(copy);
    return E_OUTOFMEMORY;
  }
  names_ = grown;
  // The tag goes in only once its name has room, so tags and names stay paired.
  HRESULT hr = AddTagIfNew(tag);
  // S_FALSE for an id already held lands here too: the new name is dropped and the first one
  // stays.
  if (hr != S_OK) {
    std::free(copy);
    return hr;
  }
  names_[nameCount_++] = {0, copy};
  return S_OK;
}

// ---- MAPIPropTagList ----------------------------------------------------------------------

MAPIPropTagList::MAPIPropTagList(ULONG capacity) {
  // A constructor cannot return an error. After a failed allocation capacity_ stays 0 and the
  // first Append tries again.
  if ((tags_ = NewTagArray(capacity))) capacity_ = capacity;
}

MAPIPropTagList::MAPIPropTagList(const SPropTagArray* tags) {
  if (!tags) return;
  if ((tags_ = NewTagArray(tags->cValues))) {
    // The size covers the leading count as well, so cValues arrives with the tags. The list starts
    // full and the next Append grows it.
    std::memcpy(tags_, tags, CbSPropTagArray(tags));
    capacity_ = tags->cValues;
  }
}

MAPIPropTagList::MAPIPropTagList(SPropTagArray** tags, ULONG capacity) {
  if (tags && *tags) {
    // Takes the caller's array over as empty room: its old count becomes the capacity, its tags
    // are overwritten by later appends, and the `capacity` argument is ignored.
    tags_ = *tags;
    capacity_ = tags_->cValues;
    tags_->cValues = 0;
    *tags = nullptr;
  } else if ((tags_ = NewTagArray(capacity))) {
    capacity_ = capacity;
  }
}

void MAPIPropTagList::Free() {
  MAPIFreeBuffer(tags_);
  tags_ = nullptr;
  capacity_ = 0;
}

void MAPIPropTagList::Detach(SPropTagArray** tags) {
  if (tags) *tags = tags_;
  else MAPIFreeBuffer(tags_);
  tags_ = nullptr;
  capacity_ = 0;
}

ULONG MAPIPropTagList::TagAt(ULONG index) const { return tags_ && index < tags_->cValues ? tags_->aulPropTag[index] : 0; }

HRESULT MAPIPropTagList::Append(ULONG tag) {
  const ULONG count = Count();
  if (!tags_ || count >= capacity_) {
    if (capacity_ > kMaxTags - kTagListGrowth) return E_OUTOFMEMORY;
    // Room goes from 0 to 256 to 512 and so on, so a long column set is copied once per 256
    // appends instead of at each one.
    SPropTagArray* grown = NewTagArray(capacity_ + kTagListGrowth);
    if (!grown) return E_OUTOFMEMORY;
    if (tags_) std::memcpy(grown, tags_, CbSPropTagArray(tags_));
    MAPIFreeBuffer(tags_);
    tags_ = grown;
    capacity_ += kTagListGrowth;
  }
  tags_->aulPropTag[tags_->cValues++] = tag;
  return S_OK;
}

HRESULT MAPIPropTagList::AppendNonZero(ULONG tag) { return tag ? Append(tag) : S_FALSE; }

int MAPIPropTagList::IndexOfInstanceKey() const {
  // Matching by id finds the column whatever its type, even when it is typed PT_ERROR.
  for (ULONG i = 0; i < Count(); ++i)
    if (PROP_ID(tags_->aulPropTag[i]) == kInstanceKeyId) return static_cast<int>(i);
  return -1;
}

// ---- MAPIPropProblems ---------------------------------------------------------------------

void MAPIPropProblems::Free() {
  MAPIFreeBuffer(problems_);
  problems_ = nullptr;
  count_ = 0;
}

HRESULT MAPIPropProblems::AddProblem(const SPropValue* values, ULONG index, SCODE code) {
  // Lets callers report problems without asking first whether anyone wants them.
  if (!wanted_) return S_FALSE;
  if (!values) return E_INVALIDARG;
  void* block = nullptr;
  const ULONG size = static_cast<ULONG>(CbNewSPropProblemArray(count_ + 1));
  if (FAILED(MAPIAllocateBuffer(size, &block))) return E_OUTOFMEMORY;
  SPropProblemArray* grown = static_cast<SPropProblemArray*>(block);
  if (problems_) std::memcpy(grown->aProblem, problems_->aProblem, count_ * sizeof(SPropProblem));
  // `index` is the position in the caller's `values` and must lie within it, as no length is
  // passed here to check it against.
  grown->aProblem[count_] = {index, values[index].ulPropTag, code};
  grown->cProblem = ++count_;
  MAPIFreeBuffer(problems_);
  problems_ = grown;
  return S_OK;
}

void MAPIPropProblems::Detach(SPropProblemArray** problems) {
  // When problems are not wanted the caller's pointer stays untouched. When they are wanted and
  // none occurred, it becomes null.
  if (!wanted_ || !problems) return;
  *problems = problems_;
  problems_ = nullptr;
  count_ = 0;
}

// ---- Free functions -----------------------------------------------------------------------

HRESULT RemoveTagsInIdRange(ULONG lowId, ULONG highId, SPropTagArray* tags) {
  // Both bounds are included, and the last tags move into the gaps, so the order changes.
  return RemoveTagsWhere(tags, [&](ULONG t) { return PROP_ID(t) >= lowId && PROP_ID(t) <= highId; });
}

HRESULT RemoveTagById(ULONG tag, SPropTagArray* tags) {
  return RemoveTagsWhere(tags, [&](ULONG t) { return PROP_ID(t) == PROP_ID(tag); });
}

// Replaces the caller's array: on success the old pointer is freed and any other copy of it
// dangles, on failure the old array stays in place.
HRESULT AddAlwaysCopiedTags(SPropTagArray** tags) {
  if (!tags || !*tags) return E_INVALIDARG;
  const SPropTagArray* old = *tags;
  constexpr ULONG extra = sizeof kAlwaysCopiedTags / sizeof kAlwaysCopiedTags[0];
  if (old->cValues > kMaxTags - extra) return E_OUTOFMEMORY;
  SPropTagArray* grown = NewTagArray(old->cValues + extra);
  if (!grown) return E_OUTOFMEMORY;
  std::memcpy(grown, old, CbSPropTagArray(old));
  // The comparison includes the type. Searching `grown` rather than `old` also covers the tags
  // added a moment before.
  for (ULONG tag : kAlwaysCopiedTags)
    if (FindTagInArray(tag, grown) < 0) grown->aulPropTag[grown->cValues++] = tag;
  MAPIFreeBuffer(*tags);
  *tags = grown;
  return S_OK;
}

int FindRtfCompressedIndex(ULONG count, const SPropValue* values) {
  // Goes by id, so a column that came back as PT_ERROR is found too, which the exact comparison in
  // FindPropValue would miss.
  for (ULONG i = 0; values && i < count; ++i)
    if (PROP_ID(values[i].ulPropTag) == kRtfCompressedId) return static_cast<int>(i);
  return -1;
}

int FindPropValue(ULONG tag, ULONG count, const SPropValue* values) {
  for (ULONG i = 0; values && i < count; ++i)
    if (values[i].ulPropTag == tag) return static_cast<int>(i);
  return -1;
}

int FindTagInArray(ULONG tag, const SPropTagArray* tags) {
  for (ULONG i = 0; tags && i < tags->cValues; ++i)
    if (tags->aulPropTag[i] == tag) return static_cast<int>(i);
  return -1;
}

// The first entry that matches in either way decides. With variants allowed, asking for the
// Unicode form of a tag in an array that lists its 8-bit form first gives kUnicodeForString8, even
// if the exact tag follows.
int TagArrayContains(ULONG tag, const SPropTagArray* tags, bool matchVariants) {
  for (ULONG i = 0; tags && i < tags->cValues; ++i) {
    const ULONG entry = tags->aulPropTag[i];
    if (entry == tag) return kContainsExact;
    if (!matchVariants || PROP_ID(entry) != PROP_ID(tag)) continue;
    const ULONG type = PROP_TYPE(tag), entryType = PROP_TYPE(entry);
    if (type == PT_UNICODE && entryType == PT_STRING8) return kUnicodeForString8;
    if (type == PT_STRING8 && entryType == PT_UNICODE) return kString8ForUnicode;
    if (type == PT_BINARY && entryType == PT_STRING8) return kBinaryForString8;
  }
  return 0;
}

bool GuidInList(const GUID& guid, ULONG count, const GUID* guids) {
  for (ULONG i = 0; guids && i < count; ++i)
    if (IsEqualGUID(guids[i], guid)) return true;
  return false;
}

int FindPropIdInTags(ULONG tag, const ULONG* tags, ULONG length) {
  for (ULONG i = 0; tags && i < length; ++i)
    if (PROP_ID(tags[i]) == PROP_ID(tag)) return static_cast<int>(i);
  return -1;
}

LONG RowIdOfRow(const SRow& row) {
  int at = FindPropValue(PR_ROWID, row.cValues, row.lpProps);
  // The match needs PR_ROWID's own type, so Value.l is the member that is set.
  return at < 0 ? -1 : row.lpProps[at].Value.l;
}

HRESULT DuplicateBinary(const SBinary& binary, SBinary** copy) {
  if (!copy) return E_INVALIDARG;
  void* block = nullptr;
  if (FAILED(MAPIAllocateBuffer(sizeof(SBinary), &block))) return E_OUTOFMEMORY;
  SBinary* out = static_cast<SBinary*>(block);
  out->cb = 0;
  out->lpb = nullptr;
  if (binary.cb && binary.lpb) {
    void* bytes = nullptr;
    // Chained to the SBinary, so one MAPIFreeBuffer on the copy releases the bytes as well.
    if (FAILED(MAPIAllocateMore(binary.cb, out, &bytes))) {
      MAPIFreeBuffer(out);
      return E_OUTOFMEMORY;
    }
    std::memcpy(bytes, binary.lpb, binary.cb);
    out->cb = binary.cb;
    out->lpb = static_cast<BYTE*>(bytes);
  }
  *copy = out;
  return S_OK;
}

void FreeBinary(SBinary** binary) {
  if (!binary) return;
  MAPIFreeBuffer(*binary);
  *binary = nullptr;
}
