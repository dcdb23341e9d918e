/*
 * Empties a store's local folder in two steps: the logged files go first, then the sub-folders.
 * Both run only after the key, the work folder and the store folder have passed their checks, and
 * a failed check ends the purge with 0 before anything is deleted.
 */
#include "addin/store_folder_purge.h"

#include "platform/win32.h"
#include "support/data_folders.h"
#include "support/support_core.h"

// Keeps the key from leading out of the work folder once it is joined to a path: "..\other" fails
// on its backslash, ".." on the comparison.
bool IsPlainFolderName(const WCHAR* name) {
  if (name == nullptr || *name == 0) return false;
  if (lstrcmpW(name, u".") == 0 || lstrcmpW(name, u"..") == 0) return false;
  for (const WCHAR* at = name; *at != 0; ++at) {
    switch (*at) {
      case u'\\':
      case u'/':
      case u':':
      case u'*':
      case u'?':
        return false;
      default:
        break;
    }
  }
  return true;
}

int PurgeStoreFolder(const WCHAR* storeKey, LONG* failures) {
  if (!IsPlainFolderName(storeKey)) return 0;
  WCHAR root[kPathChars] = {};
  WCHAR folder[kPathChars] = {};
  if (GetWorkMapiFolder(nullptr, root, 0) != ERROR_SUCCESS || root[0] == 0) return 0;
  if (GetStoreLocalFolder(storeKey, folder, 0) != ERROR_SUCCESS || folder[0] == 0) return 0;
  const DWORD attributes = GetFileAttributesW(folder);
  // A reparse point is refused because a junction here could lead the deletion to a folder
  // elsewhere.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return 0;
  }
  VnsupCore& core = GetSupportCore();
  // Files have to go before the walk, which removes folders only; if this step fails, the folders
  // stay as they are.
  if (!core.DeleteUnder(kFileLogCreator, folder, failures)) return 0;
  // Folders only: files the log does not list stay, and so does the store folder itself.
  GuardedTreeDelete walk(core);
  return walk.DeleteTree(folder, root, failures, 0);
}
