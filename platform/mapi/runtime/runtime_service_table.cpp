// The service table in the registry: registration by hosts and reading by the runtime.
#include "mapi/runtime/runtime_internal.h"
#include "platform/mapi/runtime/runtime_services.h"

#include <algorithm>
#include <cstring>

namespace vn::mapirt {

namespace {

// Keeps message services as registry keys under HKEY_LOCAL_MACHINE, one key per service, with its
// providers as subkeys below it. One half reads such a key into a ServiceDefinition, and the
// host-facing half writes the same value names from a MessageServiceSetup. Registration first
// reads the entry back through the reading half and compares it field by field; only on a
// difference does it delete the old key and write a new one. The two halves must therefore agree
// on value names, types and defaults, or an unchanged setup would be rewritten at each start.
constexpr WCHAR kServicesKey[] = u"Software\\Microsoft\\Windows Messaging Subsystem\\Services";
constexpr WCHAR kProvidersKey[] = u"Providers";
constexpr WCHAR kDisplayName[] = u"PR_DISPLAY_NAME";
constexpr WCHAR kServiceDll[] = u"PR_SERVICE_DLL_NAME";
constexpr WCHAR kServiceEntry[] = u"PR_SERVICE_ENTRY_NAME";
constexpr WCHAR kResourceFlags[] = u"PR_RESOURCE_FLAGS";
constexpr WCHAR kProviderDll[] = u"PR_PROVIDER_DLL_NAME";
constexpr WCHAR kProviderDisplay[] = u"PR_PROVIDER_DISPLAY";
constexpr WCHAR kResourceType[] = u"PR_RESOURCE_TYPE";
constexpr WCHAR kMdbProvider[] = u"PR_MDB_PROVIDER";
// Longest text GetText accepts, counted in UTF-16 units with the terminating null, so 259
// characters of text fit.
constexpr DWORD kMaxText = 260;

DWORD SetNumber(HKEY key, LPCWSTR name, DWORD number) {
  return static_cast<DWORD>(
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number));
}

// A missing value and a value of another type both read as 0, so callers cannot tell them from a
// stored 0.
DWORD GetNumber(HKEY key, LPCWSTR name) {
  DWORD number = 0;
  DWORD size = sizeof number;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return 0;
  return number;
}

// Works per UTF-16 unit: a character outside ASCII becomes one '?', and a surrogate pair becomes
// two.
std::string NarrowToAscii(const WideString& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

}  // namespace

DWORD SetText(HKEY key, LPCWSTR name, const std::u16string& text) {
  // REG_SZ data includes its terminating null, hence the extra unit: "abc" is written as (3 + 1) *
  // 2 = 8 bytes.
  return static_cast<DWORD>(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))));
}

// A missing value, one that is not REG_SZ and one too long for the buffer all read as empty text.
WideString GetText(HKEY key, LPCWSTR name) {
  // One unit larger than the size passed on, and zeroed, so the text ends in a null whatever the
  // call fills in.
  WCHAR text[kMaxText + 1] = {};
  DWORD size = kMaxText * sizeof(WCHAR);
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return WideString();
  return WideString(text);
}

HRESULT ReadServiceDefinition(const WideString& name, ServiceDefinition* definition) {
  // A backslash would make the name a path to some deeper key instead of one service's own key.
  if (name.empty() || name.find(u'\\') != WideString::npos) return MAPI_E_NOT_FOUND;
  Key service;
  const WideString path = WideString(kServicesKey) + u"\\" + name;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &service.handle) != ERROR_SUCCESS)
    return MAPI_E_NOT_FOUND;
  definition->name = name;
  definition->displayName = GetText(service.handle, kDisplayName);
  definition->dllName = GetText(service.handle, kServiceDll);
  definition->entryName = NarrowToAscii(GetText(service.handle, kServiceEntry));
  // A service that stores no entry name gets the default one, so readers find a name here in
  // either case.
  if (definition->entryName.empty()) definition->entryName = "ServiceEntry";
  definition->resourceFlags = GetNumber(service.handle, kResourceFlags);
  // Emptied before the Providers key is opened, so that a reused definition keeps no earlier
  // providers when the service has none.
  definition->providers.clear();
  Key providers;
  // A service without a Providers key is valid and reads as one with an empty provider list.
  if (RegOpenKeyExW(service.handle, kProvidersKey, 0, KEY_READ, &providers.handle) != ERROR_SUCCESS) return S_OK;
  for (DWORD index = 0;; ++index) {
    WCHAR keyName[REG_MAX_KEY_NAME_LENGTH + 1];
    // Set again for each round: the call takes the buffer size with the null and overwrites it
    // with the name's length without the null, which the assign to entry.name relies on.
    DWORD length = REG_MAX_KEY_NAME_LENGTH + 1;
    // Any failure ends the loop, running out of keys included; the providers read up to then are
    // kept and the result is still S_OK.
    if (RegEnumKeyExW(providers.handle, index, keyName, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    Key provider;
    if (RegOpenKeyExW(providers.handle, keyName, 0, KEY_READ, &provider.handle) != ERROR_SUCCESS) continue;
    ProviderDefinition entry;
    entry.name.assign(keyName, length);
    entry.displayName = GetText(provider.handle, kProviderDisplay);
    entry.dllName = GetText(provider.handle, kProviderDll);
    entry.resourceType = GetNumber(provider.handle, kResourceType);
    entry.resourceFlags = GetNumber(provider.handle, kResourceFlags);
    BYTE uid[sizeof(MAPIUID)];
    DWORD size = sizeof uid;
    // Only a value of exactly the size of a MAPIUID, 16 bytes, is taken; otherwise mdbProvider
    // stays empty, which SameProvider reads as not present.
    if (RegGetValueW(provider.handle, nullptr, kMdbProvider, RRF_RT_REG_BINARY, nullptr, uid, &size) ==
            ERROR_SUCCESS &&
        size == sizeof uid)
      entry.mdbProvider.assign(uid, uid + sizeof uid);
    definition->providers.push_back(std::move(entry));
  }
  return S_OK;
}

}  // namespace vn::mapirt

namespace vnhost {

using vn::mapirt::Key;

namespace {

bool SameProvider(const vn::mapirt::ProviderDefinition& present, const MessageProviderSetup& wanted) {
  if (present.displayName != wanted.displayName || present.dllName != wanted.dllName ||
      present.resourceType != wanted.resourceType || present.resourceFlags != wanted.resourceFlags)
    return false;
  // Registration writes PR_MDB_PROVIDER for store providers alone, so on another kind of provider
  // a stored one counts as a difference.
  if (wanted.resourceType != MAPI_STORE_PROVIDER) return present.mdbProvider.empty();
  return present.mdbProvider.size() == sizeof wanted.mdbProvider.ab &&
         std::equal(present.mdbProvider.begin(), present.mdbProvider.end(), wanted.mdbProvider.ab);
}

// The table's entry says what `service` would write, provider for provider.
bool IsRegistered(const MessageServiceSetup& service) {
  vn::mapirt::ServiceDefinition present;
  if (FAILED(vn::mapirt::ReadServiceDefinition(service.name, &present))) return false;
  if (present.displayName != service.displayName || present.dllName != service.dllName ||
      present.entryName != service.entryName || present.resourceFlags != service.resourceFlags ||
      present.providers.size() != service.providers.size())
    return false;
  // Matched by name, since the registry lists keys in its own order and not in the setup's. The
  // counts were compared above, so with distinct wanted names no additional provider can go
  // unnoticed.
  for (const MessageProviderSetup& wanted : service.providers) {
    const auto found = std::find_if(present.providers.begin(), present.providers.end(),
                                    [&](const auto& provider) { return provider.name == wanted.name; });
    if (found == present.providers.end() || !SameProvider(*found, wanted)) return false;
  }
  return true;
}

}  // namespace

// Returns a Win32 error code. A failure part way returns at once and leaves what was written so
// far; a later call compares that remainder like any other entry.
DWORD RegisterMessageService(const MessageServiceSetup& service) {
  if (service.name.empty() || service.name.find(u'\\') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
  // Registered as asked already: left alone, so that a start that registers again writes nothing.
  if (IsRegistered(service)) return ERROR_SUCCESS;
  // Deletes the whole key, so that values and providers the new setup no longer has do not
  // survive. The result is not looked at: on a first registration there is no key to delete.
  UnregisterMessageService(service.name);
  const std::u16string path = std::u16string(vn::mapirt::kServicesKey) + u"\\" + service.name;
  Key key;
  DWORD status = static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                    nullptr, &key.handle, nullptr));
  if (status != ERROR_SUCCESS) return status;
  // Widened char by char; ReadServiceDefinition narrows it again, and ASCII names come back
  // unchanged for the comparison.
  std::u16string entry(service.entryName.begin(), service.entryName.end());
  if ((status = vn::mapirt::SetText(key.handle, vn::mapirt::kDisplayName, service.displayName)) != ERROR_SUCCESS ||
      (status = vn::mapirt::SetText(key.handle, vn::mapirt::kServiceDll, service.dllName)) != ERROR_SUCCESS ||
      (status = vn::mapirt::SetText(key.handle, vn::mapirt::kServiceEntry, entry)) != ERROR_SUCCESS ||
      (status = vn::mapirt::SetNumber(key.handle, vn::mapirt::kResourceFlags, service.resourceFlags)) != ERROR_SUCCESS)
    return status;
  for (const MessageProviderSetup& provider : service.providers) {
    if (provider.name.empty() || provider.name.find(u'\\') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
    Key providerKey;
    const std::u16string providerPath = std::u16string(vn::mapirt::kProvidersKey) + u"\\" + provider.name;
    // RegCreateKeyExW also creates missing keys along the path, so Providers appears with the
    // first provider and a service without providers gets none.
    status = static_cast<DWORD>(RegCreateKeyExW(key.handle, providerPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                nullptr, &providerKey.handle, nullptr));
    if (status != ERROR_SUCCESS) return status;
    if ((status = vn::mapirt::SetText(providerKey.handle, vn::mapirt::kProviderDll, provider.dllName)) !=
            ERROR_SUCCESS ||
        (status = vn::mapirt::SetText(providerKey.handle, vn::mapirt::kProviderDisplay, provider.displayName)) !=
            ERROR_SUCCESS ||
        (status = vn::mapirt::SetNumber(providerKey.handle, vn::mapirt::kResourceType, provider.resourceType)) !=
            ERROR_SUCCESS ||
        (status = vn::mapirt::SetNumber(providerKey.handle, vn::mapirt::kResourceFlags, provider.resourceFlags)) !=
            ERROR_SUCCESS)
      return status;
    if (provider.resourceType == MAPI_STORE_PROVIDER) {
      status = static_cast<DWORD>(RegSetValueExW(providerKey.handle, vn::mapirt::kMdbProvider, 0, REG_BINARY,
                                                 provider.mdbProvider.ab, sizeof provider.mdbProvider.ab));
      if (status != ERROR_SUCCESS) return status;
    }
  }
  return ERROR_SUCCESS;
}

DWORD UnregisterMessageService(const std::u16string& name) {
  // SHDeleteKeyW removes a key with everything below it. An empty name must stop here, because the
  // path would then lead to the Services key and not to a single service.
  if (name.empty() || name.find(u'\\') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
  const std::u16string path = std::u16string(vn::mapirt::kServicesKey) + u"\\" + name;
  return static_cast<DWORD>(SHDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()));
}

}  // namespace vnhost
