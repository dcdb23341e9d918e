/*
 * Keeps MAPI property values as deep copies in a map ordered by property id and answers property
 * reads from them. Set copies a value in, and Read copies values out into one block the caller
 * frees once, converting strings between widths on the way. Callers of Read and List therefore own
 * their results, while Find lends a pointer into the bag. The bag takes no lock, so its users must
 * serialize changes themselves.
 */
#include "mapi/runtime/runtime_property_bag.h"

#include <cstring>

namespace vn::mapirt {

MapiPtr<SPropValue> DuplicateValue(const SPropValue& value) {
  LPSPropValue copy = nullptr;
  // The cast is needed because ScDupPropset takes a non-const pointer; it only reads the source.
  if (ScDupPropset(1, const_cast<LPSPropValue>(&value), MAPIAllocateBuffer, &copy) != S_OK) return nullptr;
  return MapiPtr<SPropValue>(copy);
}

HRESULT PropertyBag::Set(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  // These types carry no plain data that could be stored and read back.
  if (type == PT_ERROR || type == PT_UNSPECIFIED || type == PT_NULL || type == PT_OBJECT) return MAPI_E_INVALID_TYPE;
  // The copy is made before the map is touched, so a failed copy leaves the old value in place.
  MapiPtr<SPropValue> copy = DuplicateValue(value);
  if (!copy) return MAPI_E_INVALID_PARAMETER;
  // Only the id is the key: setting 0x3001001F (wide) over 0x3001001E (narrow) leaves one entry,
  // the wide one.
  values_[PROP_ID(value.ulPropTag)] = std::move(copy);
  return S_OK;
}

bool PropertyBag::Remove(ULONG propId) { return values_.erase(propId) != 0; }

// The pointer stays the bag's and is valid until that id is set again or removed, or the bag is
// cleared.
const SPropValue* PropertyBag::Find(ULONG propId) const {
  const auto found = values_.find(propId);
  return found == values_.end() ? nullptr : found->second.get();
}

std::vector<ULONG> PropertyBag::Tags() const {
  std::vector<ULONG> tags;
  tags.reserve(values_.size());
  // Takes the full tag from the value, since the key lacks the type. Tags come out in ascending id
  // order.
  for (const auto& entry : values_) tags.push_back(entry.second->ulPropTag);
  return tags;
}

namespace {

// Converts a held string to the other width into dest, allocated on the result chain.
bool ConvertString(const SPropValue& held, ULONG wantedTag, LPVOID chain, SPropValue* dest) {
  dest->ulPropTag = wantedTag;
  if (PROP_TYPE(wantedTag) == PT_UNICODE) {
    // A length of -1 counts the terminator too, so "Bob" needs 4 characters, and a result of 0
    // means failure, even for an empty string.
    const int chars = MultiByteToWideChar(CP_ACP, 0, held.Value.lpszA, -1, nullptr, 0);
    if (chars <= 0) return false;
    LPVOID text = nullptr;
    if (MAPIAllocateMore(static_cast<ULONG>(chars * sizeof(WCHAR)), chain, &text) != S_OK) return false;
    MultiByteToWideChar(CP_ACP, 0, held.Value.lpszA, -1, static_cast<LPWSTR>(text), chars);
    dest->Value.lpszW = static_cast<LPWSTR>(text);
    return true;
  }
  const int bytes = WideCharToMultiByte(CP_ACP, 0, held.Value.lpszW, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  LPVOID text = nullptr;
  if (MAPIAllocateMore(static_cast<ULONG>(bytes), chain, &text) != S_OK) return false;
  WideCharToMultiByte(CP_ACP, 0, held.Value.lpszW, -1, static_cast<LPSTR>(text), bytes, nullptr, nullptr);
  dest->Value.lpszA = static_cast<LPSTR>(text);
  return true;
}

bool IsString(ULONG type) { return type == PT_UNICODE || type == PT_STRING8; }

}  // namespace

HRESULT PropertyBag::Read(LPSPropTagArray tags, ULONG flags, bool keepStoredStrings, ULONG* count,
                          LPSPropValue* values) const {
  if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  if (tags != nullptr && tags->cValues == 0) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> wanted;
  if (tags == nullptr) {
    wanted = Tags();
    if (flags & MAPI_UNICODE) {
      for (ULONG& tag : wanted)
        if (PROP_TYPE(tag) == PT_STRING8) tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
    }
  } else {
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  }
  LPVOID block = nullptr;
  // An empty bag still gets a one-slot block, so the caller has something to free along with a
  // count of 0 and S_OK.
  const ULONG slots = static_cast<ULONG>(wanted.empty() ? 1 : wanted.size());
  if (MAPIAllocateBuffer(slots * sizeof(SPropValue), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* result = static_cast<LPSPropValue>(block);
  bool missing = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    SPropValue& dest = result[i];
    std::memset(&dest, 0, sizeof dest);
    const ULONG tag = wanted[i];
    const SPropValue* held = Find(PROP_ID(tag));
    const ULONG type = PROP_TYPE(tag);
    bool done = false;
    if (held != nullptr) {
      const ULONG heldType = PROP_TYPE(held->ulPropTag);
      // With keepStoredStrings the copy keeps the stored tag, so the answer may have the other
      // string width than was asked for.
      if (type == heldType || type == PT_UNSPECIFIED || (keepStoredStrings && IsString(type) && IsString(heldType))) {
        done = PropCopyMore(&dest, const_cast<LPSPropValue>(held), MAPIAllocateMore, block) == S_OK;
      } else if (IsString(type) && IsString(heldType)) {
        done = ConvertString(*held, tag, block, &dest);
      }
    }
    // Failed copies and conversions end here too. The id survives: a missing 0x3001001F is
    // answered as 0x3001000A.
    if (!done) {
      dest.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
      dest.Value.err = MAPI_E_NOT_FOUND;
      missing = true;
    }
  }
  *count = static_cast<ULONG>(wanted.size());
  *values = result;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropertyBag::List(LPSPropTagArray* tags) const {
  if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
  // An empty bag gives an array with cValues 0, not a null pointer.
  const std::vector<ULONG> held = Tags();
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(held.size()))), &block) != S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* array = static_cast<LPSPropTagArray>(block);
  array->cValues = static_cast<ULONG>(held.size());
  for (size_t i = 0; i < held.size(); ++i) array->aulPropTag[i] = held[i];
  *tags = array;
  return S_OK;
}

HRESULT MakeProblemArray(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out) {
  // A null out means the caller does not want the problems, which is no error.
  if (out == nullptr) return S_OK;
  *out = nullptr;
  if (problems.empty()) return S_OK;
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropProblemArray(static_cast<ULONG>(problems.size()))), &block) !=
      S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* array = static_cast<LPSPropProblemArray>(block);
  array->cProblem = static_cast<ULONG>(problems.size());
  for (size_t i = 0; i < problems.size(); ++i) array->aProblem[i] = problems[i];
  *out = array;
  return S_OK;
}

}  // namespace vn::mapirt
