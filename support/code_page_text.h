// Code-page conversions into new C-heap buffers, shared by the string classes. Windows'
// counting rules apply: a count of -1 converts up to and including the terminator, so an
// empty text then yields one unit (the terminator) and an explicit count of 0 yields none.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnsup {

enum class Conversion {
  Converted,    // a buffer was produced (possibly holding an empty text)
  Nothing,      // the conversion produced no unit at all
  OutOfMemory,  // the buffer could not be allocated
  TooLong,      // the source is beyond what a conversion call can take
};

// Counts of 2^32 units or more are refused by every string class.
constexpr uint64_t kMaxConversionUnits = 0xFFFFFFFFull;

// What the string classes hand out and convert in place of a null text.
constexpr WCHAR kEmptyWide[] = {0};
constexpr char kEmptyNarrow[] = "";

// Converts `count` bytes of `source` (-1: zero-terminated). On Converted, *result is a
// malloc'ed, zero-terminated buffer of *length characters plus the terminator.
Conversion MultiByteToNewWide(UINT codePage, const char* source, int64_t count, WCHAR** result,
                              size_t* length);

// The mirror conversion of `count` wide characters (-1: zero-terminated).
Conversion WideToNewMultiByte(UINT codePage, const WCHAR* source, int64_t count, char** result,
                              size_t* length);

// Character count before the terminator; 0 for null.
size_t WideLength(const WCHAR* text);
// Characters before the terminator or `limit`, whichever comes first.
size_t WideLengthBounded(const WCHAR* text, size_t limit);
size_t NarrowLength(const char* text);
size_t NarrowLengthBounded(const char* text, size_t limit);

// A malloc'ed, zero-terminated copy of the first `length` characters; null when out of memory.
WCHAR* NewWideCopy(const WCHAR* text, size_t length);
char* NewNarrowCopy(const char* text, size_t length);

}  // namespace vnsup
