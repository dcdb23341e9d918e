// Property tag arrays: MAPIPropTagArray2 (exactly sized, for short lists), the same paired
// with the server's property names, MAPIPropTagList (grows by 256, for column sets) and
// MAPIPropProblems (the problem array of SetProps and CopyTo).
#pragma once

#include "platform/mapi/base/types.h"

// Ids 0x8000 through 0xFFFE are the ones a store maps to property names.
inline constexpr ULONG kNamedIdFirst = 0x8000;
// 0xFFFF is left out, so it does not count as a named id.
inline constexpr ULONG kNamedIdLast = 0xFFFE;
inline bool IsNamedPropId(ULONG id) { return id >= kNamedIdFirst && id <= kNamedIdLast; }
inline bool IsNamedPropTag(ULONG tag) { return IsNamedPropId(PROP_ID(tag)); }

// Owns one MAPI buffer. count_ is the number of tags in use; the array's own cValues equals it
// except after RemoveAt, which leaves zero slots at the end. Additions rebuild the array at its
// exact size, so each costs a full copy.
class MAPIPropTagArray2 {
 public:
  MAPIPropTagArray2() = default;
  virtual ~MAPIPropTagArray2();
  MAPIPropTagArray2(const MAPIPropTagArray2&) = delete;
  MAPIPropTagArray2& operator=(const MAPIPropTagArray2&) = delete;

  virtual void Free();
  // Hands over the array as it stands. After removals call Compact first, or the receiver sees the
  // zero slots counted in cValues.
  void Detach(SPropTagArray** tags);
  void Attach(SPropTagArray** tags);

  HRESULT AppendTag(ULONG tag);
  HRESULT AddTagIfNew(ULONG tag);
  HRESULT AppendTags(const SPropTagArray* tags);
  HRESULT MergeTags(const SPropTagArray* tags);
  HRESULT RemoveTag(ULONG tag);
  HRESULT RemoveAt(ULONG index);
  void Compact();
  int IndexOfPropId(ULONG tag) const;
  HRESULT SplitNamedTags(SPropTagArray** otherTags, SPropTagArray** namedTags) const;

  ULONG Count() const { return count_; }
  USHORT AddedCount() const { return added_; }
  // Still owned by the object, and invalid after the next addition, Attach or Free.
  const SPropTagArray* Tags() const { return tags_; }

 private:
  HRESULT Grow(ULONG extra, SPropTagArray** grown);

  // Raised by AddTagIfNew and MergeTags only; AppendTag, AppendTags and removals leave it alone.
  USHORT added_ = 0;
  ULONG count_ = 0;
  SPropTagArray* tags_ = nullptr;
};

// The name at index i belongs to the tag at index i. This holds only while tags come in through
// AddTagWithName and none is removed, because the base class's methods do not touch the names.
class MAPIPropTagArray2WithVnxPropIds : public MAPIPropTagArray2 {
 public:
  struct NameEntry {
    ULONGLONG reserved;  // always zero
    WCHAR* name;         // C heap, or null
  };
  ~MAPIPropTagArray2WithVnxPropIds() override;
  void Free() override;
  HRESULT AddTagWithName(ULONG tag, const WCHAR* name);
  // Null means either that the tag was added without a name or that the index is out of range.
  const WCHAR* NameAt(ULONG index) const { return index < nameCount_ ? names_[index].name : nullptr; }

 private:
  ULONG nameCount_ = 0;
  NameEntry* names_ = nullptr;
};

// The number of tags lives in the array's own cValues, so Tags() can be passed on at any time
// without a fix-up. capacity_ tells how many slots the block has.
class MAPIPropTagList {
 public:
  explicit MAPIPropTagList(ULONG capacity = 0);
  explicit MAPIPropTagList(const SPropTagArray* tags);
  MAPIPropTagList(SPropTagArray** tags, ULONG capacity);
  ~MAPIPropTagList() { Free(); }
  MAPIPropTagList(const MAPIPropTagList&) = delete;
  MAPIPropTagList& operator=(const MAPIPropTagList&) = delete;

  void Free();
  void Detach(SPropTagArray** tags);
  ULONG Count() const { return tags_ ? tags_->cValues : 0; }
  ULONG Capacity() const { return capacity_; }
  ULONG TagAt(ULONG index) const;
  HRESULT Append(ULONG tag);
  HRESULT AppendNonZero(ULONG tag);
  int IndexOfInstanceKey() const;
  const SPropTagArray* Tags() const { return tags_; }

 private:
  ULONG capacity_ = 0;
  SPropTagArray* tags_ = nullptr;
};

// Collects nothing unless `wanted` was true. Whatever is not detached is freed with the object.
class MAPIPropProblems {
 public:
  explicit MAPIPropProblems(bool wanted) : wanted_(wanted) {}
  ~MAPIPropProblems() { Free(); }
  MAPIPropProblems(const MAPIPropProblems&) = delete;
  MAPIPropProblems& operator=(const MAPIPropProblems&) = delete;

  void Free();
  HRESULT AddProblem(const SPropValue* values, ULONG index, SCODE code);
  void Detach(SPropProblemArray** problems);
  ULONG Count() const { return count_; }

 private:
  bool wanted_;
  ULONG count_ = 0;
  SPropProblemArray* problems_ = nullptr;
};

// Free functions over raw tag and value arrays.
HRESULT RemoveTagsInIdRange(ULONG lowId, ULONG highId, SPropTagArray* tags);
HRESULT RemoveTagById(ULONG tag, SPropTagArray* tags);
HRESULT AddAlwaysCopiedTags(SPropTagArray** tags);
int FindRtfCompressedIndex(ULONG count, const SPropValue* values);
// Compares the whole tag; FindPropIdInValues compares ids alone.
int FindPropValue(ULONG tag, ULONG count, const SPropValue* values);
int FindTagInArray(ULONG tag, const SPropTagArray* tags);
int TagArrayContains(ULONG tag, const SPropTagArray* tags, bool matchVariants);
bool GuidInList(const GUID& guid, ULONG count, const GUID* guids);
int FindPropIdInTags(ULONG tag, const ULONG* tags, ULONG length);
LONG RowIdOfRow(const SRow& row);
HRESULT DuplicateBinary(const SBinary& binary, SBinary** copy);
void FreeBinary(SBinary** binary);
