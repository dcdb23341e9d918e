/*
 * Gathers property values and copies the asked ones into a single answer block, which no longer
 * depends on the list once it is made.
 */
#include "msgstore_kit/prop_answers.h"

namespace msgstorekit {

void PropList::Binary(ULONG tag, Bytes bytes) {
  // The bytes are stored first so that the value can point at the kept copy; adding to the end of
  // a deque leaves its earlier elements in place.
  kept_.push_back(std::move(bytes));
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.bin = BinaryOf(kept_.back());
  values_.push_back(value);
}

void PropList::Text(ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<LPWSTR>(text);
  values_.push_back(value);
}

void PropList::Long(ULONG tag, LONG number) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.l = number;
  values_.push_back(value);
}

void PropList::Bool(ULONG tag, bool flag) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.b = flag;
  values_.push_back(value);
}

HRESULT AnswerProps(LPSPropTagArray tags, const std::vector<SPropValue>& values, ULONG* count, LPSPropValue* answer) {
  if (tags == nullptr) return MAPI_E_NO_SUPPORT;
  LPVOID block = nullptr;
  // No tags still allocates room for one value, so the answer is a real block with a count of 0.
  if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (tags->cValues ? tags->cValues : 1)), &block) != S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* out = static_cast<LPSPropValue>(block);
  bool missing = false;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    const SPropValue* found = nullptr;
    // Whole tags are compared, type included, so a Unicode value does not answer a request for the
    // ANSI form.
    for (const SPropValue& value : values)
      if (value.ulPropTag == tag) found = &value;
    out[i] = SPropValue{};
    if (found != nullptr) {
      // Texts and bytes are allocated as part of the block, so one MAPIFreeBuffer frees them all.
      PropCopyMore(&out[i], const_cast<LPSPropValue>(found), MAPIAllocateMore, block);
    } else {
      // Keeps the property's id and changes only its type: 0x3001001F becomes 0x3001000A.
      out[i].ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
      out[i].Value.err = MAPI_E_NOT_FOUND;
      missing = true;
    }
  }
  *count = tags->cValues;
  *answer = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace msgstorekit
