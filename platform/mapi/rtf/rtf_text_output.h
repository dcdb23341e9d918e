// Where the RTF reader's text goes: the document's code page decoded (single-byte pages by a
// table of their 256 bytes, built once per page), written as UTF-16 or straight as UTF-8.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace vnp::mapi::rtf_text {

// The decoding of the document's code page.
class CodePageDecoder {
 public:
  CodePageDecoder();

  // Selects the page; a page this system cannot convert becomes the default one (1252).
  void Select(UINT codePage);
  // Every byte is one character, read from the table.
  bool SingleByte() const { return singleByte_; }
  char16_t Unit(BYTE b) const { return table_[b]; }
  // ASCII bytes (1-127) read as themselves whenever no byte of a character is pending.
  bool AsciiTransparent() const { return asciiTransparent_; }
  // Replaces *text by the bytes decoded as one run (their page's conversion, not the table).
  void Decode(const char* bytes, size_t count, std::u16string* text);

 private:
  UINT codePage_ = 0;
  bool singleByte_ = false;
  bool asciiTransparent_ = false;
  std::array<char16_t, 256> table_{};
};

// How many UTF-16 units the text has, nothing written: the reader's first pass where the
// output is sized exactly beforehand.
class Utf16Count {
 public:
  void Reserve(size_t) {}
  void Ascii(const BYTE*, size_t count) { units_ += count; }
  void Unit(char16_t) { ++units_; }
  void Units(std::u16string_view units) { units_ += units.size(); }
  size_t Count() const { return units_; }

 private:
  size_t units_ = 0;
};

// UTF-16 text, every unit as it is.
class Utf16Output {
 public:
  // The reader's bound (a unit per byte read) unless the exact length is known.
  void Reserve(size_t units) {
    if (!exact_) text_.reserve(units);
  }
  void ReserveExactly(size_t units) {
    text_.reserve(units);
    exact_ = true;
  }
  // Bytes 1-127 only.
  void Ascii(const BYTE* bytes, size_t count) {
    const size_t at = text_.size();
    text_.resize(at + count);
    std::copy(bytes, bytes + count, text_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void Unit(char16_t unit) { text_.push_back(unit); }
  void Units(std::u16string_view units) { text_.append(units); }
  std::u16string Take() { return std::move(text_); }

 private:
  std::u16string text_;
  bool exact_ = false;
};

// UTF-8 text as the UTF-16 text would convert: a surrogate pair as one character, a lone
// surrogate as U+FFFD, and the text ending at its first NUL, as a terminated string's would.
class Utf8Output {
 public:
  void Reserve(size_t bytes) { text_.reserve(bytes); }
  // Bytes 1-127 only.
  void Ascii(const BYTE* bytes, size_t count) {
    if (ended_) return;
    if (pendingHigh_ != 0) LonePending();
    text_.append(reinterpret_cast<const char*>(bytes), count);
  }
  void Unit(char16_t unit);
  void Units(std::u16string_view units) {
    for (const char16_t unit : units) Unit(unit);
  }
  std::string Take();

 private:
  void LonePending();
  void Append(char32_t character);

  std::string text_;
  char16_t pendingHigh_ = 0;  // a high surrogate waiting for its low half
  bool ended_ = false;
};

}  // namespace vnp::mapi::rtf_text
