/*
 * Answers whether a path gets the edit verb through a chain of registry reads: extension to
 * program identifier, identifier to its edit command. A missing command and an empty one are kept
 * apart, because only a missing one leads on to the forced list. That list is split by a walker
 * that takes the comparison as a callback.
 */
#include "addin/web_checkout_verb.h"

#include "support/file_name_text.h"
#include "support/registry_keys.h"

namespace {

// A registry text as the verb choice reads it: absent when the read fails.
bool ReadVerbText(HKEY root, const std::u16string& key, const WCHAR* value, std::u16string* text,
              DWORD chars = kVerbRegistryTextChars) {
  // The buffer has the largest size allowed, and the min below keeps a caller's larger limit from
  // overrunning it.
  WCHAR buffer[kVerbRegistryTextChars + 1] = {};
  RegistryKey registryKey(root, key.c_str());
  if (registryKey.QueryString(value, buffer, std::min(chars, kVerbRegistryTextChars) + 1) != ERROR_SUCCESS) {
    return false;
  }
  *text = buffer;
  return true;
}

// The program identifier's edit command: absent, empty or present.
bool ReadEditCommand(const std::u16string& progId, std::u16string* command) {
  return ReadVerbText(HKEY_CLASSES_ROOT, progId + kEditCommandSuffix, nullptr, command);
}

char16_t FoldCheckoutAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string UserChoiceKey(const std::u16string& extension) {
  std::u16string key = kUserChoiceKeyFormat;
  key.replace(key.find(u"%s"), 2, extension);
  return key;
}

}  // namespace

bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCheckoutAscii(a[i]) != FoldCheckoutAscii(b[i])) return false;
  }
  return true;
}

bool AnyExtensionListEntry(const std::u16string& list, const std::function<bool(std::u16string_view)>& match) {
  size_t start = 0;
  bool first = true;
  // With <=, an empty list or a trailing ';' still yields one empty entry. In ".doc; .xls" the
  // entries start at 0 and 6, and start = 11 then ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(u';', start);
    if (end == std::u16string::npos) end = list.size();
    size_t entry = start;
    if (!first) {
      while (entry < end && list[entry] == u' ') ++entry;
    }
    if (match(std::u16string_view(list).substr(entry, end - entry))) return true;
    first = false;
    start = end + 1;
  }
  return false;
}

bool IsOnForceEditList(const std::u16string& list, const std::u16string& extension) {
  return AnyExtensionListEntry(
      list, [&extension](std::u16string_view entry) { return EqualIgnoringAsciiCase(entry, extension); });
}

bool HasEditVerb(const std::u16string& path) {
  const std::u16string extension = GetFileExtension(path);
  if (extension.empty()) return false;

  std::u16string progId;
  std::u16string command;
  // The user's choice can only answer yes; without a usable edit command the search falls through
  // to the extension's registered type.
  if (ReadVerbText(HKEY_CURRENT_USER, UserChoiceKey(extension), kUserChoiceValue, &progId) &&
      ReadEditCommand(progId, &command) && !command.empty()) {
    return true;
  }

  if (!ReadVerbText(HKEY_CLASSES_ROOT, extension, nullptr, &progId)) return false;
  // A command that is present but empty answers no here and never reaches the forced list.
  if (ReadEditCommand(progId, &command)) return !command.empty();
  std::u16string forced;
  if (!ReadVerbText(HKEY_LOCAL_MACHINE, kDriveCheckoutSettingsKey, kForceEditVerbValue, &forced, kForceEditVerbChars)) {
    return false;
  }
  return IsOnForceEditList(forced, extension);
}
