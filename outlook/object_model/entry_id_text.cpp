/*
 * Converts entry identifiers to hexadecimal text and back, the high digit of each byte first, so
 * the byte 0x2F becomes 2F. Reading accepts lower-case digits as well, so text may change case on
 * a round trip.
 */
#include "object_model/entry_id_text.h"

namespace vnoutlook {
namespace {

constexpr char16_t kDigits[] = u"0123456789ABCDEF";

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

std::u16string BytesToHex(const Bytes& bytes) {
  std::u16string text;
  text.reserve(bytes.size() * 2);
  for (BYTE b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

bool HexToBytes(const std::u16string& text, Bytes* bytes) {
  if (text.empty() || text.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = DigitValue(text[i]);
    const int low = DigitValue(text[i + 1]);
    // The pairs before the bad one are already in bytes, so a caller must not use them after
    // false.
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<BYTE>(high << 4 | low));
  }
  return true;
}

}  // namespace vnoutlook
