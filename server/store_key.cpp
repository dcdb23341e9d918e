/*
 * Turns the 16 UID bytes of a store into hexadecimal text in braces and picks which of two
 * spellings names the store. ChooseStoreKey builds both and lets the folder on disk decide, so its
 * answer can change when that folder appears or goes.
 */
#include "server/store_key.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/text.h"
#include "support/data_folders.h"

namespace {

WCHAR* FormatKey(const BYTE* uid, WCHAR* buffer, const WCHAR* byteFormat) {
  size_t length = 0;
  buffer[length++] = u'{';
  for (size_t i = 0; i < kStoreUidBytes; ++i) {
    // At most two digits per byte: 1 + 32 + 1 units always fit the 64-unit buffer.
    length += static_cast<size_t>(_snwprintf(buffer + length, kStoreKeyChars - length, byteFormat, uid[i]));
  }
  buffer[length++] = u'}';
  buffer[length] = 0;
  return buffer;
}

}  // namespace

WCHAR* FormatStoreKey(const BYTE* uid, WCHAR* buffer) { return FormatKey(uid, buffer, u"%02x"); }

WCHAR* FormatLegacyStoreKey(const BYTE* uid, WCHAR* buffer) { return FormatKey(uid, buffer, u"%x"); }

WCHAR* ChooseStoreKey(const BYTE* uid, WCHAR* buffer) {
  WCHAR legacy[kStoreKeyChars];
  FormatLegacyStoreKey(uid, legacy);
  FormatStoreKey(uid, buffer);
  // The two spellings agree when no byte is below 0x10; the folder is then not looked up.
  if (wcscmp(legacy, buffer) == 0) return buffer;
  WCHAR folder[kPathChars];
  if (GetStoreLocalFolder(legacy, folder, 0) == ERROR_SUCCESS && DirectoryExists(folder)) wcscpy(buffer, legacy);
  return buffer;
}
