/*
 * Measures, copies and converts text between wide characters and code-page bytes. Each conversion
 * checks its count, asks Windows for the size, allocates, then converts with a second call. The
 * outputs are cleared at the start and set only on success, so every other outcome leaves a null
 * buffer and length 0. A returned buffer is the caller's to free.
 */
#include "support/code_page_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/text.h"

namespace vnsup {

size_t WideLength(const WCHAR* text) { return text ? wcslen(text) : 0; }

// The limit is tested before the character is read, so a text of `limit` characters needs no
// terminator.
size_t WideLengthBounded(const WCHAR* text, size_t limit) {
  size_t length = 0;
  if (text) {
    while (length < limit && text[length] != 0) ++length;
  }
  return length;
}

size_t NarrowLength(const char* text) { return text ? std::strlen(text) : 0; }

size_t NarrowLengthBounded(const char* text, size_t limit) {
  return text ? strnlen(text, limit) : 0;
}

// The source must have `length` readable characters; null will do when `length` is 0, which yields
// an empty text.
WCHAR* NewWideCopy(const WCHAR* text, size_t length) {
  auto* copy = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length * sizeof(WCHAR));
  copy[length] = 0;
  return copy;
}

char* NewNarrowCopy(const char* text, size_t length) {
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

namespace {

// The conversion functions take int counts: anything larger cannot be converted in one call.
bool CountFits(int64_t count) { return count == -1 || (count >= 0 && count <= INT_MAX); }

}  // namespace

Conversion MultiByteToNewWide(UINT codePage, const char* source, int64_t count, WCHAR** result,
                              size_t* length) {
  *result = nullptr;
  *length = 0;
  // Only -1 measures the source; an explicit count is bounded by CountFits alone.
  if (count == -1 && NarrowLength(source) >= kMaxConversionUnits) return Conversion::TooLong;
  if (!CountFits(count)) return Conversion::TooLong;
  if (count == 0) return Conversion::Nothing;
  const int units = MultiByteToWideChar(codePage, 0, source, static_cast<int>(count), nullptr, 0);
  if (units <= 0) return Conversion::Nothing;
  // Windows adds no terminator to an explicit count, hence the extra unit: "abc" with 3 takes 4
  // units and reports length 3; with -1 Windows counts 4, the buffer takes 5 and the length is
  // still 3.
  auto* buffer = static_cast<WCHAR*>(std::calloc(static_cast<size_t>(units) + 1, sizeof(WCHAR)));
  if (!buffer) return Conversion::OutOfMemory;
  const int written =
      MultiByteToWideChar(codePage, 0, source, static_cast<int>(count), buffer, units);
  if (written <= 0) {
    std::free(buffer);
    return Conversion::Nothing;
  }
  buffer[written] = 0;
  // With -1 the terminator was converted too; it is not part of the text.
  *length = count == -1 ? WideLength(buffer) : static_cast<size_t>(written);
  *result = buffer;
  return Conversion::Converted;
}

Conversion WideToNewMultiByte(UINT codePage, const WCHAR* source, int64_t count, char** result,
                              size_t* length) {
  *result = nullptr;
  *length = 0;
  if (count == -1 && WideLength(source) >= kMaxConversionUnits) return Conversion::TooLong;
  if (!CountFits(count)) return Conversion::TooLong;
  if (count == 0) return Conversion::Nothing;
  // The last two arguments must stay null for UTF-8, where Windows refuses them.
  const int units = WideCharToMultiByte(codePage, 0, source, static_cast<int>(count), nullptr, 0,
                                        nullptr, nullptr);
  if (units <= 0) return Conversion::Nothing;
  auto* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(units) + 1, 1));
  if (!buffer) return Conversion::OutOfMemory;
  const int written = WideCharToMultiByte(codePage, 0, source, static_cast<int>(count), buffer,
                                          units, nullptr, nullptr);
  if (written <= 0) {
    std::free(buffer);
    return Conversion::Nothing;
  }
  // Zeros inside an explicitly counted text stay and count in the length; -1 stops at the first.
  buffer[written] = 0;
  *length = count == -1 ? std::strlen(buffer) : static_cast<size_t>(written);
  *result = buffer;
  return Conversion::Converted;
}

}  // namespace vnsup
