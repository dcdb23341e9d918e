// Loading a string resource, shared by the strings and the support core's string cache.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnsup {

enum class ResourceLoad {
  Loaded,       // *text holds the whole resource (empty when it does not exist)
  OutOfMemory,  // the buffer could not be allocated
};

// The text of string `id` of `module` where the module keeps it (read-only, not terminated)
// and its length in characters; 0, with *text null, when the module has no such string.
int FindResourceText(HINSTANCE module, UINT id, const WCHAR** text);

// On Loaded, *text is a malloc'ed, zero-terminated copy of *length characters owned by the
// caller; texts of every length load whole.
ResourceLoad LoadResourceText(HINSTANCE module, UINT id, WCHAR** text, size_t* length);

}  // namespace vnsup
