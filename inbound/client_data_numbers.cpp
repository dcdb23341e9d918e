/*
 * Reads a number written as key({n}) out of text. The record form fetches the client_data string
 * and hands it to the text form, which does all the parsing. Both answer 1 when nothing is found;
 * FAILED() does not catch that value, so callers compare with S_OK.
 */
#include "inbound/client_data_numbers.h"

#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"

namespace {

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

}  // namespace

HRESULT FindClientDataNumberInText(std::u16string_view text, std::u16string_view key, LONG* number) {
  if (key.empty()) return 1;
  const size_t at = text.find(key);
  if (at == std::u16string_view::npos) return 1;
  std::u16string_view rest = text.substr(at + key.size());
  if (rest.size() < 2 || rest[0] != u'(' || rest[1] != u'{') return 1;
  rest.remove_prefix(2);
  const size_t close = rest.find(u')');
  // The first ')' must directly follow a '}'. For "({1234})" the rest is "1234})", close is 5 and
  // the inner text is "1234".
  if (close == std::u16string_view::npos || close == 0 || rest[close - 1] != u'}') return 1;
  // The leading decimal number after the brace.
  std::u16string_view inner = rest.substr(0, close - 1);
  size_t digits = 0;
  const bool negative = !inner.empty() && inner[0] == u'-';
  size_t start = negative ? 1 : 0;
  while (start + digits < inner.size() && IsDigit(inner[start + digits])) ++digits;
  if (digits == 0) return 1;
  LONG value = 0;
  if (!ParseServerDecimal(inner.substr(0, start + digits), &value)) return 1;
  // A null number only asks whether a value is there.
  if (number) *number = value;
  return S_OK;
}

HRESULT FindClientDataNumber(const BYTE* record, const WCHAR* key, LONG* number) {
  if (!record || !key) return 1;
  const WCHAR* text = nullptr;
  if (ItemPropRecord::GetNamedString(record, kItemNameClientData, &text) != S_OK) return 1;
  return FindClientDataNumberInText(text ? text : u"", key, number);
}
