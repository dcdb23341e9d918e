// The add-in's folder icons in the tree: the store's top and every folder with sub-folders
// expanded in Outlook's folder list, as a user opens them; the provider records each, and the
// add-in's timer ticks on Outlook's thread collect one record a tick and set the pictures.
#pragma once

#include <vector>

#include "tools/vnshell/folder_tree.h"
#include "vnoutlook/host.h"

namespace vnshell {

// The add-in's timer ticks every two seconds and takes one record a tick: a tree of some
// dozens of expanded folders is marked well within this.
inline constexpr unsigned long kFolderIconWaitMs = 120000;

// Expands the subtree and the folders of *lines that have sub-folders, waits (at most waitMs)
// until every expanded folder below the top shows its icon, and marks the lines whose folder
// shows one. S_FALSE when the wait ended first; the first failing expansion otherwise.
HRESULT ShowFolderIcons(vnoutlook::Host& outlook, IMsgStore* store, IMAPIFolder* subtree, std::vector<TreeLine>* lines,
                        unsigned long waitMs = kFolderIconWaitMs);

}  // namespace vnshell
