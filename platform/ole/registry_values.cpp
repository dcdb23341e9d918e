/*
 * Opens the key, asks for the default value's type and size, then reads the text into a string of
 * that size. Failures come back as an empty string, so callers can't tell them from an empty
 * value.
 */
#include "ole/registry_values.h"

#include <algorithm>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/registry/registry.h"

namespace vnp {

std::u16string ReadClassesRootString(const std::u16string& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::u16string value;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(char16_t)) {
    value.resize(bytes / sizeof(char16_t));
    DWORD capacity = static_cast<DWORD>(value.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &capacity) ==
        ERROR_SUCCESS) {
      // The second query reports the bytes it really wrote, so the string shrinks to that: 10
      // bytes keep 5 characters.
      value.resize(std::min<size_t>(value.size(), capacity / sizeof(char16_t)));
    } else {
      value.clear();
    }
    // Registry strings may or may not carry their terminating zero.
    while (!value.empty() && value.back() == 0) value.pop_back();
  }
  RegCloseKey(key);
  return value;
}

}  // namespace vnp
