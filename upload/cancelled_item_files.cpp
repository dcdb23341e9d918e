#include "upload/cancelled_item_files.h"

#include <string>

#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/text.h"
#include "platform/win32/shell/shell.h"
#include "platform/win32/user/windows.h"
#include "support/data_folders.h"
#include "support/support_core.h"
#include "upload/cancelled_items_recovery.h"

namespace {

// Titles longer than this are cut to one less and "~".
constexpr size_t kLongestTitle = 80;
constexpr const char16_t* kCutMark = u"~";
constexpr int kLastNumber = 256;
constexpr const char16_t* kExtension = u".msg";
// ShellExecuteW answers above this on success.
constexpr INT_PTR kShellSuccessAbove = 32;

// "<temp>\Cancelled Vantorial Items", made when missing; empty without a temporary folder.
std::u16string CancelledItemsFolder() {
  WCHAR temp[kPathChars] = {};
  if (!GetTempPathW(kPathChars, temp)) return u"";
  const DWORD attributes = GetFileAttributesW(temp);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return u"";
  std::u16string folder = temp;
  if (folder.back() != u'\\') folder += u'\\';
  folder += RecoveryFolderName();
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// The title as one safe name component.
std::u16string SafeTitle(const std::u16string& title) {
  std::u16string name = title.size() > kLongestTitle ? title.substr(0, kLongestTitle - 1) + kCutMark : title;
  const WCHAR* illegal = GetSupportCore().GetIllegalPathChars();
  for (char16_t& c : name)
    if (illegal && c != 0 && std::char_traits<char16_t>::find(illegal, std::char_traits<char16_t>::length(illegal), c))
      c = u'_';
  name.push_back(0);
  // Separators, reserved characters, device names ("CON", "NUL"...) and trailing dots or
  // blanks: the name stays a file of the folder.
  name.resize(MakeSafeNameComponent(name.data(), name.size()));
  return name.empty() ? u"_" : name;
}

}  // namespace

bool MakeCancelledItemFilePath(int depth, const std::u16string& title, std::u16string* path) {
  if (!path) return false;
  const std::u16string folder = CancelledItemsFolder();
  if (folder.empty()) return false;
  const std::u16string name = SafeTitle(title);
  for (; depth < kLastNumber; ++depth) {
    const std::u16string number = depth == 0 ? u"" : u" (" + [](int n) {
      const std::string text = std::to_string(n);
      return std::u16string(text.begin(), text.end());
    }(depth + 1) + u")";
    const std::u16string candidate = folder + u"\\" + name + number + kExtension;
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    *path = candidate;
    return true;
  }
  return false;
}

HRESULT RecoveryFolderShown::Show(const std::u16string& savedFile) {
  const size_t slash = savedFile.rfind(u'\\');
  if (slash == std::u16string::npos) return E_FAIL;
  const std::u16string folder = savedFile.substr(0, slash);
  if (!shown_.empty() && _wcsicmp(folder.c_str(), shown_.c_str()) == 0) return 1;
  // Only the recovery folder is handed to the shell.
  const std::u16string expected = CancelledItemsFolder();
  if (expected.empty() || _wcsicmp(folder.c_str(), expected.c_str()) != 0) return E_ACCESSDENIED;
  const HINSTANCE opened = ShellExecuteW(nullptr, u"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(opened) <= kShellSuccessAbove) return E_ACCESSDENIED;
  shown_ = folder;
  return S_OK;
}

RecoveryFolderShown& ShownRecoveryFolder() {
  static RecoveryFolderShown shown;
  return shown;
}
