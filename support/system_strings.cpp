/*
 * Keeps text as a BSTR with an ANSI copy made on demand, and converts text between code pages into
 * new memory or caller buffers. When a BString operation replaces the text it goes through Free,
 * which drops both forms together, so the ANSI copy does not outlive the text it was made from.
 * Narrow input passes through AssignConverted and narrow output through ToAnsiCopy. Utf8Text works
 * in the other direction: it borrows UTF-8 text and builds a wide copy when asked.
 */
#include "support/system_strings.h"

#include <cstdlib>
#include <cstring>

#include "platform/ole.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/global_memory.h"
#include "support/code_page_text.h"
#include "support/file_name_text.h"

using vnsup::Conversion;

// ---- BString -------------------------------------------------------------------------------

BString::~BString() { Free(); }

// Both pointers are nulled after release, so a later call or the destructor frees nothing twice;
// SysFreeString and free both accept null.
void BString::Free() {
  SysFreeString(text_);
  text_ = nullptr;
  std::free(ansi_);
  ansi_ = nullptr;
}

// Every assignment builds its new BSTR before freeing the old one, so that a source inside
// the holder's own text stays readable.

int BString::Assign(const WCHAR* text) {
  BSTR copy = text ? SysAllocString(text) : nullptr;
  Free();
  text_ = copy;
  return !text || copy ? 1 : 0;
}

const WCHAR* BString::StripAttachPrefix() {
  if (const WCHAR* name = SkipAttachPrefix(text_)) {
    // If this allocation fails, the holder keeps its text with the prefix still on it. The
    // returned pointer belongs to the holder and ends with its next change.
    BSTR copy = SysAllocString(name);
    if (copy) {
      Free();
      text_ = copy;
    }
  }
  return text_ ? text_ : u"";
}

int BString::AssignN(const WCHAR* text, int64_t count) {
  if (count < 0) return 0;
  if (!text) return Assign(nullptr);
  const size_t length = vnsup::WideLengthBounded(text, static_cast<size_t>(count));
  // An overlong text is refused while the old one is still in place; a failed allocation below
  // leaves the holder empty instead.
  if (length >= vnsup::kMaxConversionUnits) return 0;
  BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
  Free();
  text_ = copy;
  return copy ? 1 : 0;
}

int BString::AssignConverted(UINT codePage, const char* text, int64_t count) {
  WCHAR* converted = nullptr;
  size_t length = 0;
  const Conversion conversion =
      vnsup::MultiByteToNewWide(codePage, text, count, &converted, &length);
  Free();
  switch (conversion) {
    case Conversion::Converted:
      // The converted text is on the C heap, while text_ is released with SysFreeString, so it has
      // to be copied into a real BSTR and the buffer freed whether or not that worked.
      text_ = SysAllocStringLen(converted, static_cast<UINT>(length));
      std::free(converted);
      return text_ ? 1 : 0;
    case Conversion::Nothing:
      return 1;  // nothing converted: no text
    case Conversion::OutOfMemory:
    case Conversion::TooLong:
      break;
  }
  return 0;
}

int BString::AssignAnsi(const char* text) {
  if (!text) {
    Free();
    return 1;
  }
  return AssignConverted(CP_ACP, text, -1);
}

int BString::AssignAnsiN(const char* text, int64_t count) {
  if (count < 0) return 0;
  if (!text) return AssignAnsi(nullptr);
  // AssignAnsi reads up to a zero, so the wanted part first becomes a terminated string of its
  // own: count 3 of "abcdef" converts just "abc".
  const size_t length = vnsup::NarrowLengthBounded(text, static_cast<size_t>(count));
  char* copy = vnsup::NewNarrowCopy(text, length);
  if (!copy) return 0;
  const int result = AssignAnsi(copy);
  std::free(copy);
  return result;
}

int BString::AssignUtf8(const char* text, int64_t count) {
  if (count < -1) return 0;
  if (!text || (count != -1 && static_cast<uint64_t>(count) >= vnsup::kMaxConversionUnits)) {
    Free();
    return text ? 0 : 1;
  }
  return AssignConverted(CP_UTF8, text, count);
}

HRESULT BString::Append(const WCHAR* text) {
  if (!text) return S_FALSE;
  const size_t oldLength = text_ ? SysStringLen(text_) : 0;
  const size_t added = vnsup::WideLength(text);
  if (oldLength + added >= vnsup::kMaxConversionUnits) return E_OUTOFMEMORY;
  // With a null source the new BSTR has its length but no defined content; the two copies fill it,
  // "ab" and "cde" making 5 characters. Since the old text is freed last, `text` may point into
  // it.
  BSTR joined = SysAllocStringLen(nullptr, static_cast<UINT>(oldLength + added));
  if (!joined) return E_OUTOFMEMORY;
  if (oldLength) std::memcpy(joined, text_, oldLength * sizeof(WCHAR));
  if (added) std::memcpy(joined + oldLength, text, added * sizeof(WCHAR));
  joined[oldLength + added] = 0;
  Free();
  text_ = joined;
  return S_OK;
}

BSTR BString::GetBstr() {
  if (!text_) text_ = SysAllocString(vnsup::kEmptyWide);
  return text_;
}

const char* BString::GetAnsi() {
  // Characters written straight into the BSTR after this point do not reach the cached copy; it is
  // rebuilt only after Free has dropped it.
  if (!ansi_ && text_) ansi_ = ToAnsiCopy();
  return ansi_ ? ansi_ : vnsup::kEmptyNarrow;
}

char* BString::ToAnsiCopy() const {
  if (!text_) return nullptr;
  char* converted = nullptr;
  size_t length = 0;
  vnsup::WideToNewMultiByte(CP_ACP, text_, -1, &converted, &length);
  return converted;
}

BSTR* BString::Receive() {
  // Whoever fills an out-parameter overwrites the pointer without releasing it, so the old BSTR
  // must go first.
  Free();
  return &text_;
}

// ---- Utf8Text ------------------------------------------------------------------------------

const WCHAR* Utf8Text::GetWide() {
  if (!wide_) {
    const char* source = text_ ? text_ : vnsup::kEmptyNarrow;
    // The count includes the terminator because the length is -1: "abc" gives 4 units and a
    // capacity of 5. A failed conversion gives 0 units and a capacity of 2, and since GPTR clears
    // the memory the result is then an empty string.
    const int units = MultiByteToWideChar(CP_UTF8, 0, source, -1, nullptr, 0);
    // Room for the text, its terminator and one more character.
    const size_t capacity = (units > 0 ? static_cast<size_t>(units) : 1) + 1;
    wide_ = static_cast<WCHAR*>(GlobalAlloc(GPTR, capacity * sizeof(WCHAR)));
    if (wide_ && units > 0) MultiByteToWideChar(CP_UTF8, 0, source, -1, wide_, units);
  }
  return wide_ ? wide_ : vnsup::kEmptyWide;
}

// Pointers handed out by GetWide end here; the next GetWide converts again.
void Utf8Text::FreeWide() {
  if (wide_) GlobalFree(wide_);
  wide_ = nullptr;
}

// ---- Conversions into caller buffers -------------------------------------------------------

namespace {

template <typename Char>
Char* CopyConverted(const Char* converted, size_t length, Char* buffer, int size) {
  if (!buffer) return buffer;
  if (size == kConvertedLength) {
    std::memcpy(buffer, converted, (length + 1) * sizeof(Char));
    return buffer;
  }
  if (size <= 0) return buffer;
  // Size 4 leaves room for 3, so "hello" becomes "hel". With size 8, "ab" is ended at index 2 and
  // again at index 7, and the characters between keep their old content.
  const size_t room = static_cast<size_t>(size) - 1;
  const size_t copied = length < room ? length : room;
  std::memcpy(buffer, converted, copied * sizeof(Char));
  buffer[copied] = 0;
  buffer[room] = 0;
  return buffer;
}

}  // namespace

WCHAR* AnsiToWideBuffer(const char* text, WCHAR* buffer, int size) {
  WCHAR* converted = nullptr;
  size_t length = 0;
  if (vnsup::MultiByteToNewWide(CP_ACP, text ? text : vnsup::kEmptyNarrow, -1, &converted, &length) !=
      Conversion::Converted) {
    // A failed conversion still leaves the buffer terminated, with kConvertedLength by writing the
    // terminator alone.
    return CopyConverted(vnsup::kEmptyWide, 0, buffer, size);
  }
  CopyConverted(converted, length, buffer, size);
  std::free(converted);
  return buffer;
}

char* WideToAnsiBuffer(const WCHAR* text, char* buffer, int size) {
  char* converted = nullptr;
  size_t length = 0;
  if (vnsup::WideToNewMultiByte(CP_ACP, text ? text : vnsup::kEmptyWide, -1, &converted, &length) !=
      Conversion::Converted) {
    return CopyConverted(vnsup::kEmptyNarrow, 0, buffer, size);
  }
  CopyConverted(converted, length, buffer, size);
  std::free(converted);
  return buffer;
}
