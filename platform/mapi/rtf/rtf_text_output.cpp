// The RTF reader's code-page decoding and its UTF-16 and UTF-8 outputs.
#include "mapi/rtf/rtf_text_output.h"

#include <algorithm>

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/utf.h"

namespace vnp::mapi::rtf_text {
namespace {

constexpr UINT kDefaultCodePage = 1252;
constexpr size_t kByteValues = 256;
constexpr BYTE kFirstNonAscii = 0x80;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kSurrogateEnd = 0xE000;
constexpr char32_t kSupplementaryFirst = 0x10000;
constexpr int kSurrogateBits = 10;

// Pages where every byte is one character and no byte changes how the next one reads
// (Windows, ISO 8859, OEM, KOI8 and the Macintosh Latin pages).
bool IsSingleBytePage(UINT page) {
  if (page == 874 || (page >= 1250 && page <= 1258)) return true;
  if (page == 437 || page == 737 || page == 775 || page == 850 || page == 852 || page == 855 || page == 857 ||
      page == 858 || (page >= 860 && page <= 866) || page == 869)
    return true;
  if ((page >= 28591 && page <= 28599) || page == 28603 || page == 28605) return true;
  return page == 20127 || page == 20866 || page == 21866 || page == 10000 || page == 10007 || page == 10029;
}

// Multi-byte pages whose characters of more than one byte use bytes 128-255 for their
// first byte: an ASCII byte after a whole character is that character.
bool IsAsciiCompatibleMultiBytePage(UINT page) {
  return page == 65001 || page == 932 || page == 936 || page == 949 || page == 950 || page == 51932 ||
         page == 51936 || page == 51949 || page == 54936;
}

bool IsHighSurrogate(char16_t unit) { return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst; }
bool IsLowSurrogate(char16_t unit) { return unit >= kLowSurrogateFirst && unit < kSurrogateEnd; }

// The bytes through the page: false when the page cannot convert them.
bool Convert(UINT page, const char* bytes, size_t count, std::u16string* text) {
  text->clear();
  if (count == 0) return true;
  const int size = static_cast<int>(count);
  const int wide = MultiByteToWideChar(page, 0, bytes, size, nullptr, 0);
  if (wide <= 0) return false;
  text->resize(static_cast<size_t>(wide));
  return MultiByteToWideChar(page, 0, bytes, size, reinterpret_cast<LPWSTR>(text->data()), wide) == wide;
}

}  // namespace

CodePageDecoder::CodePageDecoder() { Select(kDefaultCodePage); }

void CodePageDecoder::Select(UINT codePage) {
  if (codePage == codePage_) return;
  const char probe = 'a';
  std::u16string text;
  if (!Convert(codePage, &probe, 1, &text)) codePage = kDefaultCodePage;
  codePage_ = codePage;
  singleByte_ = false;
  asciiTransparent_ = false;
  std::string bytes;
  if (IsSingleBytePage(codePage)) {
    // All bytes but NUL in one call: one character each, else the page is read by runs.
    for (size_t b = 1; b < kByteValues; ++b) bytes.push_back(static_cast<char>(b));
    if (Convert(codePage, bytes.data(), bytes.size(), &text) && text.size() == bytes.size()) {
      table_[0] = 0;
      std::copy(text.begin(), text.end(), table_.begin() + 1);
      singleByte_ = true;
      asciiTransparent_ = true;
      for (size_t b = 1; b < kFirstNonAscii; ++b) asciiTransparent_ = asciiTransparent_ && table_[b] == b;
    }
    return;
  }
  if (!IsAsciiCompatibleMultiBytePage(codePage)) return;
  for (size_t b = 1; b < kFirstNonAscii; ++b) bytes.push_back(static_cast<char>(b));
  if (!Convert(codePage, bytes.data(), bytes.size(), &text) || text.size() != bytes.size()) return;
  asciiTransparent_ = std::equal(text.begin(), text.end(), bytes.begin(),
                                 [](char16_t unit, char byte) { return unit == static_cast<char16_t>(byte); });
}

void CodePageDecoder::Decode(const char* bytes, size_t count, std::u16string* text) {
  // A run the page gives no character for (a shift sequence alone, say) is read in the
  // default page, which stays the document's page from then on.
  if (Convert(codePage_, bytes, count, text)) return;
  Select(kDefaultCodePage);
  Convert(kDefaultCodePage, bytes, count, text);
}

void Utf8Output::Unit(char16_t unit) {
  if (ended_) return;
  if (pendingHigh_ != 0) {
    if (IsLowSurrogate(unit)) {
      Append(kSupplementaryFirst + ((static_cast<char32_t>(pendingHigh_ - kHighSurrogateFirst) << kSurrogateBits) |
                                    static_cast<char32_t>(unit - kLowSurrogateFirst)));
      pendingHigh_ = 0;
      return;
    }
    LonePending();
  }
  if (unit == 0) {
    ended_ = true;
  } else if (IsHighSurrogate(unit)) {
    pendingHigh_ = unit;
  } else {
    Append(IsLowSurrogate(unit) ? kReplacement : unit);
  }
}

std::string Utf8Output::Take() {
  if (pendingHigh_ != 0) LonePending();
  return std::move(text_);
}

void Utf8Output::LonePending() {
  pendingHigh_ = 0;
  Append(kReplacement);
}

void Utf8Output::Append(char32_t character) {
  if (character < kFirstNonAscii)
    text_.push_back(static_cast<char>(character));
  else
    vnp::AppendUtf8(text_, character);
}

}  // namespace vnp::mapi::rtf_text
