#include "server/store_key.h"

#include "platform/win32/kernel/printf.h"

WCHAR* FormatStoreKey(const BYTE* uid, WCHAR* buffer) {
  size_t length = 0;
  buffer[length++] = u'{';
  for (size_t i = 0; i < kStoreUidBytes; ++i) {
    // At most two digits per byte: 1 + 32 + 1 units always fit the 64-unit buffer.
    length += static_cast<size_t>(_snwprintf(buffer + length, kStoreKeyChars - length, u"%x", uid[i]));
  }
  buffer[length++] = u'}';
  buffer[length] = 0;
  return buffer;
}
