// What sets one kit provider's stores apart from another's: their identity and support mask,
// when a new message is listed, whether a new folder is announced, and the properties and
// table columns their folders answer. A provider keeps one StoreRules for all its stores.
#pragma once

#include <vector>

#include "platform/mapi.h"

namespace msgstorekit {

struct StoreRules {
  MAPIUID mdbProvider{};  // PR_MDB_PROVIDER
  ULONG supportMask = 0;  // PR_STORE_SUPPORT_MASK
  // A new message is listed, and its folder announced changed, as soon as it is created; it
  // stays until deleted. Otherwise it is listed once saved, and leaves when it is released
  // without ever having been saved.
  bool listNewMessages = false;
  // A new folder is announced to the subscribers of its parent (fnevObjectModified).
  bool announceNewFolders = false;
  // The properties a folder's GetProps answers, of: PR_ENTRYID, PR_RECORD_KEY,
  // PR_DISPLAY_NAME_W, PR_OBJECT_TYPE, PR_FOLDER_TYPE, PR_CONTENT_COUNT,
  // PR_ASSOC_CONTENT_COUNT, PR_SUBFOLDERS, PR_STORE_ENTRYID, PR_CONTAINER_CLASS_W and
  // PR_COMMENT_W (when not empty), PR_PARENT_ENTRYID (but for the root).
  std::vector<ULONG> folderProps;
  // The columns of a folder's contents table; its rows hold those of PR_INSTANCE_KEY,
  // PR_ENTRYID, PR_MESSAGE_FLAGS, PR_SUBJECT_W and PR_MESSAGE_CLASS_W.
  std::vector<ULONG> contentsColumns;
  // The columns of a folder's hierarchy table; its rows hold those of PR_INSTANCE_KEY,
  // PR_ENTRYID, PR_DISPLAY_NAME_W and PR_SUBFOLDERS.
  std::vector<ULONG> hierarchyColumns;
};

}  // namespace msgstorekit
