#include "com/custom_type_keys.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "model/server_model.h"
#include "platform/win32.h"
#include "platform/win32/registry/registry_stamp.h"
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

// The last registration that found or wrote every value: what it registered and the
// registry's stamp read before it. While the stamp is the same, nothing has changed the
// registry since (no write here, no other program's commit), so the values are still in place.
struct Registration {
  std::mutex mutex;
  bool have = false;
  vnp::RegistryStamp stamp;
  std::u16string entries;
};

Registration& LastRegistration() {
  // An object, not a block: the library can be loaded and let go of more than once in a process.
  static Registration registration;
  return registration;
}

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

// An open key of the client's settings below HKEY_CURRENT_USER, made when missing.
class SettingsKey {
 public:
  ~SettingsKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Opens the existing key first, so that a start with the key in place writes nothing.
  LONG Open(HKEY parent, const std::u16string& path) {
    LONG status = RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WRITE, &key_);
    if (status != ERROR_FILE_NOT_FOUND) return status;
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool HoldsText(HKEY parent, const std::u16string& subKey, const std::u16string& text) {
  std::u16string present(text.size() + 1, u'\0');
  DWORD size = static_cast<DWORD>(present.size() * sizeof(char16_t));
  DWORD type = 0;
  if (RegGetValueW(parent, subKey.c_str(), nullptr, RRF_RT_REG_SZ | RRF_NOEXPAND, &type, present.data(), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  return type == REG_SZ && size == (text.size() + 1) * sizeof(char16_t) && present.compare(0, text.size(), text) == 0;
}

// Names the base class as the default value of the class's key below the server's key,
// writing only when it is missing or differs.
LONG RegisterBaseClass(HKEY serverKey, const std::u16string& name, const std::u16string& base) {
  if (HoldsText(serverKey, name, base)) return ERROR_SUCCESS;
  SettingsKey classKey;
  LONG status = classKey.Open(serverKey, name);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(classKey.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(base.c_str()),
                        static_cast<DWORD>((base.size() + 1) * sizeof(char16_t)));
}

}  // namespace

// Called at every load of the maps: each key is opened once for all classes, and a value is
// written only where it is missing or differs (setting a value to what it holds commits
// nothing), so that a start with the registrations in place writes nothing.
LONG RegisterCustomTypes(const model::ServerModel& model) {
  const model::ClassTable classes = model.Classes();
  const std::string server = ServerKeyName(model.Info().url);
  // A server name with a backslash would make keys in other places.
  if (server.find('\\') != std::string::npos) return ERROR_INVALID_NAME;
  for (const model::CustomClass& custom : classes.Customs()) {
    const std::u16string name = Utf16(custom.name);
    if (name.empty() || name.find(u'\\') != std::u16string::npos) return ERROR_INVALID_NAME;
  }
  if (classes.Customs().empty()) {
    gRegistered = true;
    return ERROR_SUCCESS;
  }
  // What this registration writes, as one text to compare with the last one's.
  std::u16string entries = Utf16(server);
  for (const model::CustomClass& custom : classes.Customs()) {
    entries += u'\n' + Utf16(custom.name) + u'\t' + Utf16(std::to_string(custom.code)) + u'\t' +
               Utf16(std::string(model::ClassTable::BuiltInName(custom.baseCode)));
  }
  vnp::RegistryStamp stamp;
  const bool stamped = vnp::ReadRegistryStamp(&stamp);
  Registration& last = LastRegistration();
  if (stamped) {
    std::lock_guard lock(last.mutex);
    if (last.have && last.stamp == stamp && last.entries == entries) {
      gRegistered = true;
      return ERROR_SUCCESS;
    }
  }
  SettingsKey maps, serverClasses;
  LONG status = maps.Open(HKEY_CURRENT_USER, std::u16string(kClientKey) + kMapsKey);
  if (status == ERROR_SUCCESS) {
    status = serverClasses.Open(HKEY_CURRENT_USER, std::u16string(kClientKey) + kClassesKey + u"\\" + Utf16(server));
  }
  if (status != ERROR_SUCCESS) return status;
  for (const model::CustomClass& custom : classes.Customs()) {
    const std::u16string name = Utf16(custom.name);
    const DWORD number = static_cast<DWORD>(custom.code - kCustomCodeBase);
    status = RegSetValueExW(maps.get(), EscapedName(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                            sizeof(number));
    if (status != ERROR_SUCCESS) return status;
    status = RegisterBaseClass(serverClasses.get(), name,
                               Utf16(std::string(model::ClassTable::BuiltInName(custom.baseCode))));
    if (status != ERROR_SUCCESS) return status;
  }
  if (stamped) {
    std::lock_guard lock(last.mutex);
    last.have = true;
    last.stamp = stamp;
    last.entries = std::move(entries);
  }
  gRegistered = true;
  return ERROR_SUCCESS;
}

bool CustomTypesRegistered() { return gRegistered; }

void ForgetCustomTypeRegistration() {
  gRegistered = false;
  std::lock_guard lock(LastRegistration().mutex);
  LastRegistration().have = false;
}

}  // namespace vnclient::com
