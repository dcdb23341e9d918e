/*
 * Gives callers a counted reference to a folder's held directory, tolerating a null folder.
 */
#include "messages/message_child_cache.h"

#include "folders/folder_object.h"
#include "storekit/directories/object_directory.h"

MAPIDirectory* HeldMessageDirectoryOf(VNMAPIFolder* folder) {
  MAPIDirectory* held = folder ? folder->GetChildCacheDirectory() : nullptr;
  if (held) held->AddRef();
  return held;
}
