// The other side of shared windows (platform/win32/user/shared_windows.h): handles of
// windows of other processes, and the calls the window and message functions make on them.
// Another process's window handle carries that process's id and its own handle there.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

bool IsSharedWindowHandle(HWND handle);
// The first top-level window of another sharing process that matches (class and title as
// FindWindowW compares them), or null.
HWND FindSharedWindow(LPCWSTR className, LPCWSTR windowName);
bool IsSharedWindowAlive(HWND handle);
DWORD SharedWindowThreadProcessId(HWND handle, LPDWORD processId);
// Sends across processes within the timeout (INFINITE: none): true with the answer; false
// with the last error ERROR_TIMEOUT (no answer in time, or the receiver's thread is hung
// and SMTO_ABORTIFHUNG is set), ERROR_INVALID_WINDOW_HANDLE (the window or its process is
// gone) or ERROR_INVALID_PARAMETER (a message whose parameters are addresses in this
// process and cannot cross).
bool SendToSharedWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                        LRESULT* result);

}  // namespace vnp
