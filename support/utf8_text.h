// UTF-8 copies of wide texts, for files and template replacement.
#pragma once

#include "platform/win32/kernel/types.h"

// Converts the text with its terminator into a new byte array (delete[] by the caller) and
// answers its byte count, terminator included. A null text gives 0 and leaves *out alone;
// when the array cannot be allocated *out is null and the needed size is answered.
size_t WideToUtf8New(const WCHAR* text, char** out);

// The UTF-8 copy of a wide text made for template replacement.
class WideTextUtf8 {
 public:
  explicit WideTextUtf8(const WCHAR* source);
  ~WideTextUtf8();
  WideTextUtf8(const WideTextUtf8&) = delete;
  WideTextUtf8& operator=(const WideTextUtf8&) = delete;

  // The UTF-8 bytes (terminated), null when the source was null or memory ran out.
  const char* GetUtf8() const { return utf8_; }
  size_t GetUtf8Size() const { return utf8Size_; }
  // 1 when the source holds a character above 127.
  int HasNonAscii() const { return hasNonAscii_; }
  const WCHAR* GetSource() const { return source_; }

 private:
  const WCHAR* source_;
  int hasNonAscii_ = 0;
  char* utf8_ = nullptr;
  size_t utf8Size_ = 0;
};
