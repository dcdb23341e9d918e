// Internal: whole-file reads and the Win32-error results shared by the support code that
// reads and writes files (templates, data folders, the file-creation log).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

namespace vnsup {

// HRESULT_FROM_WIN32 of the error; E_FAIL for 0, a failure that left no error code.
HRESULT FromWin32(DWORD error);

// Reads an open file whole, from its start, into `bytes`: S_OK; the error of a failed measure,
// seek or read; E_OUTOFMEMORY when the file is larger than `maxBytes` or no buffer can be
// had; E_UNEXPECTED when fewer bytes arrive than the file's size. `bytes` is empty on failure.
HRESULT ReadOpenFile(HANDLE file, uint64_t maxBytes, std::string* bytes);

}  // namespace vnsup
