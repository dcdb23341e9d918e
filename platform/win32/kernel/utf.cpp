/*
 * Converts between UTF-8 and UTF-16, one code point at a time. Utf16ToUtf8 and Utf8ToUtf16 take
 * any input and put U+FFFD where it is malformed, while DecodeWellFormedUtf8 gives up with -1 and
 * writes into a buffer the caller owns. The Append helpers encode a single code point without
 * checking it, so the decoding loops filter out surrogates and values that are too large before
 * calling them.
 */
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The 20 bits left after the subtraction are split into two halves of ten: U+1F600 leaves
    // 0xF600, which gives 0xD83D and 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

}  // namespace

// The lead byte's high bits give the sequence length, and each following byte carries six bits:
// U+20AC becomes E2 82 AC. A surrogate passed in would be encoded as three bytes, so callers must
// replace it first.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Only a starting size: a single unit can need three bytes, and the string then grows.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // The length test must come before text[i + 1] is read. A high surrogate at the very end fails
    // it and falls through to the replacement branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Skips the low half, which would otherwise be replaced as a lone surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);  // lone surrogate
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // One unit per byte is enough, since even a four-byte sequence yields just two units.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t extra;
    char32_t cp;
    char32_t minimum;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      // A continuation byte without a lead, or a byte of 0xF8 and above, costs one replacement and
      // one byte.
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= extra && i + j < text.size(); ++j) {
      unsigned char next = static_cast<unsigned char>(text[i + j]);
      // The byte that breaks the sequence is not consumed, as it may start the next character: E2
      // 82 41 gives one U+FFFD and then 'A'.
      if ((next & 0xC0) != 0x80) break;
      cp = (cp << 6) | (next & 0x3F);
    }
    // j <= extra means the sequence was cut short. The minimum catches overlong forms: C0 80
    // decodes to 0, below 0x80, and both bytes become one U+FFFD.
    if (j <= extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(out, kReplacement);
      i += j;  // skip the lead and the continuation bytes that belonged to it
      continue;
    }
    AppendUtf16(out, cp);
    i += extra + 1;
  }
  return out;
}

namespace {

constexpr unsigned char kContinuationMask = 0xC0, kContinuationBits = 0x80;
constexpr char32_t kFirstTwoByte = 0x80, kFirstThreeByte = 0x800, kFirstFourByte = 0x10000;
constexpr char32_t kFirstSurrogate = 0xD800, kLastSurrogate = 0xDFFF, kLastCodePoint = 0x10FFFF;
// The high base already has the 0x10000 offset taken out (0xD800 - 0x40 = 0xD7C0), so the point is
// shifted as it is: 0x1F600 >> 10 = 0x7D gives 0xD83D.
constexpr char32_t kHighSurrogateBase = 0xD800 - (0x10000 >> 10), kLowSurrogateBase = 0xDC00;
constexpr char32_t kLowTenBits = 0x3FF;

bool IsContinuation(unsigned char byte) { return (byte & kContinuationMask) == kContinuationBits; }

}  // namespace

// Well-formed UTF-8 decoded into `units` (room for one unit per byte): the units written, or -1
// at the first byte that is not (an overlong form, a surrogate, past U+10FFFF, a sequence cut
// short). Utf8ToUtf16 and the code page conversion read such text with their own rules.
int64_t DecodeWellFormedUtf8(std::string_view text, char16_t* units) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = at + text.size();
  // No terminator is written. After a -1 the units decoded so far remain in the buffer, so the
  // caller must not take them for a result.
  char16_t* out = units;
  while (at < end) {
    const unsigned char lead = *at;
    if (lead < kFirstTwoByte) {
      *out++ = lead;
      ++at;
      continue;
    }
    int length = 0;
    char32_t point = 0, smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F, smallest = kFirstTwoByte;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F, smallest = kFirstThreeByte;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07, smallest = kFirstFourByte;
    } else {
      return -1;
    }
    // Checked once for the whole sequence, so the loop below can read at[i] without testing the
    // end.
    if (end - at < length) return -1;
    for (int i = 1; i < length; ++i) {
      if (!IsContinuation(at[i])) return -1;
      point = (point << 6) | (at[i] & 0x3F);
    }
    if (point < smallest || point > kLastCodePoint || (point >= kFirstSurrogate && point <= kLastSurrogate))
      return -1;
    if (point < kFirstFourByte) {
      *out++ = static_cast<char16_t>(point);
    } else {
      *out++ = static_cast<char16_t>(kHighSurrogateBase + (point >> 10));
      *out++ = static_cast<char16_t>(kLowSurrogateBase + (point & kLowTenBits));
    }
    at += length;
  }
  return out - units;
}

size_t WideLength(const WCHAR* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  // Counts units, so a surrogate pair adds two.
  return n;
}

}  // namespace vnp
