// The store's folders as Outlook's folder list shows them: the tree below the IPM subtree
// with each folder's message count, read through Outlook's tree views, and a folder found by
// its path of display names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "tools/vnshell/contents_listing.h"
#include "vnoutlook/host.h"

namespace vnshell {

// Folders below this depth are not shown: the server's tree is outside data.
inline constexpr size_t kDeepestFolderLevel = 16;

struct TreeLine {
  size_t level = 0;  // 0 for the subtree's own children
  std::u16string name;
  LONG count = -1;  // PR_CONTENT_COUNT, -1 when the folder gives none
  std::vector<BYTE> entryId;
  bool icon = false;  // Outlook shows the add-in's custom icon for it
};

// Every folder below the subtree, each before its children, in the views' order (by name).
// A folder the store has not counted yet is counted by its contents view, as Outlook shows
// it opened; those views go to *views, which the caller keeps (and releases on Outlook's
// thread) like the folders Outlook has shown.
HRESULT ReadFolderTree(vnoutlook::Host& outlook, IMsgStore* store, IMAPIFolder* subtree, std::vector<TreeLine>* lines,
                       std::vector<std::unique_ptr<ContentsView>>* views);
// An object's PR_ENTRYID in hexadecimal, as Outlook's scripted actions take it; empty when
// it has none. On Outlook's thread.
std::u16string EntryIdHexOf(IMAPIProp* object);

// Each line "<indent><name> (<count>)", with " [icon]" for a folder with a custom icon.
void PrintFolderTree(const std::u16string& storeName, const std::vector<TreeLine>& lines);

// The folder at a path of display names separated by '/' ("Projects (Vantorial Workspace)/
// Project Aurora"), below the subtree; MAPI_E_NOT_FOUND when a name is not listed.
HRESULT OpenFolderByPath(vnoutlook::Host& outlook, IMsgStore* store, IMAPIFolder* subtree, const std::u16string& path,
                         IMAPIFolder** folder);

}  // namespace vnshell
