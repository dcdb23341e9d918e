// Bytes as the upper-case hexadecimal text the provider's exports use for entry
// identifiers: two digits per byte.
#pragma once

#include <string>

namespace vntest {

template <typename Bytes>
std::u16string UpperHex(const Bytes& bytes) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (auto value : bytes) {
    const unsigned byte = static_cast<unsigned char>(value);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace vntest
