// The organisation's directory: users by distinguished name in the registry, their
// directory identifiers, and the read-only mail user MAPI opens for one.
#include "platform/mapi/runtime/runtime_directory.h"

#include <cstring>

#include "mapi/runtime/runtime_internal.h"

namespace vn::mapirt {

namespace {

// Keeps directory users as registry keys under HKEY_CURRENT_USER, one per distinguished name, and
// turns such names into entry identifiers and back. Adding a user writes the key, creating an
// identifier only packs the name into bytes, and opening one unpacks the name and looks up its
// key. The registry is the only state these steps share, so an identifier can be made before its
// user exists and can outlive it. A name must pass IsUsableName before KeyPath builds a path from
// it.
constexpr WCHAR kDirectoryKey[] = u"Software\\Microsoft\\Windows Messaging Subsystem\\Directory";
constexpr WCHAR kDisplayNameValue[] = u"DisplayName";
constexpr WCHAR kSmtpAddressValue[] = u"SmtpAddress";
constexpr WCHAR kDirectoryAddressType[] = u"EX";

constexpr size_t kDirectoryVersionOffset = kEntryIdHeaderSize;                  // 20
constexpr size_t kDirectoryTypeOffset = kDirectoryVersionOffset + sizeof(ULONG);  // 24
constexpr size_t kDirectoryNameOffset = kDirectoryTypeOffset + sizeof(ULONG);     // 28
constexpr ULONG kDirectoryIdVersion = 1;
// A DN names a registry key: at most a key name's length.
constexpr size_t kMaxDistinguishedName = REG_MAX_KEY_NAME_LENGTH;

// Lowest byte first, whatever the host's byte order or the alignment of the address: 0x12345678 is
// stored as 78 56 34 12.
void PutLittleLong(BYTE* at, ULONG number) {
  for (size_t i = 0; i < sizeof(ULONG); ++i) at[i] = static_cast<BYTE>(number >> (8 * i));
}

ULONG GetLittleLong(const BYTE* at) {
  ULONG number = 0;
  for (size_t i = 0; i < sizeof(ULONG); ++i) number |= static_cast<ULONG>(at[i]) << (8 * i);
  return number;
}

// A DN fit to name a key: 1 to 255 printable ASCII characters, no '\'.
bool IsUsableName(const WideString& name) {
  if (name.empty() || name.size() > kMaxDistinguishedName) return false;
  for (char16_t c : name)
    if (c < 0x20 || c >= 0x7F || c == u'\\') return false;
  return true;
}

// DNs compare without regard to case: the key is the upper-case form.
WideString KeyPath(const WideString& name) {
  WideString path(kDirectoryKey);
  path += u'\\';
  // Folding a to z is enough for the ASCII names IsUsableName lets through: /o=Org and /O=ORG both
  // give a path ending in /O=ORG.
  for (char16_t c : name) path += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  return path;
}

// The DN of a directory identifier of sound layout.
bool ParseDirectoryId(ULONG cb, const ENTRYID* entryId, WideString* name) {
  // More than 28 bytes are required, so the name search below has at least one byte to look at and
  // its length cannot wrap.
  if (!IsDirectoryEntryId(cb, entryId) || cb <= kDirectoryNameOffset) return false;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(entryId);
  if (GetLittleLong(bytes + kDirectoryVersionOffset) != kDirectoryIdVersion) return false;
  // The search is bounded by the identifier's stated length, so a name without a terminator is
  // refused, not read past its end. Bytes after the first NUL are ignored.
  const void* end = std::memchr(bytes + kDirectoryNameOffset, 0, cb - kDirectoryNameOffset);
  if (end == nullptr) return false;
  const BYTE* first = bytes + kDirectoryNameOffset;
  name->assign(first, static_cast<const BYTE*>(end));
  return true;
}

}  // namespace

bool IsDirectoryEntryId(ULONG cb, const ENTRYID* entryId) {
  MAPIUID uid;
  return ProviderUidOf(cb, entryId, &uid) && IsEqualMAPIUID(&uid, &vnhost::kDirectoryProviderUid);
}

HRESULT OpenDirectoryMailUser(ULONG cb, const ENTRYID* entryId, ULONG* objType, LPUNKNOWN* out) {
  WideString name;
  if (!ParseDirectoryId(cb, entryId, &name)) return MAPI_E_INVALID_ENTRYID;
  // An identifier of sound layout can still carry an unusable name: a NUL at offset 28 gives an
  // empty one, and a backslash would lead the path to a deeper key.
  if (!IsUsableName(name)) return MAPI_E_NOT_FOUND;
  Key key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(name).c_str(), 0, KEY_READ, &key.handle) != ERROR_SUCCESS)
    return MAPI_E_NOT_FOUND;
  PropertyBag bag;
  SetMailUserValues(&bag, GetText(key.handle, kDisplayNameValue), kDirectoryAddressType, name, cb, entryId);
  const WideString smtp = GetText(key.handle, kSmtpAddressValue);
  if (!smtp.empty()) SetBagText(&bag, PR_SMTP_ADDRESS_W, smtp);
  return NewReadOnlyMailUser(std::move(bag), objType, out);
}

}  // namespace vn::mapirt

namespace vnhost {

using vn::mapirt::WideString;

HRESULT AddDirectoryUser(LPCWSTR distinguishedName, LPCWSTR displayName, LPCWSTR smtpAddress) {
  const WideString name = distinguishedName != nullptr ? WideString(distinguishedName) : WideString();
  if (!vn::mapirt::IsUsableName(name)) return MAPI_E_INVALID_PARAMETER;
  // The old key goes first so that none of its values survive, such as an SMTP address when this
  // call gives none. The result is ignored, so a user who is not there yet is no failure.
  RemoveDirectoryUser(distinguishedName);
  vn::mapirt::Key key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, vn::mapirt::KeyPath(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key.handle, nullptr) != ERROR_SUCCESS)
    return MAPI_E_CALL_FAILED;
  if (vn::mapirt::SetText(key.handle, vn::mapirt::kDisplayNameValue, displayName ? displayName : u"") != ERROR_SUCCESS)
    return MAPI_E_CALL_FAILED;
  if (smtpAddress != nullptr && *smtpAddress != 0 &&
      vn::mapirt::SetText(key.handle, vn::mapirt::kSmtpAddressValue, smtpAddress) != ERROR_SUCCESS)
    return MAPI_E_CALL_FAILED;
  return S_OK;
}

HRESULT RemoveDirectoryUser(LPCWSTR distinguishedName) {
  const WideString name = distinguishedName != nullptr ? WideString(distinguishedName) : WideString();
  if (!vn::mapirt::IsUsableName(name)) return MAPI_E_INVALID_PARAMETER;
  const LSTATUS status = SHDeleteKeyW(HKEY_CURRENT_USER, vn::mapirt::KeyPath(name).c_str());
  if (status == ERROR_SUCCESS) return S_OK;
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND ? MAPI_E_NOT_FOUND : MAPI_E_CALL_FAILED;
}

HRESULT CreateDirectoryEntryId(LPCWSTR distinguishedName, ULONG* cb, LPENTRYID* entryId) {
  if (cb == nullptr || entryId == nullptr) return MAPI_E_INVALID_PARAMETER;
  *cb = 0;
  *entryId = nullptr;
  const WideString name = distinguishedName != nullptr ? WideString(distinguishedName) : WideString();
  if (!vn::mapirt::IsUsableName(name)) return MAPI_E_INVALID_PARAMETER;
  // The fixed fields take 28 bytes, then come the name and its NUL: a name of six characters needs
  // 28 + 6 + 1 = 35 bytes.
  const size_t size = vn::mapirt::kDirectoryNameOffset + name.size() + 1;
  LPVOID block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(size), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* bytes = static_cast<BYTE*>(block);
  // Zeroing supplies the name's terminator and the header bytes outside the UID, which no later
  // line writes.
  std::memset(bytes, 0, size);
  std::memcpy(bytes + vn::mapirt::kProviderUidOffset, kDirectoryProviderUid.ab, sizeof(MAPIUID));
  vn::mapirt::PutLittleLong(bytes + vn::mapirt::kDirectoryVersionOffset, vn::mapirt::kDirectoryIdVersion);
  vn::mapirt::PutLittleLong(bytes + vn::mapirt::kDirectoryTypeOffset, DT_MAILUSER);
  // IsUsableName has limited the characters to 0x20 through 0x7E, so narrowing to a byte loses
  // nothing. The name keeps its case here; only the registry path is folded.
  for (size_t i = 0; i < name.size(); ++i) bytes[vn::mapirt::kDirectoryNameOffset + i] = static_cast<BYTE>(name[i]);
  *cb = static_cast<ULONG>(size);
  *entryId = static_cast<LPENTRYID>(block);
  return S_OK;
}

}  // namespace vnhost
