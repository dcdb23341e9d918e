/*
 * Builds a small list of special folders from identifier properties and answers lookups in it by
 * tag, by whole identifier or by object number. Load fills the list together with a mask of
 * valid-folder bits, and the lookups scan the list in order. Entry pointers handed out point into
 * the list, so reading it again makes them invalid.
 */
#include "store/folder_role_maps.h"

#include <algorithm>
#include <cstring>

#include "server/entry_ids.h"

namespace {

struct SpecialTag {
  ULONG tag;
  ULONG validBit;  // 0: the folder carries no valid-folder bit
};

constexpr SpecialTag kSpecialTags[] = {
    {PR_IPM_SUBTREE_ENTRYID, FOLDER_IPM_SUBTREE_VALID}, {PR_IPM_WASTEBASKET_ENTRYID, FOLDER_IPM_WASTEBASKET_VALID},
    {PR_VIEWS_ENTRYID, FOLDER_VIEWS_VALID},             {PR_FINDER_ENTRYID, FOLDER_FINDER_VALID},
    {kPropInboxFolderEntryId, 0},                       {kPropContactsFolderEntryId, 0},
};
constexpr ULONG kSpecialTagCount = sizeof kSpecialTags / sizeof kSpecialTags[0];

}  // namespace

HRESULT SpecialFolderMaps::Load(SpecialFolderSource& source) {
  // The mask stands for "loaded": when only folders without a bit were found it stays 0, and the
  // next call reads again.
  if (validFolders_ != 0) return 1;
  SizedSPropTagArray(kSpecialTagCount, tags) = {kSpecialTagCount, {}};
  for (ULONG i = 0; i < kSpecialTagCount; ++i) tags.aulPropTag[i] = kSpecialTags[i].tag;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT result = source.GetCachedProps(reinterpret_cast<LPSPropTagArray>(&tags), &count, &values);
  if (FAILED(result)) return result;
  entries_.clear();
  for (ULONG i = 0; i < count && values != nullptr; ++i) {
    const SPropValue& value = values[i];
    // A property the store lacks comes back in its slot with type PT_ERROR and makes no entry.
    if (PROP_TYPE(value.ulPropTag) != PT_BINARY) continue;
    Entry entry;
    entry.tag = value.ulPropTag;
    // A shorter identifier keeps zeros behind it, which matters because FindByEntryId compares the
    // full width.
    const ULONG kept = std::min<ULONG>(value.Value.bin.cb, kEntryIdBytes);
    if (kept != 0 && value.Value.bin.lpb != nullptr) std::memcpy(entry.entryId.data(), value.Value.bin.lpb, kept);
    for (const SpecialTag& special : kSpecialTags)
      if (special.tag == entry.tag) validFolders_ |= special.validBit;
    entries_.push_back(entry);
  }
  MAPIFreeBuffer(values);
  return S_OK;
}

HRESULT SpecialFolderMaps::FindByTag(ULONG tag, const Entry** entry) const {
  for (const Entry& candidate : entries_) {
    if (candidate.tag == tag) {
      *entry = &candidate;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT SpecialFolderMaps::FindByEntryId(const BYTE* entryId, const Entry** entry) const {
  if (entryId == nullptr) return E_INVALIDARG;
  for (const Entry& candidate : entries_) {
    if (std::memcmp(candidate.entryId.data(), entryId, kEntryIdBytes) == 0) {
      *entry = &candidate;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

int SpecialFolderMaps::ContainsEntryNumber(ULONG objectNumber) const {
  for (const Entry& candidate : entries_)
    if (RecordNumberOfEntryId(candidate.entryId.data()) == objectNumber) return 1;
  return 0;
}
