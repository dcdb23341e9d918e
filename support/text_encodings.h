// Exact text transformations other code relies on byte for byte: percent-encoding of URL
// parts and its inverse, hexadecimal digits and the hexadecimal text of bytes, a reversible escaping of control
// characters for texts stored as server properties, URL splitting, and MIME content type
// to file extension with a built-in table.
#pragma once

#include "platform/win32/kernel/types.h"
#include "support/wide_strings.h"

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX". With a buffer of outSize bytes: 1 when the
// whole result and its terminator fit, else 0 with an empty text (never written past).
// With no buffer, only the length is computed. The length goes to *outLength when given.
int UrlEscape(const char* text, char* out, size_t outSize, size_t* outLength);
// Decodes into a buffer of outSize bytes (terminator included: at most outSize - 1 bytes
// decoded); with no buffer it measures. The number of bytes produced.
size_t UrlUnescape(const char* text, char* out, size_t outSize);

// The value of a hexadecimal digit (0-9, A-F, a-f) of a narrow or wide text; -1 for any
// other character.
int HexDigitValue(char32_t c);
// Two upper-case hex digits per byte in a new BSTR; E_INVALIDARG for no bytes.
HRESULT BytesToHexBstr(const BYTE* bytes, ULONG count, BSTR* out);

// Escaped form: "|$|" L "|" C "|", one "%02X@%u|" per escaped character (code, index), then
// the text with each escaped character as '.'. Escaped: codes 0-8, 11, 12 and 14-31.
class ControlCharEncoder {
 public:
  explicit ControlCharEncoder(const WCHAR* source) : source_(source) {}
  int NeedsEscape() const;
  // The number of characters escaped into the result; 0 leaves the result untouched.
  int Escape();
  MAPIString& Result() { return result_; }

 private:
  const WCHAR* source_;
  MAPIString result_;
};

class ControlCharDecoder {
 public:
  explicit ControlCharDecoder(const WCHAR* escaped) : escaped_(escaped) {}
  // The number of characters restored into the result, or 0 when the text does not match.
  int Unescape();
  WString& Result() { return result_; }

 private:
  const WCHAR* escaped_;
  WString result_;
};

int IsEscapedText(const WCHAR* text);

inline constexpr size_t kUrlSchemeChars = 40;
inline constexpr size_t kUrlHostChars = 128;
inline constexpr size_t kUrlPathChars = 128;
// Scheme (through "://"), host and path ("/" when none) into buffers of the sizes above
// (each may be null); 0, with the outputs emptied, when the URL has no "://".
int SplitUrl(const WCHAR* url, WCHAR* scheme, WCHAR* host, WCHAR* path);

inline constexpr size_t kExtensionChars = 16;
// The extension of a content type: the registry's, else the built-in table's. S_OK; S_FALSE
// for application/octet-stream; E_INVALIDARG, E_UNEXPECTED (key path too long), E_FAIL.
HRESULT MimeTypeToExtension(const WCHAR* contentType, WCHAR* extension);
// The content type of the first table row with the extension (any case): S_OK or E_FAIL.
HRESULT ExtensionToMimeType(const WCHAR* extension, WCHAR* contentType, size_t count);
