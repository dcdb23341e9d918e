/*
 * Keeps several strings back to back in one malloc'd buffer and finds a part by walking the
 * terminators from the start. Shared templates do the work for the wide and the narrow class. The
 * constructor copies the text and splits it in place, Add grows the same buffer, and the join
 * methods read the parts back through PartAt. Buffer, character count and part count must change
 * together, since the walks rely on all three.
 */
#include "support/string_lists.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/errors.h"
#include "support/code_page_text.h"

namespace {

// The buffer operations shared by the wide and narrow lists. `chars` counts the characters
// in the buffer without the zero that ends the last part.

// The offset of part `index` (index == count: just past the last part's zero).
template <typename Char>
size_t PartOffset(const Char* buffer, size_t chars, int64_t index) {
  // For the parts "a" and "bc" chars is 4 and the offsets are 0, 2 and, for index 2, 5, which is
  // chars + 1. The check on offset ends the walk once it has passed the last terminator, even when
  // index is larger.
  size_t offset = 0;
  for (int64_t part = 0; part < index && offset <= chars; ++part) {
    offset += std::char_traits<Char>::length(buffer + offset) + 1;
  }
  return offset;
}

template <typename Char>
const Char* PartAt(const Char* buffer, size_t chars, int64_t count, int64_t index) {
  if (!buffer || index < 0 || index >= count) return nullptr;
  const size_t offset = PartOffset(buffer, chars, index);
  // An offset equal to chars is valid: it is the final terminator, where an empty last part
  // starts, as after splitting "a,".
  return offset <= chars ? buffer + offset : nullptr;
}

template <typename Char>
void SplitParts(Char* buffer, size_t chars, int64_t* count, Char separator, int64_t limit) {
  if (!buffer) return;
  // A text that is not empty has one part more than it has separators: "a,b" gives 2, ",b" gives
  // an empty part and "b", and an empty text gives none.
  if (buffer[0] != 0) ++*count;
  // Never past the buffer, whatever count the caller passes.
  const size_t end = limit < 0 ? 0 : std::min(static_cast<size_t>(limit), chars);
  for (size_t i = 0; i < end; ++i) {
    if (buffer[i] == separator) {
      buffer[i] = 0;
      ++*count;
    }
  }
}

template <typename Char>
int AddPart(Char** buffer, size_t* chars, int64_t* count, const Char* text) {
  // A null text adds an empty part.
  const size_t length = text ? std::char_traits<Char>::length(text) : 0;
  // The new part starts after the zero that ends the last one.
  const size_t start =
      *count == 0 || !*buffer ? 0 : std::min(PartOffset(*buffer, *chars, *count), *chars + 1);
  // Adding "d" to "a" and "bc" starts at 5, allocates 7 characters and leaves chars at 6. A failed
  // realloc keeps the old block, so the list's fields are written only after the check.
  auto* grown = static_cast<Char*>(std::realloc(*buffer, (start + length + 1) * sizeof(Char)));
  if (!grown) return 0;
  if (length) std::memcpy(grown + start, text, length * sizeof(Char));
  grown[start + length] = 0;
  *buffer = grown;
  *chars = start + length;
  ++*count;
  return 1;
}

template <typename Char>
std::basic_string<Char> JoinParts(const Char* buffer, size_t chars, int64_t count,
                                  const Char* separator) {
  std::basic_string<Char> joined;
  for (int64_t index = 0; index < count; ++index) {
    const Char* part = PartAt(buffer, chars, count, index);
    if (!part) break;
    // With a comma list, "a" and "b" become "a, b"; splitting that text again leaves the blank at
    // the front of the second part.
    if (index) joined.append(separator);
    joined.append(part);
  }
  return joined;
}

}  // namespace

// ---- StrValueEnumerator --------------------------------------------------------------------

StrValueEnumerator::StrValueEnumerator(WCHAR separator, const WCHAR* text)
    : separator_{separator, u' ', 0} {
  if (!text) return;
  const size_t length = vnsup::WideLength(text);
  parts_ = vnsup::NewWideCopy(text, length);
  if (!parts_) return;
  partsChars_ = length;
  // Split is virtual, but inside the constructor this class's own version runs, even for a derived
  // object.
  Split(static_cast<int64_t>(length));
}

StrValueEnumerator::~StrValueEnumerator() { std::free(parts_); }

void StrValueEnumerator::Split(int64_t count) {
  SplitParts(parts_, partsChars_, &count_, separator_[0], count);
}

int StrValueEnumerator::Add(const WCHAR* text) {
  return AddPart(&parts_, &partsChars_, &count_, text);
}

const WCHAR* StrValueEnumerator::GetPart(int64_t index) const {
  return PartAt(parts_, partsChars_, count_, index);
}

HRESULT StrValueEnumerator::Join(WCHAR** joined) const {
  if (!joined) return E_POINTER;
  *joined = nullptr;
  try {
    const std::u16string text = JoinParts(parts_, partsChars_, count_, separator_);
    *joined = vnsup::NewWideCopy(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return *joined ? S_OK : E_OUTOFMEMORY;
}

// ---- StrValueEnumeratorA -------------------------------------------------------------------

StrValueEnumeratorA::StrValueEnumeratorA(char separator, const char* text)
    : separator_{separator, ' ', 0} {
  if (!text) return;
  const size_t length = vnsup::NarrowLength(text);
  parts_ = vnsup::NewNarrowCopy(text, length);
  if (!parts_) return;
  partsChars_ = length;
  Split(static_cast<int64_t>(length));
}

StrValueEnumeratorA::~StrValueEnumeratorA() { std::free(parts_); }

void StrValueEnumeratorA::Split(int64_t count) {
  SplitParts(parts_, partsChars_, &count_, separator_[0], count);
}

int StrValueEnumeratorA::Add(const char* text) {
  return AddPart(&parts_, &partsChars_, &count_, text);
}

const char* StrValueEnumeratorA::GetPart(int64_t index) const {
  return PartAt(parts_, partsChars_, count_, index);
}

// Joins the bytes first and converts the whole text in one call. The result is cleared before
// anything else can fail, so the caller finds null there after an error.
HRESULT StrValueEnumeratorA::JoinToBstr(BSTR* joined) const {
  if (!joined) return E_POINTER;
  *joined = nullptr;
  std::string narrow;
  try {
    narrow = JoinParts(parts_, partsChars_, count_, separator_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // CP_ACP maps one byte to one character, so the byte count bounds the characters.
  if (narrow.size() >= vnsup::kMaxConversionUnits) return E_UNEXPECTED;
  WCHAR* wide = nullptr;
  size_t length = 0;
  const vnsup::Conversion converted = vnsup::MultiByteToNewWide(
      CP_ACP, narrow.data(), static_cast<int64_t>(narrow.size()), &wide, &length);
  if (converted == vnsup::Conversion::OutOfMemory) return E_OUTOFMEMORY;
  if (converted == vnsup::Conversion::TooLong) return E_UNEXPECTED;
  *joined = SysAllocStringLen(wide ? wide : u"", static_cast<UINT>(length));
  // SysAllocStringLen made its own copy, so the converted buffer is freed whether or not that
  // succeeded.
  std::free(wide);
  return *joined ? S_OK : E_OUTOFMEMORY;
}
