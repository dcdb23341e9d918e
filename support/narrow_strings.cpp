/*
 * Keeps a text in a heap buffer of bytes and lets a derived kind hold the same text as a wide copy
 * and a BSTR as well. Edits usually build a new buffer, call the virtual Free, which in the
 * derived kind drops the other forms too, and then record the buffer with Adopt. Reading goes
 * through MakeNarrowText, which restores missing narrow bytes from whichever other form is left.
 * The wide forms are built on request and cached, so the pointers handed out last only until the
 * string next changes or switches form.
 */
#include "support/narrow_strings.h"

#include <cstdlib>
#include <cstring>

#include "platform/ole.h"
#include "platform/win32/kernel/codepages.h"
#include "support/code_page_text.h"

using vnsup::Conversion;

namespace {

constexpr char kNarrowBlank = ' ';

}  // namespace

// ---- AString -------------------------------------------------------------------------------

AString::~AString() { std::free(text_); }

// Virtual, so the base class's edits also drop the wide copy and the BSTR of an AStringW, which
// would otherwise still hold the old text.
void AString::Free() {
  std::free(text_);
  text_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

// Overwrites the fields without freeing, so Free must come first. The buffer must come from malloc
// or calloc, because it is later released with free.
void AString::Adopt(char* buffer, uint64_t capacity, uint64_t length) {
  text_ = buffer;
  capacity_ = capacity;
  length_ = length;
}

size_t AString::GetLength() {
  MakeNarrowText();
  return vnsup::NarrowLength(text_);
}

int AString::IsEmpty() {
  MakeNarrowText();
  return !text_ || text_[0] == 0 ? 1 : 0;
}

// Every assignment builds its new buffer before freeing the old one, so that a source inside
// the string's own buffers stays readable.

int AString::Assign(const char* text) {
  if (!text) {
    Free();
    return 1;
  }
  const size_t length = vnsup::NarrowLength(text);
  char* copy = vnsup::NewNarrowCopy(text, length);
  Free();
  // By now the old text is gone, so a failed copy leaves the string empty.
  if (!copy) return 0;
  Adopt(copy, length + 1, length);
  return 1;
}

int AString::AssignN(const char* text, int64_t count) {
  if (count < 0) return 0;
  if (!text) {
    Free();
    return 1;
  }
  // A zero byte ends the text early: "ab" with count 5 gives length 2 and capacity 3, the capacity
  // counting the terminator.
  const size_t length = vnsup::NarrowLengthBounded(text, static_cast<size_t>(count));
  char* copy = vnsup::NewNarrowCopy(text, length);
  Free();
  if (!copy) return 0;
  Adopt(copy, length + 1, length);
  return 1;
}

int AString::AssignWideCount(UINT codePage, const WCHAR* text, int64_t count) {
  char* converted = nullptr;
  size_t length = 0;
  const Conversion conversion =
      vnsup::WideToNewMultiByte(codePage, text, count, &converted, &length);
  // Nothing to convert is stored as an empty text rather than as an error. The other failures
  // leave the buffer null, so the string is emptied and the result is 0.
  if (conversion == Conversion::Nothing) {
    converted = vnsup::NewNarrowCopy("", 0);
    length = 0;
  }
  Free();
  if (!converted) return 0;
  Adopt(converted, length + 1, length);
  return 1;
}

int AString::AssignWide(const WCHAR* text) {
  if (!text) {
    Free();
    return 1;
  }
  return AssignWideCount(CP_ACP, text, -1);
}

int AString::AssignWideN(const WCHAR* text, int64_t count) {
  if (count < 0) return 0;
  if (!text) {
    Free();
    return 1;
  }
  // An explicit count would carry the conversion past a terminator, so the count is first cut down
  // to the text's real length.
  const size_t length = vnsup::WideLengthBounded(text, static_cast<size_t>(count));
  return AssignWideCount(CP_ACP, text, static_cast<int64_t>(length));
}

int AString::AssignWideCodePage(UINT codePage, const WCHAR* text) {
  if (!text) {
    Free();
    return 1;
  }
  char* converted = nullptr;
  size_t length = 0;
  switch (vnsup::WideToNewMultiByte(codePage, text, -1, &converted, &length)) {
    case Conversion::Converted:
      // The old text is freed only on this path, unlike in AssignWideCount, which empties the
      // string on failure.
      Free();
      Adopt(converted, length + 1, length);
      return 1;
    case Conversion::Nothing:  // the code page cannot convert the text: the string stays as it was
    case Conversion::TooLong:
    case Conversion::OutOfMemory:
      break;
  }
  return 0;
}

char* AString::Allocate(size_t count) {
  Free();
  auto* buffer = static_cast<char*>(std::calloc(count + 1, 1));
  if (!buffer) return nullptr;
  // Here the capacity leaves out the extra zero byte, and length 0 tells ContentLength to count
  // what the caller fills in.
  Adopt(buffer, count, 0);
  return buffer;
}

size_t AString::ContentLength() {
  const size_t counted = GetLength();  // a kind first rebuilds its narrow text here
  if (!text_) return 0;
  const uint64_t recorded = length_ < capacity_ ? length_ : capacity_;
  // The larger figure wins. Three bytes "a", zero, "b" appended to an empty string count 1 but
  // record 3, giving 3; an Allocate'd buffer filled with "hello" counts 5 but records 0, giving 5.
  return counted > recorded ? counted : static_cast<size_t>(recorded);
}

int AString::Append(const char* text, int64_t count) {
  if (!text) return 1;
  if (count < -1) return 0;
  const size_t oldLength = ContentLength();
  const size_t added = count == -1 ? vnsup::NarrowLength(text) : static_cast<size_t>(count);
  const size_t total = oldLength + added;
  auto* buffer = static_cast<char*>(std::malloc(total + 1));
  if (!buffer) return 0;
  if (oldLength) std::memcpy(buffer, text_, oldLength);
  if (added) std::memcpy(buffer + oldLength, text, added);
  buffer[total] = 0;
  // The old buffer goes only after both copies, so a string can be appended to itself, and a
  // failed malloc leaves it unchanged.
  Free();
  Adopt(buffer, total + 1, total);
  return 1;
}

int AString::AppendWide(const WCHAR* text) {
  char* converted = nullptr;
  size_t length = 0;
  switch (vnsup::WideToNewMultiByte(CP_ACP, text ? text : vnsup::kEmptyWide, -1, &converted, &length)) {
    case Conversion::Converted: {
      const int result = Append(converted, static_cast<int64_t>(length));
      std::free(converted);
      return result;
    }
    case Conversion::Nothing:
      // Appending no bytes still gives a string without text a real, empty buffer.
      return Append("", 0);
    case Conversion::OutOfMemory:
    case Conversion::TooLong:
      break;
  }
  return 0;
}

int AString::Prepend(const char* text) {
  if (!text) return 1;
  const size_t oldLength = ContentLength();
  const size_t added = vnsup::NarrowLength(text);
  const size_t total = oldLength + added;
  auto* buffer = static_cast<char*>(std::malloc(total + 1));
  if (!buffer) return 0;
  if (added) std::memcpy(buffer, text, added);
  if (oldLength) std::memcpy(buffer + added, text_, oldLength);
  buffer[total] = 0;
  Free();
  Adopt(buffer, total + 1, total);
  return 1;
}

void AString::TrimLeft() {
  if (GetLength() == 0) return;
  size_t skipped = 0;
  while (text_[skipped] == kNarrowBlank) ++skipped;
  if (skipped == 0) return;
  // The length is counted up to the first zero, so recorded bytes beyond it are dropped. A text of
  // blanks only becomes empty, since the scan stops at the terminator.
  const size_t length = vnsup::NarrowLength(text_ + skipped);
  char* rest = vnsup::NewNarrowCopy(text_ + skipped, length);
  if (!rest) return;  // out of memory: the text stays as it was
  Free();
  Adopt(rest, length + 1, length);
}

void AString::TrimRight() {
  size_t length = GetLength();
  if (length == 0) return;
  const size_t original = length;
  while (length > 0 && text_[length - 1] == kNarrowBlank) --length;
  if (length == original) return;
  char* rest = vnsup::NewNarrowCopy(text_, length);
  if (!rest) {
    text_[length] = 0;  // out of memory: trimmed in place
    length_ = length;
    return;
  }
  Free();
  Adopt(rest, length + 1, length);
}

int64_t AString::FindLast(const char* text) {
  const size_t length = GetLength();
  // The search resets the recorded length to the counted one, so later appends no longer carry
  // bytes behind a first zero.
  length_ = length;
  if (text_) capacity_ = length + 1;
  if (!text_ || !text) return -1;
  const size_t searched = vnsup::NarrowLength(text);
  if (searched > length) return -1;
  // The test comes before the decrement, so the unsigned offset reaches 0 without wrapping. With
  // length 5 and 2 bytes searched, offsets 3 down to 0 are tried; an empty search text matches at
  // the end.
  for (size_t offset = length - searched + 1; offset-- > 0;) {
    if (std::memcmp(text_ + offset, text, searched) == 0) return static_cast<int64_t>(offset);
  }
  return -1;
}


// ---- AStringW ------------------------------------------------------------------------------

AStringW::~AStringW() {
  DropWide();
  DropBstr();
}

void AStringW::DropWide() {
  std::free(wide_);
  wide_ = nullptr;
}

void AStringW::DropBstr() {
  SysFreeString(bstr_);
  bstr_ = nullptr;
}

void AStringW::Free() {
  AString::Free();
  DropWide();
  DropBstr();
}

void AStringW::MakeNarrowText() {
  if (text_) return;
  if (wide_) {
    TakeWide();
  } else if (bstr_) {
    TakeBstr();
  }
}

size_t AStringW::GetLength() { return AString::GetLength(); }

int AStringW::IsEmpty() { return AString::IsEmpty(); }

HRESULT AStringW::UpdateWide() {
  if (!text_) return S_FALSE;
  WCHAR* converted = nullptr;
  size_t length = 0;
  switch (vnsup::MultiByteToNewWide(CP_ACP, text_, -1, &converted, &length)) {
    case Conversion::Converted:
      // The old copy is replaced only after a successful conversion, and pointers to it become
      // invalid here.
      DropWide();
      wide_ = converted;
      return S_OK;
    case Conversion::Nothing:
    case Conversion::TooLong:
    case Conversion::OutOfMemory:
      break;
  }
  return E_OUTOFMEMORY;
}

const WCHAR* AStringW::GetWide() {
  if (!wide_) {
    if (bstr_) {
      // Copying from the BSTR avoids a detour through the ANSI code page, which could lose
      // characters. If the copy fails, the BSTR stays and the caller gets an empty text.
      WCHAR* copy = vnsup::NewWideCopy(bstr_, SysStringLen(bstr_));
      if (copy) {
        wide_ = copy;
        DropBstr();
      }
    } else {
      UpdateWide();
    }
  }
  return wide_ ? wide_ : vnsup::kEmptyWide;
}

HRESULT AStringW::UpdateBstr() {
  if (!text_) return S_FALSE;
  WCHAR* converted = nullptr;
  size_t length = 0;
  if (vnsup::MultiByteToNewWide(CP_ACP, text_, -1, &converted, &length) != Conversion::Converted)
    return E_OUTOFMEMORY;
  BSTR bstr = SysAllocStringLen(converted, static_cast<UINT>(length));
  std::free(converted);
  if (!bstr) return E_OUTOFMEMORY;
  DropBstr();
  bstr_ = bstr;
  return S_OK;
}

BSTR AStringW::GetBstr() {
  if (!bstr_) {
    if (wide_) {
      // The wide copy is given up only once the BSTR holds the text.
      BSTR bstr = SysAllocString(wide_);
      if (bstr) {
        bstr_ = bstr;
        // A pointer obtained earlier from GetWide is freed here, so callers must not keep it
        // across this call.
        DropWide();
      }
    } else {
      UpdateBstr();
    }
  }
  return bstr_;
}

HRESULT AStringW::TakeConverted(WCHAR* detached, size_t length) {
  const int assigned = AssignWideCount(CP_ACP, detached, static_cast<int64_t>(length));
  return assigned ? S_OK : E_OUTOFMEMORY;
}

HRESULT AStringW::TakeWide() {
  if (!wide_) return S_FALSE;
  WCHAR* detached = wide_;
  // Detached first, because Free would otherwise release the very text about to be converted.
  wide_ = nullptr;
  Free();
  const HRESULT result = TakeConverted(detached, vnsup::WideLength(detached));
  std::free(detached);
  return result;
}

HRESULT AStringW::TakeBstr() {
  if (!bstr_) return S_FALSE;
  BSTR detached = bstr_;
  bstr_ = nullptr;
  Free();
  // The text is measured up to its first zero, not by the BSTR's own length, so anything behind an
  // embedded zero is left out.
  const HRESULT result = TakeConverted(detached, vnsup::WideLength(detached));
  SysFreeString(detached);
  return result;
}

const char* AStringW::GetAnsi() {
  // GetText alone would return null while only a wide form exists; this call rebuilds the bytes
  // first.
  MakeNarrowText();
  return GetTextOrEmpty();
}
