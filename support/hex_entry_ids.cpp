/*
 * Decodes hexadecimal text into a new block, clearing both outputs first so that later failures
 * leave them null and zero.
 */
#include "support/hex_entry_ids.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/text.h"
#include "support/text_encodings.h"

HRESULT HexToBinary(const WCHAR* text, BYTE** bytes, ULONG* size) {
  if (!bytes || !size) return E_POINTER;
  *bytes = nullptr;
  *size = 0;
  if (!text || !*text) return E_INVALIDARG;
  const size_t count = wcslen(text) / 2;
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, count ? count : 1));
  if (!block) return E_OUTOFMEMORY;
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0) continue;
    // "12" gives 0x12 and "4x" gives 4; "x4" was skipped above and keeps the zero from GPTR.
    block[i] = static_cast<BYTE>(low < 0 ? high : high * 16 + low);
  }
  *bytes = block;
  *size = static_cast<ULONG>(count);
  return S_OK;
}
