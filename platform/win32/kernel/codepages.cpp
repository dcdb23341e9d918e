// MultiByteToWideChar and WideCharToMultiByte: argument checks and Windows' counting
// rules here; the conversions themselves per code page (Windows-1252, UTF-8, UTF-7, the
// symbol page, and iconv for the rest).
#include "platform/win32/kernel/codepages.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/utf.h"

namespace {

constexpr WCHAR kReplacementCharacter = 0xFFFD;
constexpr char kDefaultChar = '?';
constexpr WCHAR kIconvDefaultWideChar = u'?';
constexpr UINT CP_MACINTOSH = 10000;
constexpr WCHAR kSymbolBase = 0xF000;  // the symbol code page maps byte b to U+F000 + b

// Windows-1252 bytes 0x80-0x9F; the five bytes Windows leaves undefined map to the C1
// controls of the same value.
const WCHAR kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
constexpr unsigned kWindows1252HighFirst = 0x80;
constexpr unsigned kWindows1252HighEnd = 0xA0;
// The first byte past ASCII.
constexpr unsigned kAsciiEnd = 0x80;

// A high surrogate followed by a low one encodes a single character above U+FFFF; either of them
// alone is ill-formed. The encoders use these two tests to tell the cases apart.
bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Replaces the symbolic pages with concrete numbers, so that the conversion functions compare and
// name real pages only. Other values pass through unchecked; a page nobody knows is turned down
// later by IsKnownToIconv.
UINT EffectiveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return WINDOWS_1252;
    case CP_OEMCP:
      return OEM_US;
    case CP_MACCP:
      return CP_MACINTOSH;
    default:
      return codePage;
  }
}

// The iconv name of a Windows code page, or empty for one it does not know.
std::string IconvName(UINT codePage) {
  switch (codePage) {
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28591: case 28592: case 28593: case 28594: case 28595: case 28596: case 28597: case 28598:
    case 28599:
      // The part number is the distance from 28590: 28592 gives ISO-8859-2 and 28599 gives
      // ISO-8859-9.
      return "ISO-8859-" + std::to_string(codePage - 28590);
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 1361: return "JOHAB";
    case CP_MACINTOSH: return "MACINTOSH";
    case 1200: case 1201: case 12000: case 12001:
      return "";  // UTF-16 and UTF-32 are not byte code pages for these functions
    default:
      // A guess by pattern, such as 1251 giving CP1251. Whether iconv has such a converter shows
      // only when it is opened.
      return "CP" + std::to_string(codePage);
  }
}

// Owns one iconv descriptor and closes it in the destructor. Copying is deleted because two copies
// would close the same descriptor. A failed open leaves a converter that may not be used, so ok()
// or IsKnownToIconv has to come first.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  // Converts as much as it can; returns false at an invalid or incomplete sequence, with
  // the input left at it.
  bool Convert(const char*& in, size_t& inLeft, std::string& out) {
    char buffer[256];
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      // iconv itself moves the input pointer and lowers the count past what it converted, which is
      // how the caller learns where a bad sequence begins.
      size_t result = iconv(handle_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
      out.append(buffer, sizeof(buffer) - outLeft);
      // E2BIG means just that the 256-byte buffer is full: its contents are already appended, and
      // the loop goes on with the rest of the input. Other errors end the conversion.
      if (result == static_cast<size_t>(-1) && errno != E2BIG) {
        // Returns to the initial shift state before the caller adds its substitute. In
        // ISO-2022-JP, a '?' written in a two-byte state would otherwise be read as half of
        // another character.
        Flush(out);
        return false;
      }
    }
    Flush(out);
    return true;
  }

 private:
  void Flush(std::string& out) {  // the shift state of stateful encodings
    char buffer[16];
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    // A null input makes iconv write the sequence that returns to the initial state, if the
    // encoding has one, and resets the descriptor for the next call.
    iconv(handle_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, sizeof(buffer) - outLeft);
  }
  iconv_t handle_;
};

// Finds out by opening a converter and closing it again. The conversion functions ask this before
// DecodeIconv and EncodeIconv, which do not check for a failed open themselves.
bool IsKnownToIconv(UINT codePage) {
  std::string name = IconvName(codePage);
  return !name.empty() && Iconv("UTF-16LE", name).ok();
}

std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, 0);
  for (size_t i = 0; i < out.size(); ++i) {
    // The low byte comes first: 0x41 0x00 gives U+0041. Going through unsigned char keeps bytes
    // from 0x80 up from being sign-extended and filling the upper half with ones.
    out[i] = static_cast<WCHAR>(static_cast<unsigned char>(bytes[2 * i]) |
                                (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

// --- Decoders: bytes to UTF-16; false when invalid input was met and strict. ---

void DecodeWindows1252(const char* in, size_t length, std::u16string& out) {
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned b = static_cast<unsigned char>(in[i]);
    // Only 0x80 to 0x9F need the table, for example 0x80 for U+20AC; the other bytes equal their
    // Unicode values.
    out.push_back(b >= kWindows1252HighFirst && b < kWindows1252HighEnd ? kWindows1252High[b - kWindows1252HighFirst]
                                                                        : static_cast<WCHAR>(b));
  }
}

// Ill-formed sequences become one U+FFFD per maximal subpart, as Unicode recommends.
bool DecodeUtf8(const char* in, size_t length, bool strict, std::u16string& out) {
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    unsigned b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<WCHAR>(b));
      ++i;
      continue;
    }
    size_t extra = 0;
    unsigned low = 0x80, high = 0xBF;  // range of the second byte
    char32_t cp = 0;
    // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
    // Those two, stray continuation bytes and 0xF5 upward reach the last branch and are replaced
    // one byte at a time.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F;
      // A smaller second byte would encode a value below U+0800, which belongs in two bytes. The
      // 0x90 limit after 0xF0 does the same for values below U+10000.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      if (strict) return false;
      out.push_back(kReplacementCharacter);
      ++i;
      continue;
    }
    // Counts the lead byte and the continuation bytes accepted so far. The byte that breaks the
    // sequence is not counted, so it is looked at again as a possible start.
    size_t taken = 1;
    for (; taken <= extra && i + taken < length; ++taken) {
      unsigned next = static_cast<unsigned char>(in[i + taken]);
      unsigned lo = taken == 1 ? low : 0x80;
      unsigned hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      cp = (cp << 6) | (next & 0x3F);
    }
    // The sequence was cut short by a wrong byte or the end of input. For E2 82 41, taken is 2:
    // one U+FFFD is written, and decoding resumes at 41, which gives 'A'.
    if (taken <= extra) {
      if (strict) return false;
      out.push_back(kReplacementCharacter);
      i += taken;
      continue;
    }
    // Splits the value into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits,
    // 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(cp));
    }
    i += extra + 1;
  }
  return true;
}

// The value 0 to 63 of a base64 digit, or -1 for anything else, '=' included. DecodeUtf7 ends a
// run at -1, and EncodeUtf7 uses the test to see whether a run needs an explicit end.
int Base64Value(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// UTF-7 (RFC 2152): "+-" is '+', "+" opens a base64 run of UTF-16 units that ends at the
// first other character (a '-' there is swallowed); leftover bits are dropped. Bytes
// outside ASCII pass through as their own value.
void DecodeUtf7(const char* in, size_t length, std::u16string& out) {
  size_t i = 0;
  while (i < length) {
    unsigned b = static_cast<unsigned char>(in[i]);
    if (b != '+') {
      out.push_back(static_cast<WCHAR>(b));
      ++i;
      continue;
    }
    ++i;
    if (i < length && in[i] == '-') {
      out.push_back(u'+');
      ++i;
      continue;
    }
    uint32_t bits = 0;
    int bitCount = 0;
    while (i < length) {
      int value = Base64Value(static_cast<unsigned char>(in[i]));
      if (value < 0) break;
      bits = (bits << 6) | static_cast<uint32_t>(value);
      bitCount += 6;
      // Six bits arrive per digit and a unit leaves once 16 are there. "+AGE-" collects 18 bits,
      // whose upper 16 are 0x0061, 'a'; the last two are dropped. Units already written may remain
      // in the higher bits, so the mask cuts them off.
      if (bitCount >= 16) {
        bitCount -= 16;
        out.push_back(static_cast<WCHAR>((bits >> bitCount) & 0xFFFF));
      }
      ++i;
    }
    if (i < length && in[i] == '-') ++i;
  }
}

bool DecodeIconv(UINT codePage, const char* in, size_t length, bool strict, std::u16string& out) {
  Iconv converter("UTF-16LE", IconvName(codePage));
  std::string bytes;
  size_t left = length;
  while (!converter.Convert(in, left, bytes)) {
    if (strict) return false;
    // The substitute is added as UTF-16LE bytes, low byte first, since the buffer holds converter
    // output and not yet units. One input byte is then skipped, so each pass makes progress and
    // the loop ends.
    bytes.push_back(static_cast<char>(kIconvDefaultWideChar & 0xFF));
    bytes.push_back(static_cast<char>(kIconvDefaultWideChar >> 8));
    ++in;
    --left;
  }
  out = FromUtf16Bytes(bytes);
  return true;
}

// --- Encoders: UTF-16 to bytes. ---

struct EncodeResult {
  bool ok = true;  // false: invalid input under WC_ERR_INVALID_CHARS
  // Set when the default character replaced something; WideCharToMultiByte passes it on through
  // usedDefaultChar.
  bool usedDefault = false;
};

EncodeResult EncodeWindows1252(const WCHAR* in, size_t length, char defaultChar, std::string& out) {
  EncodeResult result;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    WCHAR c = in[i];
    if (c < kWindows1252HighFirst || (c >= kWindows1252HighEnd && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    int found = -1;
    // Searches the table backwards, from character to byte: U+20AC is at index 0 and becomes 0x80.
    // The units 0x80 to 0x9F come here too, and only the five that the table maps to themselves
    // are found.
    for (unsigned j = 0; j < kWindows1252HighEnd - kWindows1252HighFirst && found < 0; ++j) {
      if (kWindows1252High[j] == c) found = static_cast<int>(kWindows1252HighFirst + j);
    }
    if (found >= 0) {
      out.push_back(static_cast<char>(found));
    } else {
      out.push_back(defaultChar);
      result.usedDefault = true;
    }
  }
  return result;
}

// Lone surrogates become U+FFFD, or fail when strict.
EncodeResult EncodeUtf8(const WCHAR* in, size_t length, bool strict, std::string& out) {
  EncodeResult result;
  // Three bytes per unit is the most UTF-8 can need: a single unit takes up to three, and a
  // surrogate pair takes four for its two units.
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    WCHAR c = in[i];
    if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(in[i + 1])) {
      // Joins a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of the
      // index then passes over the low half.
      vnp::AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      if (strict) {
        result.ok = false;
        return result;
      }
      vnp::AppendUtf8(out, kReplacementCharacter);
    } else {
      vnp::AppendUtf8(out, c);
    }
  }
  return result;
}

// Characters written as themselves in UTF-7: RFC 2152's set D, white space and NUL.
bool IsUtf7Direct(WCHAR c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  if (c == 0) return true;
  // '+' is absent because it opens a base64 run. ASCII characters outside this set, such as '='
  // and '&', are written in base64 as well.
  return c < 0x80 && std::strchr("'(),-./:? \t\r\n", static_cast<int>(c)) != nullptr;
}

void EncodeUtf7(const WCHAR* in, size_t length, std::string& out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  while (i < length) {
    WCHAR c = in[i];
    if (c < 0x80 && IsUtf7Direct(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Only a '+' met outside a run takes this short form; within a run the loop below encodes it
    // like any other unit that is not direct.
    if (c == u'+') {
      out += "+-";
      ++i;
      continue;
    }
    out.push_back('+');
    uint32_t bits = 0;
    int bitCount = 0;
    for (; i < length && !(in[i] < 0x80 && IsUtf7Direct(in[i])); ++i) {
      // At most five bits are left over from the previous unit, so 21 are pending at most and the
      // 32-bit store suffices.
      bits = (bits << 16) | in[i];
      bitCount += 16;
      while (bitCount >= 6) {
        bitCount -= 6;
        out.push_back(kAlphabet[(bits >> bitCount) & 0x3F]);
      }
    }
    // Fills the last digit with zero bits. U+00E9 leaves the four bits 1001, which become 100100,
    // 'k', so the whole run at the end of a text reads "+AOk-".
    if (bitCount > 0) out.push_back(kAlphabet[(bits << (6 - bitCount)) & 0x3F]);
    // The run ends by itself before a character that cannot continue it.
    if (i == length || Base64Value(in[i]) >= 0 || in[i] == u'-') out.push_back('-');
  }
}

EncodeResult EncodeIconv(UINT codePage, const WCHAR* in, size_t length, char defaultChar, std::string& out) {
  EncodeResult result;
  Iconv converter(IconvName(codePage), "UTF-16LE");
  // Lays the units out low byte first by hand, to match the UTF-16LE that the converter was opened
  // with.
  std::string units(length * 2, '\0');
  for (size_t i = 0; i < length; ++i) {
    units[2 * i] = static_cast<char>(in[i] & 0xFF);
    units[2 * i + 1] = static_cast<char>(in[i] >> 8);
  }
  const char* p = units.data();
  size_t left = units.size();
  while (!converter.Convert(p, left, out)) {
    out.push_back(defaultChar);
    result.usedDefault = true;
    size_t index = static_cast<size_t>(p - units.data()) / 2;
    // Skips a whole surrogate pair, four bytes, so that one character iconv cannot convert yields
    // one default character and not two. A single unit takes two bytes.
    size_t skip = (index + 1 < length && IsHighSurrogate(in[index]) && IsLowSurrogate(in[index + 1])) ? 4 : 2;
    skip = std::min(skip, left);
    p += skip;
    left -= skip;
  }
  return result;
}

// With -1 the terminator counts, so "ab" gives 3 and the output is terminated too. An explicit
// count is taken as it stands, embedded zeros included, and no terminator is added. Both callers
// have already rejected 0 and values below -1.
template <class Char>
size_t InputLength(const Char* text, int count) {
  if (count >= 0) return static_cast<size_t>(count);
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n + 1;  // -1 converts the terminator too
}

// Whether every byte is ASCII, where Windows-1252 and UTF-8 agree with Unicode.
bool IsPlainAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= kAsciiEnd) return false;
  return true;
}

// Windows' output rule: size 0 asks for the length; a short buffer gets what fits and
// fails with ERROR_INSUFFICIENT_BUFFER.
template <class Char, class String>
int DeliverResult(const String& result, Char* out, int outCount) {
  // The count is returned as an int, so a longer result could not be reported.
  if (result.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  if (outCount == 0) return static_cast<int>(result.size());
  // With five units and room for three, three are written and 0 is returned. The caller's buffer
  // gets no terminator beyond what the result itself contains.
  size_t fits = std::min(result.size(), static_cast<size_t>(outCount));
  for (size_t i = 0; i < fits; ++i) out[i] = static_cast<Char>(result[i]);
  if (fits < result.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(result.size());
}

// Compares half-open byte ranges: four bytes at 100 and a range starting at 104 only touch and do
// not overlap. Integers are used because ordering pointers into unrelated objects is not defined
// by the language.
bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + bBytes && y < x + aBytes;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount) {
  if (multiByte == nullptr || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
      (wide == nullptr && wideCount != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = InputLength(multiByte, multiByteCount);
  if (wide != nullptr && Overlaps(multiByte, length, wide, static_cast<size_t>(wideCount) * sizeof(WCHAR))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT page = EffectiveCodePage(codePage);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  // Flags are checked before the page is known to exist, so a bad flag on an unknown page reports
  // ERROR_INVALID_FLAGS. Of those accepted, only MB_ERR_INVALID_CHARS changes the conversion,
  // through strict.
  const DWORD kTableFlags = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  DWORD allowed = kTableFlags;
  if (page == CP_UTF8) allowed = MB_ERR_INVALID_CHARS;
  if (page == CP_UTF7 || page == CP_SYMBOL) allowed = 0;
  if ((flags & ~allowed) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Plain ASCII is itself in both pages most texts come in: written straight to the caller
  // (a table's row converts a class name per row). A short buffer takes the general way, which
  // writes what fits.
  if ((page == WINDOWS_1252 || page == CP_UTF8) && length <= static_cast<size_t>(INT32_MAX) &&
      IsPlainAscii(multiByte, length)) {
    if (wideCount == 0) return static_cast<int>(length);
    if (static_cast<size_t>(wideCount) >= length) {
      for (size_t i = 0; i < length; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(multiByte[i]));
      return static_cast<int>(length);
    }
  }
  // Everything else is decoded into a temporary, so invalid input under the strict flag fails
  // before the caller's buffer is touched.
  std::u16string result;
  bool valid = true;
  if (page == WINDOWS_1252) {
    DecodeWindows1252(multiByte, length, result);
  } else if (page == CP_UTF8) {
    valid = DecodeUtf8(multiByte, length, strict, result);
  } else if (page == CP_UTF7) {
    DecodeUtf7(multiByte, length, result);
  } else if (page == CP_SYMBOL) {
    for (size_t i = 0; i < length; ++i) {
      unsigned b = static_cast<unsigned char>(multiByte[i]);
      // Zero stays zero, so that a converted terminator still ends the string; 0x41 becomes
      // U+F041.
      result.push_back(b == 0 ? 0 : static_cast<WCHAR>(kSymbolBase + b));
    }
  } else if (IsKnownToIconv(page)) {
    valid = DecodeIconv(page, multiByte, length, strict, result);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!valid) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return DeliverResult(result, wide, wideCount);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (wide == nullptr || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
      (multiByte == nullptr && multiByteCount != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = InputLength(wide, wideCount);
  if (multiByte != nullptr &&
      Overlaps(wide, length * sizeof(WCHAR), multiByte, static_cast<size_t>(multiByteCount))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT page = EffectiveCodePage(codePage);
  const bool unicodePage = page == CP_UTF8 || page == CP_UTF7;
  // These pages can encode all of Unicode and have no default character, so merely passing either
  // pointer is an error, whatever it points to.
  if (unicodePage && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD kTableFlags = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
  DWORD allowed = kTableFlags;
  if (page == CP_UTF8) allowed = WC_ERR_INVALID_CHARS;
  if (page == CP_UTF7 || page == CP_SYMBOL) allowed = 0;
  if (flags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const char fallback = defaultChar != nullptr ? *defaultChar : kDefaultChar;
  std::string result;
  EncodeResult encoded;
  if (page == WINDOWS_1252) {
    encoded = EncodeWindows1252(wide, length, fallback, result);
  } else if (page == CP_UTF8) {
    encoded = EncodeUtf8(wide, length, (flags & WC_ERR_INVALID_CHARS) != 0, result);
  } else if (page == CP_UTF7) {
    EncodeUtf7(wide, length, result);
  } else if (page == CP_SYMBOL) {
    for (size_t i = 0; i < length; ++i) {
      WCHAR c = wide[i];
      // The reverse of the symbol decoding: U+F041 gives 0x41 and zero stays zero. Plain 'A' lies
      // outside the range and becomes the default character.
      bool mapped = c == 0 || (c >= kSymbolBase && c <= kSymbolBase + 0xFF);
      result.push_back(mapped ? static_cast<char>(c & 0xFF) : fallback);
      encoded.usedDefault |= !mapped;
    }
  } else if (IsKnownToIconv(page)) {
    encoded = EncodeIconv(page, wide, length, fallback, result);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!encoded.ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Written before the result is delivered, so the caller gets the answer for a length query or a
  // short buffer as well. The earlier failures leave it untouched.
  if (usedDefaultChar != nullptr) *usedDefaultChar = encoded.usedDefault ? TRUE : FALSE;
  return DeliverResult(result, multiByte, multiByteCount);
}

// Must agree with what EffectiveCodePage makes of CP_ACP; GetOEMCP below likewise with CP_OEMCP.
UINT GetACP() { return WINDOWS_1252; }
UINT GetOEMCP() { return OEM_US; }

BOOL IsValidCodePage(UINT codePage) {
  if (codePage == WINDOWS_1252 || codePage == CP_UTF8 || codePage == CP_UTF7 || codePage == CP_SYMBOL) return TRUE;
  // The symbolic values are accepted by the conversion functions but are not code pages
  // themselves. They are answered here, before IsKnownToIconv could build a name from them.
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_MACCP || codePage == CP_THREAD_ACP) return FALSE;
  return IsKnownToIconv(codePage) ? TRUE : FALSE;
}
