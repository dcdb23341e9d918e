// Many global blocks freed at once: an extension of the GlobalAlloc family (global_memory.h)
// for a caller that lets a large number of blocks go together.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {
// GlobalFree of each of `count` blocks, at the cost of far fewer cache misses than as many
// calls. A handle that names no block is left as it is; answers how many did not (then with
// ERROR_INVALID_HANDLE).
size_t GlobalFreeMany(HGLOBAL* blocks, size_t count);
}  // namespace vnp
