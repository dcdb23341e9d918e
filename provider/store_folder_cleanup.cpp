/*
 * Locates a store's local folder from the key recorded in the server map and deletes its contents.
 * The cleanup passes a chain of checks, on the option bit, the key's form, the folder's attributes
 * and the root, and the first one that fails ends it silently with nothing deleted.
 */
#include "provider/store_folder_cleanup.h"

#include "state/global_options.h"
#include "provider/service_map_records.h"
#include "server/store_key.h"
#include "support/data_folders.h"
#include "support/support_core.h"

namespace {

// "{" and "}" around one to two digits per UID byte.
constexpr size_t kStoreKeyMinChars = 3;
constexpr size_t kStoreKeyMaxChars = 2 + 2 * kStoreUidBytes;

bool IsLowerHexDigit(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

}  // namespace

bool IsStoreKeyText(const WCHAR* text) {
  if (!text) return false;
  const size_t length = wcslen(text);
  if (length < kStoreKeyMinChars || length > kStoreKeyMaxChars) return false;
  if (text[0] != u'{' || text[length - 1] != u'}') return false;
  // Skips the two braces. "{1af}" passes, while "{1AF}" and "{..}" do not, so no separator or dot
  // can get into the folder name.
  for (size_t i = 1; i + 1 < length; ++i)
    if (!IsLowerHexDigit(text[i])) return false;
  return true;
}

HRESULT GetConfiguredStoreFolder(IServerObject* server, IProviderAdmin* providerAdmin, WCHAR* path) {
  path[0] = 0;
  WCHAR storeKey[kStoreKeyTextChars];
  HRESULT hr = ReadConfigResult(server, providerAdmin, storeKey);
  if (FAILED(hr)) return hr;
  // Reading can succeed with an empty text, which would name no folder below "MAPI".
  if (!storeKey[0]) return E_FAIL;
  // The key is a single name inside the "MAPI" folder, never a path of its own.
  if (GetStoreLocalFolder(storeKey, path, 0) != ERROR_SUCCESS) {
    path[0] = 0;
    return E_INVALIDARG;
  }
  return hr;
}

void CleanStoreFolder(IProviderAdmin* providerAdmin, IServerObject* server, bool keepFolder) {
  if (!(ReadDelFlags() & DELFLAGS_STORE_FOLDER) || !server) return;
  WCHAR storeKey[kStoreKeyTextChars];
  if (FAILED(ReadConfigResult(server, providerAdmin, storeKey)) || !IsStoreKeyText(storeKey)) return;
  WCHAR folder[kPathChars];
  if (FAILED(GetConfiguredStoreFolder(server, providerAdmin, folder))) return;
  // A missing path, a plain file or a reparse point is left alone; following a link could delete
  // files elsewhere.
  const DWORD attributes = GetFileAttributesW(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return;
  WCHAR root[kPathChars];
  if (GetWorkMapiFolder(nullptr, root, 0) != ERROR_SUCCESS) return;
  LONG failures = 0;
  GuardedTreeDelete walk(GetSupportCore());
  if (!walk.DeleteTree(folder, root, &failures, 1)) return;
  // RemoveDirectoryW removes only an empty directory, so a folder with anything left in it stays.
  if (!keepFolder) RemoveDirectoryW(folder);
}
