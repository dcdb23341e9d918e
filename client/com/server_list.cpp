// The user's server list in the registry (see include/vnclient/server_list.h).
#include "vnclient/server_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com/wide_text.h"
#include "platform/win32.h"

namespace vnclient::sim {
namespace {

constexpr const char16_t* kNameValue = u"Name";
constexpr const char16_t* kUrlValue = u"URL";
constexpr const char16_t* kVersionValue = u"Version";
// A decimal id of 32 bits, with its terminator.
constexpr DWORD kIdChars = 11;

std::u16string Wide(const std::string& text) {
  std::u16string wide(text.size(), u'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return wide;
}

LSTATUS SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

LSTATUS SetNumber(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The values of one server's record.
struct RecordValues {
  std::u16string name, url;
  bool hasName = false, hasUrl = false;
  DWORD version = 0;
};

// Value names are matched without regard to case, as the registry looks them up.
bool SameValueName(const char16_t* a, DWORD length, const char16_t* b) {
  DWORD i = 0;
  for (; i < length && b[i] != u'\0'; ++i) {
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return i == length && b[i] == u'\0';
}

// A string value of at most maxChars characters, whole; false when of another type or longer.
bool TakeText(const std::vector<char16_t>& data, DWORD bytes, DWORD type, DWORD maxChars, std::u16string* text) {
  if (type != REG_SZ) return false;
  const size_t units = std::min<size_t>(bytes / sizeof(char16_t), maxChars + 1);
  const auto end = std::find(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(units), u'\0');
  if (end == data.begin() + static_cast<std::ptrdiff_t>(units)) return false;  // no terminator: longer than allowed
  text->assign(data.begin(), end);
  return true;
}

// The record's values in one walk through its entries, which reads the registry once
// rather than once per value. A value whose name or data does not fit is none of the
// record's, or too long to be taken whole.
RecordValues ReadRecord(HKEY record) {
  RecordValues values;
  constexpr DWORD kNameRoom = 16;
  std::vector<char16_t> data(std::max(kListedNameChars, kListedUrlChars) + 1);
  for (DWORD index = 0;; ++index) {
    WCHAR name[kNameRoom];
    DWORD nameChars = kNameRoom;
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(char16_t));
    const LSTATUS status =
        RegEnumValueW(record, index, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    if (SameValueName(name, nameChars, kNameValue)) {
      values.hasName = TakeText(data, bytes, type, kListedNameChars, &values.name);
    } else if (SameValueName(name, nameChars, kUrlValue)) {
      values.hasUrl = TakeText(data, bytes, type, kListedUrlChars, &values.url);
    } else if (SameValueName(name, nameChars, kVersionValue) && type == REG_DWORD && bytes == sizeof(DWORD)) {
      std::memcpy(&values.version, data.data(), sizeof(DWORD));
    }
  }
  return values;
}

// A key name that is a server id in decimal: 1 to 0xFFFFFFFF, digits only.
bool ParseId(const std::u16string& name, unsigned long* id) {
  if (name.empty() || name.size() >= kIdChars) return false;
  unsigned long long value = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  if (value == 0 || value > 0xFFFFFFFFull) return false;
  *id = static_cast<unsigned long>(value);
  return true;
}

DWORD CountSubKeys(HKEY list) {
  DWORD count = 0;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kIdChars + 1];
    DWORD chars = kIdChars + 1;
    const LSTATUS status = RegEnumKeyExW(list, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ++count;  // a name too long to read is a record all the same
  }
  return count;
}

}  // namespace

long MapServerForUser(const MappedServer& server) {
  if (server.id == 0 || server.id > 0xFFFFFFFFul) return ERROR_INVALID_PARAMETER;
  HKEY list = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kServerListKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_READ | KEY_WRITE, nullptr, &list, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const std::string id = std::to_string(server.id);
  HKEY record = nullptr;
  status = RegCreateKeyExW(list, Wide(id).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &record,
                           nullptr);
  if (status == ERROR_SUCCESS) {
    status = SetText(record, kNameValue, Wide(server.name));
    if (status == ERROR_SUCCESS) status = SetText(record, kUrlValue, Wide(server.url));
    if (status == ERROR_SUCCESS) status = SetNumber(record, kVersionValue, static_cast<DWORD>(server.version));
    RegCloseKey(record);
  }
  // The count last: a program that sees it grow finds the record complete.
  if (status == ERROR_SUCCESS) status = SetNumber(list, kServerListCountValue, CountSubKeys(list));
  RegCloseKey(list);
  return status;
}

std::vector<MappedServer> ListedServers() {
  std::vector<MappedServer> servers;
  HKEY list = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kServerListKey, 0, KEY_READ, &list) != ERROR_SUCCESS) return servers;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kIdChars + 1];
    DWORD chars = kIdChars + 1;
    const LSTATUS status = RegEnumKeyExW(list, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    MappedServer server;
    if (status != ERROR_SUCCESS || !ParseId(std::u16string(name, chars), &server.id)) continue;
    HKEY record = nullptr;
    if (RegOpenKeyExW(list, name, 0, KEY_READ, &record) != ERROR_SUCCESS) continue;
    const RecordValues values = ReadRecord(record);
    RegCloseKey(record);
    if (!values.hasName || !values.hasUrl) continue;
    server.version = values.version;
    server.name = com::Utf8(values.name);
    server.url = com::Utf8(values.url);
    servers.push_back(std::move(server));
  }
  RegCloseKey(list);
  std::sort(servers.begin(), servers.end(),
            [](const MappedServer& a, const MappedServer& b) { return a.id < b.id; });
  return servers;
}

}  // namespace vnclient::sim
