/*
 * Keeps wide text in malloc'ed buffers, BSTRs or global memory and converts it to and from code
 * pages. Assignments and Append build a new buffer, call the virtual Free, then record the buffer
 * through Adopt; the ANSI copy goes with the old text and is rebuilt when GetAnsi next needs it.
 * WStringB adds a BSTR as a second home for the text, and counting, trimming and ANSI requests
 * first call the virtual MakeHeapText to bring it back to the heap. Pointers handed out last only
 * until a call replaces or moves the text.
 */
#include "support/wide_strings.h"

#include <cstdlib>
#include <cstring>

#include "platform/ole.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/global_memory.h"
#include "support/code_page_text.h"
#include "support/file_name_text.h"

using vnsup::Conversion;

namespace {

constexpr WCHAR kWideBlank = u' ';

}  // namespace

// ---- WString -------------------------------------------------------------------------------

WString::~WString() {
  std::free(text_);
  std::free(ansi_);
}

void WString::Free() {
  DropHeapText();
  DropAnsi();
}

void WString::DropHeapText() {
  std::free(text_);
  text_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

void WString::DropAnsi() {
  std::free(ansi_);
  ansi_ = nullptr;
}

void WString::Adopt(WCHAR* buffer, uint64_t capacity, uint64_t size) {
  text_ = buffer;
  capacity_ = capacity;
  size_ = size;
}

// Append and the trims index with this count, not with the virtual GetLength, which MAPIBinString
// answers in bytes.
size_t WString::CharacterCount() {
  MakeHeapText();
  return vnsup::WideLength(text_);
}

size_t WString::GetLength() { return CharacterCount(); }

int WString::IsEmpty() {
  MakeHeapText();
  return !text_ || text_[0] == 0 ? 1 : 0;
}

// Moves nothing: while a WStringB keeps its text in the BSTR this answers "", and GetWide is the
// call that brings the text back first.
const WCHAR* WString::GetTextOrEmpty() const { return text_ ? text_ : vnsup::kEmptyWide; }

// Every assignment builds its new buffer before freeing the old one, so that a source inside
// the string's own buffers (its text or ANSI copy) stays readable.

int WString::Assign(const WCHAR* text) {
  if (!text) {
    Free();
    return 1;
  }
  const size_t length = vnsup::WideLength(text);
  WCHAR* copy = vnsup::NewWideCopy(text, length);
  Free();
  if (!copy) return 0;
  // Size is in bytes and includes the terminator here: "abc" gives capacity 4 and size 8. AssignN
  // and Append leave the terminator out, giving 6 for the same text.
  Adopt(copy, length + 1, 2 * (length + 1));
  return 1;
}

int WString::AssignN(const WCHAR* text, int64_t count) {
  if (count < 0) return 0;
  if (!text) {
    Free();
    return 1;
  }
  const auto length = static_cast<size_t>(count);
  WCHAR* copy = vnsup::NewWideCopy(text, length);
  Free();
  if (!copy) return 0;
  Adopt(copy, length + 1, 2 * length);
  return 1;
}

int WString::AssignAnsiCount(const char* text, int64_t count) {
  WCHAR* converted = nullptr;
  size_t length = 0;
  const Conversion conversion = vnsup::MultiByteToNewWide(CP_ACP, text, count, &converted, &length);
  if (conversion == Conversion::Nothing) {
    // A conversion of nothing (an explicit count of 0) is an empty text.
    converted = vnsup::NewWideCopy(vnsup::kEmptyWide, 0);
    length = 0;
  }
  Free();
  if (!converted) return 0;
  Adopt(converted, length + 1, 2 * length);
  return 1;
}

int WString::AssignAnsi(const char* text) {
  if (!text) {
    Free();
    return 1;
  }
  return AssignAnsiCount(text, -1);
}

int WString::AssignAnsiN(const char* text, int64_t count) {
  if (count < 0) return 0;
  // Both cases clear the string, but a null text counts as success and a count at the conversion
  // limit as failure. A negative count has already returned with the old text untouched.
  if (!text || static_cast<uint64_t>(count) >= vnsup::kMaxConversionUnits) {
    Free();
    return text ? 0 : 1;
  }
  return AssignAnsiCount(text, count);
}

int WString::AssignCodePage(UINT codePage, const char* text, int64_t count) {
  if (count < -1) return 0;
  if (!text || (count != -1 && static_cast<uint64_t>(count) >= vnsup::kMaxConversionUnits)) {
    Free();
    return text ? 0 : 1;
  }
  WCHAR* converted = nullptr;
  size_t length = 0;
  const Conversion conversion =
      vnsup::MultiByteToNewWide(codePage, text, count, &converted, &length);
  Free();
  switch (conversion) {
    case Conversion::Converted:
      Adopt(converted, length + 1, 2 * length);
      return 1;
    case Conversion::Nothing:
      return 1;  // nothing converted: the string stays without text
    case Conversion::OutOfMemory:
    case Conversion::TooLong:
      break;
  }
  return 0;
}

int WString::Append(const WCHAR* text) {
  if (!text) return 1;
  const size_t oldLength = CharacterCount();
  const size_t addedLength = vnsup::WideLength(text);
  const size_t total = oldLength + addedLength;
  auto* buffer = static_cast<WCHAR*>(std::malloc((total + 1) * sizeof(WCHAR)));
  // Returning before Free keeps the old text when memory runs out; the Assign methods have dropped
  // theirs by the time they report that failure.
  if (!buffer) return 0;
  if (oldLength) std::memcpy(buffer, text_, oldLength * sizeof(WCHAR));
  if (addedLength) std::memcpy(buffer + oldLength, text, addedLength * sizeof(WCHAR));
  buffer[total] = 0;
  Free();
  // "ab" plus "cde" gives total 5, capacity 6 and size 10.
  Adopt(buffer, total + 1, 2 * total);
  return 1;
}

int WString::AppendAnsi(const char* text) {
  WCHAR* converted = nullptr;
  size_t length = 0;
  // A null text is converted as an empty one, so a string without text ends up with an empty text,
  // whereas Append leaves it without any.
  switch (vnsup::MultiByteToNewWide(CP_ACP, text ? text : vnsup::kEmptyNarrow, -1, &converted, &length)) {
    case Conversion::Converted: {
      const int result = Append(converted);
      std::free(converted);
      return result;
    }
    case Conversion::Nothing:
      return Append(vnsup::kEmptyWide);
    case Conversion::OutOfMemory:
    case Conversion::TooLong:
      break;
  }
  return 0;
}

WCHAR* WString::Allocate(size_t count) {
  Free();
  auto* buffer = static_cast<WCHAR*>(std::calloc(count + 1, sizeof(WCHAR)));
  if (!buffer) return nullptr;
  // Size stays 0 whatever the caller writes; GetLength scans the buffer and so follows the
  // content.
  Adopt(buffer, count, 0);
  return buffer;
}


void WString::TrimLeft() {
  if (CharacterCount() == 0) return;
  // Only the space character is skipped, not tabs. The terminator ends the loop, so a text of
  // blanks becomes an empty text.
  size_t skipped = 0;
  while (text_[skipped] == kWideBlank) ++skipped;
  if (skipped == 0) return;
  WCHAR* rest = vnsup::NewWideCopy(text_ + skipped, vnsup::WideLength(text_ + skipped));
  if (!rest) return;  // out of memory: the text stays as it was
  const size_t length = vnsup::WideLength(rest);
  Free();
  Adopt(rest, length + 1, 2 * (length + 1));
}

void WString::TrimRight() {
  size_t length = CharacterCount();
  if (length == 0) return;
  const size_t original = length;
  while (length > 0 && text_[length - 1] == kWideBlank) --length;
  if (length == original) return;
  // For "ab  " length has gone from 4 to 2, and the copy gets capacity 3 and size 6.
  WCHAR* rest = vnsup::NewWideCopy(text_, length);
  if (!rest) {
    text_[length] = 0;  // out of memory: trimmed in place
    return;
  }
  Free();
  Adopt(rest, length + 1, 2 * (length + 1));
}

int WString::UpdateAnsi() {
  MakeHeapText();
  if (!text_) return 1;
  DropAnsi();
  size_t length = 0;
  vnsup::WideToNewMultiByte(CP_ACP, text_, -1, &ansi_, &length);
  return 0;
}

const char* WString::GetAnsi() {
  MakeHeapText();
  // An existing copy is reused as it is. After writing into the buffer from Allocate, call
  // UpdateAnsi if GetAnsi was used before.
  if (!ansi_ && text_) UpdateAnsi();
  return ansi_ ? ansi_ : vnsup::kEmptyNarrow;
}

// ---- WStringB ------------------------------------------------------------------------------

WStringB::~WStringB() { SysFreeString(backing_); }

void WStringB::Free() {
  WString::Free();
  SysFreeString(backing_);
  backing_ = nullptr;
}

void WStringB::MakeHeapText() {
  if (backing_ && !text_) SwitchToHeap();
}

size_t WStringB::GetLength() { return WString::GetLength(); }

int WStringB::IsEmpty() { return WString::IsEmpty(); }

const char* WStringB::GetAnsi() { return WString::GetAnsi(); }

HRESULT WStringB::SwitchToBstr() {
  if (!text_) return S_FALSE;
  BSTR copy = SysAllocString(text_);
  if (!copy) return E_OUTOFMEMORY;
  SysFreeString(backing_);
  backing_ = copy;
  // Drops the heap text only: the ANSI copy still matches, since the characters have just moved to
  // the BSTR.
  DropHeapText();
  return S_OK;
}

HRESULT WStringB::SwitchToHeap() {
  if (!backing_) return S_FALSE;
  const size_t length = SysStringLen(backing_);
  WCHAR* copy = vnsup::NewWideCopy(backing_, length);
  if (!copy) return E_OUTOFMEMORY;
  std::free(text_);
  Adopt(copy, length, 2 * length);
  SysFreeString(backing_);
  backing_ = nullptr;
  return S_OK;
}

// The pointer stays valid until the text changes or returns to the heap, which even GetLength,
// IsEmpty and GetAnsi cause. In turn, this call frees the buffer an earlier GetWide answered. If
// the BSTR cannot be allocated the answer is null and the heap text remains.
BSTR WStringB::GetBstr() {
  if (text_) SwitchToBstr();
  return backing_;
}

const WCHAR* WStringB::GetWide() {
  MakeHeapText();
  return GetTextOrEmpty();
}

const WCHAR* WStringB::StripAttachPrefix() {
  MakeHeapText();
  if (const WCHAR* name = SkipAttachPrefix(text_)) {
    const size_t length = vnsup::WideLength(name);
    WCHAR* copy = vnsup::NewWideCopy(name, length);
    if (copy) {
      WString::Free();
      // "Attach-12_a.txt" leaves "a.txt": length 5, capacity 6, size 12.
      Adopt(copy, length + 1, 2 * (length + 1));
    }
  }
  return GetTextOrEmpty();
}

// Two bytes for each UTF-16 character, so "abc" answers 6.
size_t MAPIBinString::GetLength() { return 2 * WStringB::GetLength(); }

// ---- GMemTString ---------------------------------------------------------------------------

GMemTString::~GMemTString() { Free(); }

void GMemTString::Free() {
  if (text_) GlobalFree(text_);
  text_ = nullptr;
}

WCHAR* GMemTString::Allocate(size_t count) {
  Free();
  text_ = static_cast<WCHAR*>(GlobalAlloc(GPTR, (count + 1) * sizeof(WCHAR)));
  return text_;
}

int GMemTString::Assign(const WCHAR* text) {
  Free();
  if (!text) return 1;
  const size_t length = vnsup::WideLength(text);
  WCHAR* buffer = Allocate(length);
  if (!buffer) return 0;
  // The terminator needs no copying, because Allocate zeroes the block and makes it one character
  // longer than asked.
  std::memcpy(buffer, text, length * sizeof(WCHAR));
  return 1;
}
