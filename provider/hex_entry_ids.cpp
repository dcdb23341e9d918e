/*
 * Decodes hexadecimal text, two digits to a byte, into a GlobalAlloc block that the caller must
 * free. An odd last digit is dropped.
 */
#include "provider/hex_entry_ids.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/text.h"

namespace {

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

HRESULT HexToBinary(const WCHAR* text, BYTE** bytes, ULONG* size) {
  if (!bytes || !size) return E_POINTER;
  *bytes = nullptr;
  *size = 0;
  if (!text || !*text) return E_INVALIDARG;
  const size_t count = wcslen(text) / 2;
  BYTE* block = static_cast<BYTE*>(GlobalAlloc(GPTR, count ? count : 1));
  if (!block) return E_OUTOFMEMORY;
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    // A bad first digit leaves the zero that GPTR put there; a bad second one is ignored, so "4G"
    // gives 0x04.
    if (high < 0) continue;
    block[i] = static_cast<BYTE>(low < 0 ? high : high * 16 + low);
  }
  *bytes = block;
  *size = static_cast<ULONG>(count);
  return S_OK;
}
