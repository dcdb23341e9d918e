/*
 * Loads a string by retrying with larger buffers and builds the add-in's message boxes from two
 * such strings.
 */
#include "addin/resource_string.h"

#include "addin/addin_module.h"
#include "platform/win32/user/dialogs.h"
#include "platform/win32/user/resources.h"

TResString::TResString(UINT id) : TResString(AddinInstance(), id) {}

TResString::TResString(HINSTANCE module, UINT id) {
  // Buffers run from 1024 to 8192 characters. LoadStringW returns at most size - 1, so a text of
  // exactly 1023 characters is read again with 2048.
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    const int size = attempt * kBufferStep;
    WString scratch;
    WCHAR* buffer = scratch.Allocate(static_cast<size_t>(size));
    if (buffer == nullptr) break;
    const int length = LoadStringW(module, id, buffer, size);
    // A text that reaches the buffer's end may have been cut: try a larger one.
    if (length < size - 1) {
      // A missing id also ends here on the first try, with length 0 and an empty string.
      AssignN(buffer, length);
      return;
    }
  }
  Assign(u"");
}

int ShowAddinMessage(UINT textId, UINT style) {
  const TResString text(textId);
  const TResString caption(kAddinCaptionId);
  return MessageBoxW(nullptr, text.GetTextOrEmpty(), caption.GetTextOrEmpty(), style);
}
