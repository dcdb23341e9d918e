/*
 * Converts between raw text and its encoded forms: percent-encoding, hex digits, a marked form for
 * control characters, URL parts, and content types matched with file extensions. UrlEscape and
 * UrlUnescape can be called without a buffer to learn the length first. ControlCharEncoder and
 * ControlCharDecoder share one layout, so a change to either must be made in both. The content
 * type lookups share one table, but only the way from type to extension asks the registry first.
 */
#include "support/text_encodings.h"

#include "platform/ole/bstr.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/text.h"
#include "support/registry_keys.h"

#include <cstring>
#include <string>

namespace {

constexpr const WCHAR* kEscapeMarker = u"|$|";
constexpr size_t kEscapeMarkerChars = 3;
constexpr const WCHAR* kContentTypeKey = u"MIME\\Database\\Content Type\\";
constexpr size_t kRegistryPathLimit = 259;
// The most bytes whose hex text a BSTR length can count.
constexpr ULONG kMaxHexBytes = 0x7FFFFFFF;

// Bytes outside these ASCII ranges become three characters, which goes for the slash, the space
// and every byte from 0x80 up.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Tab, line feed and carriage return are ordinary text and stay; the other codes below 32 are
// moved out.
bool IsEscapedCode(WCHAR c) { return c < 32 && c != 9 && c != 10 && c != 13; }

struct MimeRow {
  const WCHAR* extension;
  const WCHAR* contentType;
};

// Both lookups take the first matching row, so order decides where a value occurs twice:
// image/jpeg gives .jpg, and .wav gives audio/wav rather than audio/x-wav. The
// application/octet-stream rows serve only the way from extension to type, as the other way
// returns before reaching the table.
constexpr MimeRow kMimeTable[] = {
    {u".txt", u"text/plain"},
    {u".htm", u"text/html"},
    {u".html", u"text/html"},
    {u".xml", u"text/xml"},
    {u".rtf", u"application/rtf"},
    {u".doc", u"application/msword"},
    {u".docx", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {u".wri", u"application/mswrite"},
    {u".mdb", u"application/msaccess"},
    {u".wri", u"application/ms-write"},
    {u".xls", u"application/ms-excel"},
    {u".ppt", u"application/ms-powerpoint"},
    {u".obd", u"application/ms-officebinder"},
    {u".mpp", u"application/ms-project"},
    {u".xls", u"application/x-msexcel"},
    {u".ppt", u"application/x-mspowerpoint"},
    {u".mdb", u"application/vnd.ms-access"},
    {u".xls", u"application/vnd.ms-excel"},
    {u".xlsx", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {u".ppt", u"application/vnd.ms-powerpoint"},
    {u".pptx", u"application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {u".mpp", u"application/vnd.ms-project"},
    {u".wks", u"application/vnd.ms-works"},
    {u".cdr", u"application/vnd.corel-draw"},
    {u".shw", u"application/vnd.corel-presentations"},
    {u".mif", u"application/vnd.framemaker"},
    {u".123", u"application/vnd.lotus-123"},
    {u".sam", u"application/vnd.lotus-amipro"},
    {u".lwp", u"application/vnd.lotus-wordpro"},
    {u".prz", u"application/vnd.lotus-freelance"},
    {u".wb3", u"application/vnd.quattro-pro"},
    {u".wrk", u"application/vnd.symphony"},
    {u".wpd", u"application/vnd.wordperfect"},
    {u".ws", u"application/vnd.wordstar"},
    {u".psd", u"application/vnd.photoshop"},
    {u".vsd", u"application/vnd.visio"},
    {u".qnl", u"application/vnd.morandel.quirnadel"},
    {u".qnb", u"application/vnd.morandel.quirnadel.binder"},
    {u".jpg", u"image/jpeg"},
    {u".jpeg", u"image/jpeg"},
    {u".jpeg", u"image/pjpeg"},
    {u".tif", u"image/tiff"},
    {u".tiff", u"image/tiff"},
    {u".gif", u"image/gif"},
    {u".png", u"image/png"},
    {u".ps", u"application/postscript"},
    {u".eps", u"application/postscript"},
    {u".pdf", u"application/pdf"},
    {u".m", u"application/x-matlab"},
    {u".msg", u"application/octet-stream"},
    {u".exe", u"application/octet-stream"},
    {u".dll", u"application/octet-stream"},
    {u".com", u"application/octet-stream"},
    {u".cdf", u"application/cdf"},
    {u".cdf", u"application/x-cdf"},
    {u".fif", u"application/fractals"},
    {u".hqx", u"application/mac-binhex40"},
    {u".z", u"application/x-compress"},
    {u".tgz", u"application/x-compressed"},
    {u".nsc", u"application/x-conference"},
    {u".gz", u"application/x-gzip"},
    {u".ins", u"application/x-internet-signup"},
    {u".nix", u"application/x-mix-transfer"},
    {u".sit", u"application/x-stuffit"},
    {u".tar", u"application/x-tar"},
    {u".man", u"application/x-troff-man"},
    {u".crt", u"application/x-x509-ca-cert"},
    {u".zip", u"application/x-zip-compressed"},
    {u".aiff", u"audio/aiff"},
    {u".aiff", u"audio/x-aiff"},
    {u".au", u"audio/basic"},
    {u".wav", u"audio/wav"},
    {u".wav", u"audio/x-wav"},
    {u".ram", u"audio/x-pn-realaudio"},
    {u".bmp", u"image/bmp"},
    {u".xbm", u"image/xbm"},
    {u".xbm", u"image/x-xbitmap"},
    {u".art", u"image/x-jg"},
    {u".css", u"text/css"},
    {u".htt", u"text/webviewhtml"},
    {u".avi", u"video/avi"},
    {u".avi", u"video/x-msvideo"},
    {u".mpeg", u"video/mpeg"},
    {u".mov", u"video/quicktime"},
    {u".eml", u"message/rfc822"},
};
// Has to be changed together with the table, which catches a row lost or added by accident.
static_assert(sizeof(kMimeTable) / sizeof(kMimeTable[0]) == 85);

// Reads a decimal number; the position after it.
const WCHAR* ReadDecimal(const WCHAR* text, ULONG* value) {
  *value = 0;
  // Without a digit the value stays 0 and the position does not move.
  for (; *text >= u'0' && *text <= u'9'; ++text) *value = *value * 10 + static_cast<ULONG>(*text - u'0');
  return text;
}

}  // namespace

int UrlEscape(const char* text, char* out, size_t outSize, size_t* outLength) {
  if (!text) text = "";
  size_t length = 0;
  // The length is counted without the terminator and reported even if the buffer then proves too
  // small, so the caller can allocate length + 1 and call again.
  for (const char* p = text; *p; ++p) length += IsUnreserved(static_cast<unsigned char>(*p)) ? 1 : 3;
  if (outLength) *outLength = length;
  if (!out) return 1;
  if (outSize == 0) return 0;
  if (length + 1 > outSize) {
    out[0] = 0;
    return 0;
  }
  char* at = out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (IsUnreserved(c)) {
      *at++ = static_cast<char>(c);
    } else {
      // Writes three characters and a terminator, a space giving "%20". The next character
      // overwrites that terminator, and after the last one it falls on the byte kept for the end,
      // so 4 never exceeds the buffer.
      at += _snprintf(at, 4, "%%%02X", c);
    }
  }
  *at = 0;
  return 1;
}

size_t UrlUnescape(const char* text, char* out, size_t outSize) {
  if (!text) text = "";
  // No branch below produces more than it consumes, so the source length is limit enough when only
  // measuring. With a buffer, one byte is kept for the terminator and a longer result is cut.
  const size_t limit = out ? (outSize > 0 ? outSize - 1 : 0) : std::strlen(text);
  size_t produced = 0;
  auto put = [&](char c) {
    if (out) out[produced] = c;
    ++produced;
  };
  const char* p = text;
  while (*p && produced < limit) {
    if (p[0] == '%' && p[1] == '%') {
      put('%');
      p += 2;
    } else if (p[0] != '%' || !p[1] || !p[2]) {
      put(*p++);
    } else if (HexDigitValue(p[1]) < 0) {
      put(p[1]);
      p += 2;
    } else {
      int value = HexDigitValue(p[1]);
      if (HexDigitValue(p[2]) >= 0) value = value * 16 + HexDigitValue(p[2]);
      // "%41" gives "A". A value of 0 would end the text early, so "%00" yields the character 0
      // instead.
      put(value == 0 ? p[1] : static_cast<char>(value));
      p += 3;
    }
  }
  if (out && outSize > 0) out[produced] = 0;
  return produced;
}

int HexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  // A negative char turns into a very large char32_t and so ends here as well.
  return -1;
}

HRESULT BytesToHexBstr(const BYTE* bytes, ULONG count, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!bytes || count == 0) return E_INVALIDARG;
  // At the limit, count * 2 is 0xFFFFFFFE and still fits 32 bits, so the product below cannot
  // wrap.
  if (count > kMaxHexBytes) return E_OUTOFMEMORY;
  BSTR text = SysAllocStringLen(nullptr, count * 2);
  if (!text) return E_OUTOFMEMORY;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // High half first: the byte 0x3F becomes "3F". The caller owns the finished BSTR; on every
  // failure `out` holds null.
  for (ULONG i = 0; i < count; ++i) {
    text[2 * i] = static_cast<WCHAR>(kDigits[bytes[i] >> 4]);
    text[2 * i + 1] = static_cast<WCHAR>(kDigits[bytes[i] & 0xF]);
  }
  text[count * 2] = 0;
  *out = text;
  return S_OK;
}

int ControlCharEncoder::NeedsEscape() const {
  if (!source_) return 0;
  for (const WCHAR* p = source_; *p; ++p) {
    if (IsEscapedCode(*p)) return 1;
  }
  return 0;
}

// Builds the marker, the text length, the number of items, one code@index item for each moved
// character, then the text with dots in their places: "a", code 1, "b" becomes "|$|3|1|01@1|a.b".
// The answer is the number of items, and 0 means nothing to escape or a failure.
int ControlCharEncoder::Escape() {
  if (!NeedsEscape()) return 0;
  std::u16string items;
  std::u16string text(source_);
  ULONG escaped = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsEscapedCode(text[i])) continue;
    WCHAR item[32];
    _snwprintf(item, 32, u"%02X@%u|", static_cast<unsigned>(text[i]), static_cast<unsigned>(i));
    items += item;
    // One character replaces one, so the length and the recorded indexes hold for the final text
    // too.
    text[i] = u'.';
    ++escaped;
  }
  if (!result_.Format(u"|$|%u|%u|%s", static_cast<unsigned>(text.size()), static_cast<unsigned>(escaped),
                      items.c_str()) ||
      !result_.Append(text.c_str())) {
    return 0;
  }
  return static_cast<int>(escaped);
}

int IsEscapedText(const WCHAR* text) { return text && wcsncmp(text, kEscapeMarker, kEscapeMarkerChars) == 0 ? 1 : 0; }

// Reverses Escape and answers the number of characters put back. On 0 the result may be partly
// filled, so it counts only when the answer is not 0.
int ControlCharDecoder::Unescape() {
  if (!IsEscapedText(escaped_)) return 0;
  ULONG length = 0;
  ULONG count = 0;
  const WCHAR* p = ReadDecimal(escaped_ + kEscapeMarkerChars, &length);
  p = wcschr(p, u'|');
  if (!p) return 0;
  p = ReadDecimal(p + 1, &count);
  if (count == 0) return 0;
  p = wcschr(p, u'|');
  if (!p) return 0;
  const WCHAR* items = p + 1;
  const WCHAR* text = items;
  // Skips exactly `count` separators to find where the text starts; searching for the last one
  // instead would fail on a text that contains | itself.
  for (ULONG i = 0; i < count; ++i) {
    text = wcschr(text, u'|');
    if (!text) return 0;
    ++text;
  }
  // The length recorded by the encoder must match, which rejects a text cut or extended since then
  // and makes `length` a valid bound for the indexes below.
  if (!result_.Assign(text) || wcslen(text) != length) return 0;
  WCHAR* result = const_cast<WCHAR*>(result_.GetText());
  const WCHAR* item = items;
  for (ULONG i = 0; i < count; ++i) {
    WCHAR* end = nullptr;
    const ULONG code = wcstoul(item, &end, 16) & 0xFF;
    if (!end || *end != u'@') return 0;
    ULONG index = 0;
    ReadDecimal(end + 1, &index);
    // The place must still hold the dot the encoder put there; anything else means that items and
    // text do not belong together.
    if (index >= length || result[index] != u'.') return 0;
    result[index] = static_cast<WCHAR>(code);
    item = wcschr(item, u'|');
    if (!item) return 0;
    ++item;
  }
  return static_cast<int>(count);
}

int SplitUrl(const WCHAR* url, WCHAR* scheme, WCHAR* host, WCHAR* path) {
  if (scheme) scheme[0] = 0;
  if (host) host[0] = 0;
  if (path) path[0] = 0;
  const WCHAR* separator = url ? wcsstr(url, u"://") : nullptr;
  if (!separator) return 0;
  const WCHAR* hostStart = separator + 3;
  // A part that fits is copied by its exact length, a longer one is cut by _TRUNCATE; passing the
  // too large count itself would set off the invalid parameter handler.
  if (scheme) wcsncpy_s(scheme, kUrlSchemeChars, url, static_cast<size_t>(hostStart - url) < kUrlSchemeChars ? static_cast<size_t>(hostStart - url) : _TRUNCATE);
  const WCHAR* slash = wcschr(hostStart, u'/');
  const size_t hostLength = slash ? static_cast<size_t>(slash - hostStart) : wcslen(hostStart);
  if (host) wcsncpy_s(host, kUrlHostChars, hostStart, hostLength < kUrlHostChars ? hostLength : _TRUNCATE);
  if (path) wcsncpy_s(path, kUrlPathChars, slash ? slash : u"/", _TRUNCATE);
  return 1;
}

HRESULT MimeTypeToExtension(const WCHAR* contentType, WCHAR* extension) {
  if (!extension) return E_POINTER;
  extension[0] = 0;
  if (!contentType || !*contentType) return E_INVALIDARG;
  // This type says nothing about the format, so the caller gets success with an empty extension,
  // and neither registry nor table is asked.
  if (_wcsicmp(contentType, u"application/octet-stream") == 0) return S_FALSE;
  const std::u16string keyPath = std::u16string(kContentTypeKey) + contentType;
  if (keyPath.size() > kRegistryPathLimit) return E_UNEXPECTED;
  // A type from a mail header names one key below the database, never a deeper path.
  if (!wcschr(contentType, u'\\')) {
    RegistryKey key(HKEY_CLASSES_ROOT, keyPath.c_str());
    WCHAR registered[kExtensionChars];
    const LONG error = key.QueryString(u"Extension", registered, kExtensionChars);
    key.Close();
    // A registered value without a leading dot is ignored and the table decides.
    if (error == ERROR_SUCCESS && registered[0] == u'.') {
      wcscpy_s(extension, kExtensionChars, registered);
      return S_OK;
    }
  }
  for (const MimeRow& row : kMimeTable) {
    if (_wcsicmp(row.contentType, contentType) == 0) {
      wcsncpy_s(extension, kExtensionChars, row.extension, _TRUNCATE);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT ExtensionToMimeType(const WCHAR* extension, WCHAR* contentType, size_t count) {
  if (!contentType || count == 0) return E_POINTER;
  contentType[0] = 0;
  if (!extension) return E_INVALIDARG;
  for (const MimeRow& row : kMimeTable) {
    // The extension is compared with its dot, in any case: ".TXT" is found, "txt" is not.
    if (_wcsicmp(row.extension, extension) == 0) {
      wcsncpy_s(contentType, count, row.contentType, _TRUNCATE);
      return S_OK;
    }
  }
  return E_FAIL;
}
