#include "com/custom_type_keys.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "model/server_model.h"
#include "platform/win32.h"
#include "com/wide_text.h"

namespace vnclient::com {
namespace {

constexpr const char16_t* kClientKey = u"Software\\Halvik\\Vantorial Client";
constexpr const char16_t* kMapsKey = u"\\VNSUP\\CustomTypes\\Maps";
constexpr const char16_t* kClassesKey = u"\\VNSUP\\CustomTypes\\Classes";
constexpr const char* kScriptPath = "vncgi/vn.py/";
constexpr size_t kEscapedUnits = 80;
constexpr uint16_t kCustomCodeBase = 32;

std::atomic<bool> gRegistered{false};

// The value name of a class in "Maps": each of its first 80 units as "%04X".
std::u16string EscapedName(const std::u16string& name) {
  std::u16string escaped;
  char digits[5];
  for (size_t i = 0; i < name.size() && i < kEscapedUnits; ++i) {
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(name[i]));
    for (const char* d = digits; *d; ++d) escaped.push_back(static_cast<char16_t>(*d));
  }
  return escaped;
}

std::string ServerKeyName(const std::string& url) {
  const size_t script = url.find(kScriptPath);
  return script == std::string::npos ? url : url.substr(0, script);
}

LONG SetValue(const std::u16string& path, const char16_t* name, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, name, 0, type, data, size);
  RegCloseKey(key);
  return status;
}

}  // namespace

LONG RegisterCustomTypes(const model::ServerModel& model) {
  const model::ClassTable classes = model.Classes();
  const std::string server = ServerKeyName(model.Info().url);
  // A server name with a backslash would make keys in other places.
  if (server.find('\\') != std::string::npos) return ERROR_INVALID_NAME;
  for (const model::CustomClass& custom : classes.Customs()) {
    const std::u16string name = Utf16(custom.name);
    if (name.empty() || name.find(u'\\') != std::u16string::npos) return ERROR_INVALID_NAME;
    const DWORD number = static_cast<DWORD>(custom.code - kCustomCodeBase);
    LONG status = SetValue(std::u16string(kClientKey) + kMapsKey, EscapedName(name).c_str(), REG_DWORD,
                           reinterpret_cast<const BYTE*>(&number), sizeof(number));
    if (status != ERROR_SUCCESS) return status;
    const std::u16string base = Utf16(std::string(model::ClassTable::BuiltInName(custom.baseCode)));
    status = SetValue(std::u16string(kClientKey) + kClassesKey + u"\\" + Utf16(server) + u"\\" + name, nullptr, REG_SZ,
                      reinterpret_cast<const BYTE*>(base.c_str()), static_cast<DWORD>((base.size() + 1) * sizeof(char16_t)));
    if (status != ERROR_SUCCESS) return status;
  }
  gRegistered = true;
  return ERROR_SUCCESS;
}

bool CustomTypesRegistered() { return gRegistered; }

void ForgetCustomTypeRegistration() { gRegistered = false; }

}  // namespace vnclient::com
