// Bytes as hexadecimal text, two digits per byte: upper-case as the provider's exports write
// entry identifiers, lower-case as the outside readers' scripts print content.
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

template <typename Bytes>
std::string LowerHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto value : bytes) {
    const unsigned byte = static_cast<unsigned char>(value);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace vntest
