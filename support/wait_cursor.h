// The wait cursor for the scope of a wait on the user-interface thread: the cursor shown
// before comes back when the scope ends.
#pragma once

#include "platform/win32/gdi/gdi.h"

class WaitCursor {
 public:
  WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(previous_); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};
