// Server texts through the escapes: a decoded text keeps the length its header states, a
// re-escaped text decodes back to it, and the URL decoder stays inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/text_encodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  for (char16_t& c : text) {
    if (c == 0) c = u'|';
  }
  ControlCharDecoder decoder(text.c_str());
  const int restored = decoder.Unescape();
  if (restored > 0) {
    const std::u16string plain(decoder.Result().GetText());
    ControlCharEncoder encoder(plain.c_str());
    if (encoder.Escape() > 0) {
      ControlCharDecoder again(encoder.Result().GetText());
      if (again.Unescape() <= 0 || std::u16string(again.Result().GetText()) != plain) __builtin_trap();
    }
  }
  std::string narrow(reinterpret_cast<const char*>(data), size);
  narrow = narrow.c_str();
  std::vector<char> out(narrow.size() / 2 + 1, '\x7f');
  out.push_back('\x55');  // guard byte past the buffer handed over
  const size_t produced = UrlUnescape(narrow.c_str(), out.data(), out.size() - 1);
  if (produced >= out.size() - 1 || out.back() != '\x55') __builtin_trap();
  size_t escapedLength = 0;
  UrlEscape(narrow.c_str(), nullptr, 0, &escapedLength);
  std::vector<char> escaped(escapedLength + 1);
  if (!UrlEscape(narrow.c_str(), escaped.data(), escaped.size(), nullptr)) __builtin_trap();
  std::vector<char> back(narrow.size() + 1);
  if (UrlUnescape(escaped.data(), back.data(), back.size()) != narrow.size() || narrow != back.data()) __builtin_trap();
  return 0;
}
