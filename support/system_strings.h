// The BSTR holder with its cached ANSI copy, its owning list, the UTF-8 text holder and the
// conversions into caller buffers.
#pragma once

#include <cstdarg>

#include "platform/win32/kernel/types.h"
#include "support/object_lists.h"

#include "platform/ole/bstr.h"
struct IStream;

class BString {
 public:
  BString() = default;
  BString(const BString&) = delete;
  BString& operator=(const BString&) = delete;
  ~BString();

  // 1, or 0 when the BSTR cannot be allocated; a null text clears and answers 1.
  int Assign(const WCHAR* text);
  // The first `count` characters, stopping at a zero; a negative count: 0, unchanged.
  int AssignN(const WCHAR* text, int64_t count);
  int AssignAnsi(const char* text);
  int AssignAnsiN(const char* text, int64_t count);
  // count -1: zero-terminated; below -1: 0, unchanged.
  int AssignUtf8(const char* text, int64_t count);
  // S_OK, S_FALSE for a null text, E_OUTOFMEMORY (unchanged).
  HRESULT Append(const WCHAR* text);

  // The BSTR; an empty one is created and kept when there is none.
  BSTR GetBstr();
  // The ANSI copy, built on first request; "" without text or when the conversion fails.
  const char* GetAnsi();
  // A new CP_ACP conversion for the caller to free with free(); null without text.
  char* ToAnsiCopy() const;
  // Frees both fields and hands out the place of the BSTR for an out-parameter.
  BSTR* Receive();
  // "Attach-<number>_<name>" becomes "<name>"; any other text stays (also when memory runs
  // out). The text, "" without text.
  const WCHAR* StripAttachPrefix();

  // Formatting with the BSTR allowances (%s wide, %S narrow); 1, or 0 (the holder is then
  // empty when the result could not be stored).
  int Format(const WCHAR* format, ...);
  int FormatV(const WCHAR* format, va_list args);
  int FormatResource(UINT id, ...);

  // The whole stream as text: UTF-16 from the first byte with `wide`, else UTF-16 after an
  // FF FE mark or ANSI text; HRESULT.
  HRESULT ReadStream(IStream* stream, int wide);

  // The BSTR, null when there is none.
  BSTR GetText() const { return text_; }

 private:
  void Free();
  int AssignConverted(UINT codePage, const char* text, int64_t count);

  BSTR text_ = nullptr;
  char* ansi_ = nullptr;
};

using BStringList = CppObjList<BString>;

// A UTF-8 text (not owned) with its wide copy on global memory, built on first request.
class Utf8Text {
 public:
  explicit Utf8Text(const char* text) : text_(text) {}
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  ~Utf8Text() { FreeWide(); }

  // The wide copy; "" when it cannot be allocated.
  const WCHAR* GetWide();
  void FreeWide();

 private:
  const char* text_;
  WCHAR* wide_ = nullptr;
};

// The value of `size` that asks for the conversion's own length.
constexpr int kConvertedLength = -1;

// CP_ACP conversion into a caller buffer of `size` characters whose last character is always
// zero (a longer text is cut). With kConvertedLength the buffer is taken to hold exactly the
// converted text and its terminator, and nothing is written beyond them. Returns the buffer.
WCHAR* AnsiToWideBuffer(const char* text, WCHAR* buffer, int size);
// The mirror conversion into `size` bytes.
char* WideToAnsiBuffer(const WCHAR* text, char* buffer, int size);
