// Answering GetProps from a list of values: the values are gathered (with the bytes they point
// to kept beside them), and the answer holds a copy of each asked tag's value, PT_ERROR with
// MAPI_E_NOT_FOUND for the others.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "msgstore_kit/entry_ids.h"

namespace msgstorekit {

class PropList {
 public:
  // The bytes are copied and kept with the list.
  void Binary(ULONG tag, Bytes bytes);
  // Not copied: the text must outlive the list (so no temporary).
  void Text(ULONG tag, const char16_t* text);
  void Text(ULONG tag, const std::u16string& text) { Text(tag, text.c_str()); }
  void Text(ULONG tag, std::u16string&& text) = delete;
  void Long(ULONG tag, LONG value);
  void Bool(ULONG tag, bool value);
  // Taken as it is: what it points to must outlive the list.
  void Add(const SPropValue& value) { values_.push_back(value); }
  const std::vector<SPropValue>& Values() const { return values_; }

 private:
  std::vector<SPropValue> values_;
  std::deque<Bytes> kept_;
};

// A GetProps answer in one MAPI block; of several values with the asked tag, the last counts.
// MAPI_W_ERRORS_RETURNED when a tag had none; MAPI_E_NO_SUPPORT without tags (no property list).
HRESULT AnswerProps(LPSPropTagArray tags, const std::vector<SPropValue>& values, ULONG* count, LPSPropValue* answer);

}  // namespace msgstorekit
