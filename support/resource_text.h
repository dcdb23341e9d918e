// Loading a string resource into a new buffer of the right size, shared by the wide and narrow
// strings.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnsup {

enum class ResourceLoad {
  Loaded,       // *text holds the resource (empty when it does not exist)
  TooLong,      // the text still filled the largest buffer: no text
  OutOfMemory,  // a buffer could not be allocated
};

// Buffer sizes tried, in characters: 1024, 2048 ... 8192.
constexpr int kResourceBufferStep = 1024;
constexpr int kResourceBufferTries = 8;

// On Loaded, *text is a malloc'ed, zero-terminated buffer of *length characters plus the
// terminator, owned by the caller.
ResourceLoad LoadResourceText(HINSTANCE module, UINT id, WCHAR** text, size_t* length);

}  // namespace vnsup
