// The whole of a registry tree as text, one line per key and value, to compare the registry
// before and after a change.
#pragma once

#include <map>
#include <string>

#include "platform/win32.h"

namespace atl_test {

// The key's own path goes in first, with an empty value, so a key that holds no values still shows
// when two snapshots are compared. Values follow, then subkeys depth first, each child's path
// built on its parent's.
inline void DumpKey(HKEY key, const std::u16string& path, std::map<std::u16string, std::u16string>* lines) {
  (*lines)[path] = u"";
  for (DWORD i = 0;; ++i) {
    WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
    // RegEnumValueW overwrites the length with that of the name it found, so the full capacity has
    // to be set again on each round.
    DWORD nameLength = REG_MAX_KEY_NAME_LENGTH + 1;
    BYTE data[1024];
    DWORD dataSize = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    // The size is in bytes, so it is halved to count UTF-16 units. The stored text starts with the
    // type as a character: a REG_DWORD (type 4) becomes u'4' followed by its four bytes as two
    // units.
    std::u16string value(reinterpret_cast<const char16_t*>(data), dataSize / sizeof(char16_t));
    (*lines)[path + u"|" + name] = std::u16string(1, static_cast<char16_t>(u'0' + type)) + value;
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[REG_MAX_KEY_NAME_LENGTH + 1];
    DWORD nameLength = REG_MAX_KEY_NAME_LENGTH + 1;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    DumpKey(child, path + u"\\" + name, lines);
    RegCloseKey(child);
  }
}

// Both hives the classes root is made of, and the machine's software.
inline std::map<std::u16string, std::u16string> RegistrySnapshot() {
  std::map<std::u16string, std::u16string> lines;
  DumpKey(HKEY_CURRENT_USER, u"HKCU", &lines);
  DumpKey(HKEY_LOCAL_MACHINE, u"HKLM", &lines);
  return lines;
}

inline std::u16string ReadString(HKEY root, const std::u16string& key, const char16_t* value) {
  WCHAR buffer[1024] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return u"<none>";
  return buffer;
}

inline bool KeyExists(HKEY root, const std::u16string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

}  // namespace atl_test
