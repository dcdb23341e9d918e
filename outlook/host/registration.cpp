// Outlook's keys in HKEY_CLASSES_ROOT, as its setup writes them.
#include "vnoutlook/registration.h"

#include <string>
#include <vector>

#include "platform/win32.h"

namespace vnoutlook {
namespace {

constexpr char16_t kProgramName[] = u"OUTLOOK.EXE";
constexpr DWORD kCurVerLength = 64;  // characters read of a CurVer value
// Characters read of a registered text when comparing; a longer one is written again.
constexpr DWORD kHeldTextLength = MAX_PATH * 4;

std::u16string ClassKey() {
  char16_t text[CHARS_IN_GUID] = {};
  StringFromGUID2(CLSID_OutlookApplication, text, CHARS_IN_GUID);
  return std::u16string(u"CLSID\\") + text;
}

std::u16string ClassText() {
  char16_t text[CHARS_IN_GUID] = {};
  StringFromGUID2(CLSID_OutlookApplication, text, CHARS_IN_GUID);
  return text;
}

// OUTLOOK.EXE in the folder of the running program, where the host program is built.
std::u16string ProgramPath() {
  std::vector<char16_t> path(MAX_PATH * 4);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::u16string folder(path.data(), length < path.size() ? length : 0);
  const size_t slash = folder.rfind(u'\\');
  folder.resize(slash == std::u16string::npos ? 0 : slash + 1);
  return folder + kProgramName;
}

// The default value (or the named one) of HKCR\subKey, the key created when missing.
DWORD WriteText(const std::u16string& subKey, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

// Each text of `writes` held already.
template <typename Writes>
bool AllHeld(const Writes& writes) {
  for (const auto& write : writes) {
    char16_t held[kHeldTextLength] = {};
    DWORD size = sizeof held;
    if (RegGetValueW(HKEY_CLASSES_ROOT, write.key.c_str(), write.name, RRF_RT_REG_SZ, nullptr, held, &size) !=
            ERROR_SUCCESS ||
        write.value != held)
      return false;
  }
  return true;
}

}  // namespace

DWORD RegisterOutlookClasses(unsigned major) {
  const std::string digits = std::to_string(major);
  const std::u16string versioned = std::u16string(kApplicationProgId) + u"." + std::u16string(digits.begin(), digits.end());
  const std::u16string clsid = ClassText();
  const struct {
    std::u16string key;
    const char16_t* name;
    std::u16string value;
  } writes[] = {
      {std::u16string(kApplicationProgId) + u"\\CLSID", nullptr, clsid},
      {std::u16string(kApplicationProgId) + u"\\CurVer", nullptr, versioned},
      {versioned + u"\\CLSID", nullptr, clsid},
      {ClassKey() + u"\\ProgID", nullptr, versioned},
      {ClassKey() + u"\\VersionIndependentProgID", nullptr, kApplicationProgId},
      {ClassKey() + u"\\LocalServer32", nullptr, ProgramPath()},
  };
  // Registered as asked already (each start registers): nothing is written.
  if (AllHeld(writes)) return ERROR_SUCCESS;
  UnregisterOutlookClasses();
  for (const auto& write : writes) {
    const DWORD status = WriteText(write.key, write.name, write.value);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

DWORD UnregisterOutlookClasses() {
  // The versioned ProgID is the one CurVer names.
  char16_t curVer[kCurVerLength] = {};
  DWORD size = sizeof curVer;
  const std::u16string curVerKey = std::u16string(kApplicationProgId) + u"\\CurVer";
  std::vector<std::u16string> keys;
  if (RegGetValueW(HKEY_CLASSES_ROOT, curVerKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, curVer, &size) ==
          ERROR_SUCCESS &&
      curVer[0] != 0)
    keys.push_back(curVer);
  keys.push_back(kApplicationProgId);
  keys.push_back(ClassKey());
  DWORD result = ERROR_SUCCESS;
  for (const std::u16string& key : keys) {
    const auto status = static_cast<DWORD>(RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()));
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && result == ERROR_SUCCESS) result = status;
  }
  return result;
}

}  // namespace vnoutlook
