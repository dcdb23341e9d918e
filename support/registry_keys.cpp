/*
 * Reads, writes, creates and deletes registry keys and values through a handle opened on first
 * use. EnsureOpen and EnsureCreated keep the present handle when its rights suffice and otherwise
 * swap it for one with more. The version readers build on QueryString and pack their numbers into
 * a DWORD, major part in the high word. VNClientRegistryKey turns a section name into a path in
 * its own buffer, and the base class points into that buffer, so the two must change together.
 */
#include "support/registry_keys.h"

#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/printf.h"
#include "platform/win32/kernel/text.h"
#include "support/support_core.h"

#include <new>
#include <vector>

namespace {

constexpr DWORD kVersionTextChars = 40;

// Reads the leading decimal digits of a text; a text without any gives 0.
DWORD LeadingDecimal(const WCHAR* text) {
  DWORD value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + static_cast<DWORD>(*text - u'0');
  return value;
}

}  // namespace

bool RegistryKey::HasRights(REGSAM rights) const { return key_ && (openRights_ & rights) == rights; }

// Clearing the rights with the handle makes the next call open the key again; the path and the
// extra rights stay.
void RegistryKey::Forget() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
  openRights_ = 0;
}

LONG RegistryKey::EnsureOpen(REGSAM rights) {
  if (HasRights(rights)) return ERROR_SUCCESS;
  // A key open with fewer rights (read, then delete) is opened again with both sets, so a
  // later call needs no third handle.
  const REGSAM wanted = rights | openRights_ | extraRights_;
  HKEY opened = nullptr;
  const LONG error = RegOpenKeyExW(root_, subKey_, 0, wanted, &opened);
  if (error != ERROR_SUCCESS) return error;
  // The former handle is closed only once the new one exists, so a failed reopen leaves the key as
  // it was. A handle taken earlier from GetOpenKey ends here.
  Forget();
  key_ = opened;
  openRights_ = wanted;
  return ERROR_SUCCESS;
}

LONG RegistryKey::EnsureCreated() {
  if (HasRights(KEY_WRITE)) return ERROR_SUCCESS;
  // A key opened for reading is reopened for writing: its handle would refuse the write.
  const REGSAM wanted = KEY_WRITE | openRights_ | extraRights_;
  HKEY created = nullptr;
  const LONG error =
      RegCreateKeyExW(root_, subKey_, 0, nullptr, REG_OPTION_NON_VOLATILE, wanted, nullptr, &created, &disposition_);
  if (error != ERROR_SUCCESS) return error;
  Forget();
  key_ = created;
  openRights_ = wanted;
  return ERROR_SUCCESS;
}

LONG RegistryKey::QueryString(const WCHAR* valueName, WCHAR* buffer, DWORD count) {
  if (!buffer || count == 0) return ERROR_INVALID_PARAMETER;
  buffer[0] = 0;
  LONG error = EnsureOpen(KEY_READ);
  if (error != ERROR_SUCCESS) return error;
  DWORD type = REG_NONE;
  DWORD bytes = count * sizeof(WCHAR);
  error = RegQueryValueExW(key_, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (error != ERROR_SUCCESS) {
    buffer[0] = 0;
    return error;
  }
  // The stored text need not carry its terminator; never read past the caller's buffer.
  const DWORD chars = bytes / sizeof(WCHAR);
  // With count 40, 8 bytes give chars 4 and a zero at index 4. A full 80 bytes give 40, so the
  // zero goes to index 39 and replaces the last character.
  buffer[chars < count ? chars : count - 1] = 0;
  if (type == REG_EXPAND_SZ) {
    // ExpandEnvironmentStringsW needs separate source and destination buffers, hence the copy.
    std::vector<WCHAR> stored(buffer, buffer + wcslen(buffer) + 1);
    if (ExpandEnvironmentStringsW(stored.data(), buffer, count) == 0) buffer[0] = 0;
    buffer[count - 1] = 0;
  }
  return ERROR_SUCCESS;
}

DWORD RegistryKey::QueryDword(const WCHAR* valueName, DWORD defaultValue) {
  if (EnsureOpen(KEY_READ) != ERROR_SUCCESS) return defaultValue;
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  // A value of another type or size is treated like a missing one.
  if (RegQueryValueExW(key_, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof(value)) {
    return defaultValue;
  }
  return value;
}

LONG RegistryKey::SetDword(const WCHAR* valueName, DWORD value) {
  LONG error = EnsureCreated();
  if (error != ERROR_SUCCESS) return error;
  return RegSetValueExW(key_, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG RegistryKey::WriteString(const WCHAR* valueName, const WCHAR* text) {
  LONG error = EnsureCreated();
  if (error != ERROR_SUCCESS) return error;
  if (!text) text = u"";
  // REG_SZ data includes the terminator: "16.0" is stored as 10 bytes, a null text as 2.
  const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR));
  return RegSetValueExW(key_, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

LONG RegistryKey::Create() { return key_ ? ERROR_SUCCESS : EnsureCreated(); }

LONG RegistryKey::DeleteSubKey(const WCHAR* subKeyName) {
  LONG error = EnsureOpen(KEY_ALL_ACCESS);
  if (error != ERROR_SUCCESS) return error;
  // Removes the sub-key together with everything below it.
  return SHDeleteKeyW(key_, subKeyName);
}

void RegistryKey::Close() { Forget(); }

// Takes over `opened`: it is closed here if the object cannot be allocated, and otherwise belongs
// to the sub-key until its Close.
LONG RegistryKey::AdoptSubKey(const WCHAR* name, HKEY opened, REGSAM rights, std::unique_ptr<RegistryKey>* out) {
  std::unique_ptr<RegistryKey> sub(new (std::nothrow) RegistryKey(key_, u""));
  if (!sub) {
    RegCloseKey(opened);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  sub->ownedSubKey_ = name;
  // Points into the string set just above, so the order matters. Handing over the unique_ptr does
  // not move the object, and the pointer stays good.
  sub->subKey_ = sub->ownedSubKey_.c_str();
  sub->key_ = opened;
  sub->openRights_ = rights;
  sub->extraRights_ = extraRights_;
  *out = std::move(sub);
  return ERROR_SUCCESS;
}

LONG RegistryKey::OpenSubKey(const WCHAR* name, std::unique_ptr<RegistryKey>* out, REGSAM access) {
  if (!out || !name) return ERROR_INVALID_PARAMETER;
  out->reset();
  // The parent is opened with the access asked for the sub-key, and a failure to do so, even for a
  // missing key, is reported as ERROR_INVALID_HANDLE.
  if (EnsureOpen(access) != ERROR_SUCCESS) return ERROR_INVALID_HANDLE;
  if (!subKey_) return ERROR_PATH_NOT_FOUND;
  const REGSAM wanted = access | extraRights_;
  HKEY opened = nullptr;
  const LONG error = RegOpenKeyExW(key_, name, 0, wanted, &opened);
  if (error != ERROR_SUCCESS) return error;
  return AdoptSubKey(name, opened, wanted, out);
}

LONG RegistryKey::CreateSubKey(const WCHAR* name, std::unique_ptr<RegistryKey>* out) {
  if (!out || !name) return ERROR_INVALID_PARAMETER;
  out->reset();
  if (EnsureOpen(KEY_ALL_ACCESS) != ERROR_SUCCESS) return ERROR_INVALID_HANDLE;
  if (!subKey_) return ERROR_PATH_NOT_FOUND;
  const REGSAM wanted = KEY_WRITE | extraRights_;
  HKEY created = nullptr;
  DWORD disposition = 0;
  const LONG error =
      RegCreateKeyExW(key_, name, 0, nullptr, REG_OPTION_NON_VOLATILE, wanted, nullptr, &created, &disposition);
  if (error != ERROR_SUCCESS) return error;
  const LONG adopted = AdoptSubKey(name, created, wanted, out);
  if (adopted == ERROR_SUCCESS) (*out)->disposition_ = disposition;
  return adopted;
}

HRESULT RegistryKey::ReadVersionValue(DWORD* version) {
  WCHAR text[kVersionTextChars];
  if (QueryString(u"Version", text, kVersionTextChars) != ERROR_SUCCESS) return E_FAIL;
  const DWORD major = LeadingDecimal(text);
  const WCHAR* dot = wcschr(text, u'.');
  // "16.5" gives 0x00100005, and "16" without a dot 0x00100000. The mask below keeps a large minor
  // number from spilling into the major half.
  const DWORD minor = dot ? LeadingDecimal(dot + 1) : 0;
  *version = (major << 16) | (minor & 0xFFFF);
  return *version == 0 ? S_FALSE : S_OK;
}

HRESULT RegistryKey::ReadCurVerMajorOf(const WCHAR* name, DWORD* version) {
  WCHAR text[kVersionTextChars];
  if (QueryString(nullptr, text, kVersionTextChars) != ERROR_SUCCESS) return E_FAIL;
  if (!name || !*name) return E_UNEXPECTED;
  // For the name "Outlook.Application", a default value of "Outlook.Application.16" gives
  // 0x00100000. The exact spelling is tried first, then both texts in lower case.
  const WCHAR* found = wcsstr(text, name);
  if (!found) {
    WCHAR lowerName[kVersionTextChars];
    if (wcslen(name) >= kVersionTextChars) return E_UNEXPECTED;
    wcscpy_s(lowerName, name);
    _wcslwr(lowerName);
    _wcslwr(text);
    found = wcsstr(text, lowerName);
  }
  if (!found) return E_UNEXPECTED;
  const WCHAR* after = found + wcslen(name);
  if (*after != u'.') return E_UNEXPECTED;
  // Masked before the zero test, so that 65536, which would leave nothing in the high word, counts
  // as 0.
  const DWORD major = LeadingDecimal(after + 1) & 0xFFFF;
  *version = major << 16;
  return major == 0 ? S_FALSE : S_OK;
}

int GlobalAllocCopy(const WCHAR* text, WCHAR** out) {
  if (!text) text = u"";
  const size_t length = wcslen(text);
  // GPTR zeroes the block, so the terminator is in place without being copied. The caller frees
  // the block with GlobalFree.
  WCHAR* block = static_cast<WCHAR*>(GlobalAlloc(GPTR, (length + 1) * sizeof(WCHAR)));
  *out = block;
  if (!block) return 0;
  for (size_t i = 0; i < length; ++i) block[i] = text[i];
  return 1;
}

VNClientRegistryKey::VNClientRegistryKey(const WCHAR* section, VnsupCore& core)
    : RegistryKey2(core.GetRegistryRoot(), u"") {
  // path_ does not exist yet while the base is constructed, so the base starts with an empty path
  // and gets the real one here. A null section leaves the path empty, which means the root itself.
  if (section) BuildPath(section);
}

VNClientRegistryKey::VNClientRegistryKey(const WCHAR* section) : VNClientRegistryKey(section, GetSupportCore()) {}

VNClientRegistryKey::~VNClientRegistryKey() {
  Close();
  if (name_) GlobalFree(const_cast<WCHAR*>(name_));
}

const WCHAR* VNClientRegistryKey::BuildPath(const WCHAR* section) {
  path_.Free();
  if (section && wcscmp(section, u"..") == 0) {
    path_.Assign(kClientKeyPath);
  } else if (section && wcscmp(section, u"..\\..") == 0) {
    path_.Assign(kMakerKeyPath);
  } else {
    if (!section) section = u"";
    // Client path, one backslash and the section: "VNCMS\Settings" gives 32 + 1 + 14 = 47. The
    // format below spells out the same client path, so both must be changed together.
    const size_t length = wcslen(kClientKeyPath) + 1 + wcslen(section);
    if (WCHAR* block = path_.Allocate(length)) {
      _snwprintf(block, length + 1, u"Software\\%s\\%s", u"Halvik\\Vantorial Client", section);
    }
  }
  const WCHAR* path = path_.GetText();
  if (!path) path = u"";
  // The base may still point into the buffer freed above, so it is redirected here on every path.
  // A key already open stays on its old path until Close.
  SetSubKey(path);
  return path;
}
