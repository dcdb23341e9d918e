#include "support/resource_text.h"

#include <cstdlib>

#include "platform/win32/user/resources.h"

namespace vnsup {

ResourceLoad LoadResourceText(HINSTANCE module, UINT id, WCHAR** text, size_t* length) {
  *text = nullptr;
  *length = 0;
  for (int attempt = 1; attempt <= kResourceBufferTries; ++attempt) {
    const int capacity = attempt * kResourceBufferStep;
    auto* buffer = static_cast<WCHAR*>(std::calloc(capacity, sizeof(WCHAR)));
    if (!buffer) return ResourceLoad::OutOfMemory;
    const int copied = LoadStringW(module, id, buffer, capacity);
    // A text that reaches capacity - 1 may have been cut: try the next size.
    if (copied >= 0 && copied < capacity - 1) {
      buffer[copied] = 0;
      auto* fitted = static_cast<WCHAR*>(std::realloc(buffer, (copied + 1) * sizeof(WCHAR)));
      *text = fitted ? fitted : buffer;
      *length = static_cast<size_t>(copied);
      return ResourceLoad::Loaded;
    }
    std::free(buffer);
  }
  return ResourceLoad::TooLong;
}

}  // namespace vnsup
