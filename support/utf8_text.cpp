/*
 * Measures a wide text as UTF-8, then converts it into an array of exactly that size. WideTextUtf8
 * does this once, in its constructor, and owns the array until it is destroyed.
 */
#include "support/utf8_text.h"

#include "platform/win32/kernel/codepages.h"

#include <new>

size_t WideToUtf8New(const WCHAR* text, char** out) {
  if (!text || !out) return 0;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 0;
  *out = new (std::nothrow) char[static_cast<size_t>(bytes)];
  if (*out) WideCharToMultiByte(CP_UTF8, 0, text, -1, *out, bytes, nullptr, nullptr);
  return static_cast<size_t>(bytes);
}

WideTextUtf8::WideTextUtf8(const WCHAR* source) : source_(source) {
  if (!source) return;
  for (const WCHAR* p = source; *p; ++p) {
    if (*p > 127) {
      hasNonAscii_ = 1;
      break;
    }
  }
  char* bytes = nullptr;
  const size_t size = WideToUtf8New(source, &bytes);
  // After a failed allocation the answered size is dropped, so a null utf8_ keeps size 0.
  if (bytes) {
    utf8_ = bytes;
    utf8Size_ = size;
  }
}

WideTextUtf8::~WideTextUtf8() { delete[] utf8_; }
