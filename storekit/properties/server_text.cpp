/*
 * Recognises and decodes property values sent as text. ParseServerBinary checks the optional
 * count, has IsHexText test the digits and leaves the conversion to DecodeHexText, so text of
 * another form stays distinct from a failed conversion. The decoders write their output only on
 * success, so a caller's variable otherwise keeps its value.
 */
#include "storekit/properties/server_text.h"

#include "support/time_values.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/text.h"
#include "support/hex_entry_ids.h"
#include "support/text_encodings.h"

#include <cstring>

namespace {

constexpr char16_t kBinaryPrefix[] = u"|*|";
constexpr size_t kPrefixLength = 3;
constexpr ULONG kMaxDecimal = 0x7FFFFFFF;

// Reads a decimal number at `p` (at least one digit, bounded); advances `p` past it.
bool ReadDecimal(const WCHAR*& p, ULONG& value) {
  if (*p < '0' || *p > '9') return false;
  ULONGLONG v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Testing after each digit keeps v at or below 21474836479, so a long run of digits cannot
    // wrap the 64-bit value.
    if (v > kMaxDecimal) return false;
  }
  value = static_cast<ULONG>(v);
  return true;
}

}  // namespace

bool IsHexText(const WCHAR* digits, size_t length) {
  if (!digits || length == 0 || length % 2) return false;
  for (size_t i = 0; i < length; ++i)
    if (HexDigitValue(digits[i]) < 0) return false;
  return true;
}

bool DecodeHexText(const WCHAR* digits, std::vector<BYTE>& bytes) {
  if (!digits || !IsHexText(digits, wcslen(digits))) return false;
  BYTE* block = nullptr;
  ULONG size = 0;
  if (FAILED(HexToBinary(digits, &block, &size))) return false;
  bytes.assign(block, block + size);
  // HexToBinary hands over a global memory block, which is freed here once its bytes are copied.
  GlobalFree(block);
  return true;
}

ServerBinaryText ParseServerBinary(const WCHAR* text, std::vector<BYTE>& bytes) {
  if (!text) return ServerBinaryText::NotBinaryText;
  const WCHAR* digits = text;
  bool counted = false;
  ULONG count = 0;
  if (wcslen(text) >= kPrefixLength && std::char_traits<char16_t>::compare(text, kBinaryPrefix, kPrefixLength) == 0) {
    const WCHAR* p = text + kPrefixLength;
    if (!ReadDecimal(p, count) || *p != '|') return ServerBinaryText::NotBinaryText;
    digits = p + 1;
    counted = true;
  }
  const size_t length = wcslen(digits);
  if (!IsHexText(digits, length)) return ServerBinaryText::NotBinaryText;
  // "|*|2|0AFF" passes with four digits for two bytes; "|*|3|0AFF" is refused because three bytes
  // need six.
  if (counted && length != size_t(count) * 2) return ServerBinaryText::NotBinaryText;
  return DecodeHexText(digits, bytes) ? ServerBinaryText::Bytes : ServerBinaryText::DecodeFailed;
}

bool ParseIsoTime(const WCHAR* text, SYSTEMTIME& time) {
  VnsupGMT3 parsed;
  if (!parsed.ParseISO(text)) return false;
  FILETIME ft;
  SYSTEMTIME st = parsed.gmt;
  // The day of the week follows from the date; a date the calendar does not hold fails.
  if (!SystemTimeToFileTime(&st, &ft) || !FileTimeToSystemTime(&ft, &st)) return false;
  time = st;
  return true;
}

bool DecodeEscapedText(const WCHAR* text, std::u16string& decoded) {
  // Every text value added passes here: one without the marker goes without a decoder.
  if (!IsEscapedText(text)) return false;
  ControlCharDecoder decoder(text);
  // A zero from Unescape means the text did not decode.
  if (decoder.Unescape() == 0) return false;
  const WCHAR* result = decoder.Result().GetText();
  // The string takes a copy, so the text outlives the local decoder.
  decoded = result ? result : u"";
  return true;
}
