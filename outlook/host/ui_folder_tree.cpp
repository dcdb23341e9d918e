// Outlook's folder tree as the headless UI shows it, read on the user-interface thread.
#include <algorithm>

#include "host/host_access.h"
#include "object_model/entry_id_text.h"
#include "object_model/mapi_entry.h"
#include "object_model/ui_call_timer.h"
#include "vnoutlook/ui_state.h"

namespace vnoutlook {
namespace {

enum TreeColumn : ULONG { kTreeEntryId, kTreeName, kTreeCount, kTreeColumnCount };

// Appends the folders below one folder depth first, each parent directly before its children, so
// the depth values alone are enough to rebuild the tree. A folder whose table cannot be read
// simply adds no rows.
void ReadChildren(IMsgStore* store, IMAPIFolder* folder, const std::u16string& storeHex, int depth,
                  const std::vector<std::u16string>& iconFolders, std::vector<UiFolder>* tree) {
  // Limits the recursion. Rows at depth kUiTreeDepth are still listed, but their children are not.
  if (depth > kUiTreeDepth) return;
  Held<IMAPITable> table;
  if (FAILED(folder->GetHierarchyTable(MAPI_UNICODE, table.out()))) return;
  SizedSPropTagArray(kTreeColumnCount, columns) = {kTreeColumnCount, {PR_ENTRYID, PR_DISPLAY_NAME_W, PR_CONTENT_COUNT}};
  LPSRowSet rows = nullptr;
  if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) return;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    // Without an entry identifier the folder can be neither named to callers nor opened, so the
    // row is skipped.
    if (row.cValues < kTreeColumnCount || row.lpProps[kTreeEntryId].ulPropTag != PR_ENTRYID) continue;
    const SBinary& id = row.lpProps[kTreeEntryId].Value.bin;
    // A copy of the identifier in the form that BytesToHex and OpenStoreEntry take; the original
    // belongs to the row set.
    const Bytes entryId(id.lpb, id.lpb + id.cb);
    UiFolder shown;
    shown.depth = depth;
    shown.folderHex = BytesToHex(entryId);
    shown.storeHex = storeHex;
    if (row.lpProps[kTreeName].ulPropTag == PR_DISPLAY_NAME_W && row.lpProps[kTreeName].Value.lpszW != nullptr)
      shown.name = row.lpProps[kTreeName].Value.lpszW;
    if (row.lpProps[kTreeCount].ulPropTag == PR_CONTENT_COUNT) shown.count = row.lpProps[kTreeCount].Value.l;
    // Matches the hexadecimal text itself, so both sides must write their digits in the same way.
    shown.customIcon = std::find(iconFolders.begin(), iconFolders.end(), shown.folderHex) != iconFolders.end();
    ULONG type = 0;
    Held<IUnknown> child;
    // Each folder is opened to count it and to read its children.
    const bool opened = SUCCEEDED(OpenStoreEntry(store, entryId, 0, &type, child.out())) && type == MAPI_FOLDER;
    // A row without the count: the folder itself tells.
    LPSPropValue count = nullptr;
    // A negative count means not known. The sources are tried in turn: the table column, the
    // folder's own property, then the number of rows in its contents table. If all three fail the
    // count stays negative.
    if (shown.count < 0 && opened && HrGetOneProp(static_cast<IMAPIFolder*>(child.p), PR_CONTENT_COUNT, &count) == S_OK)
      shown.count = count->Value.l;
    MAPIFreeBuffer(count);
    // A folder that has not counted its items yet: its contents list counts them, as
    // Outlook's list shows them.
    Held<IMAPITable> contents;
    ULONG rows = 0;
    if (shown.count < 0 && opened &&
        SUCCEEDED(static_cast<IMAPIFolder*>(child.p)->GetContentsTable(MAPI_UNICODE, contents.out())) &&
        SUCCEEDED(contents.p->GetRowCount(0, &rows)))
      shown.count = static_cast<LONG>(rows);
    // The entry is moved into the list, so `shown` must not be used after this. A folder that
    // could not be opened is still listed, only without children.
    tree->push_back(std::move(shown));
    if (opened) ReadChildren(store, static_cast<IMAPIFolder*>(child.p), storeHex, depth + 1, iconFolders, tree);
  }
  FreeProws(rows);
}

}  // namespace

// Builds the tree store by store, in the order of the session's table. The lambda fills a local
// vector by reference, so RunOnUiThread has to finish it before returning. When the host does not
// run or the session is gone, the result is empty.
std::vector<UiFolder> ReadFolderTree(Host& host) {
  std::vector<UiFolder> tree;
  host.RunOnUiThread([&] {
    const HostCorePtr core = HostAccess::Core(host);
    if (!core) return;
    UiCallTimer timer(u"folder tree");
    Held<IMAPISession> session(core->Session());
    Held<IMAPITable> stores;
    if (session.p == nullptr || FAILED(session.p->GetMsgStoresTable(0, stores.out()))) return;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(stores.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) return;
    // Fetched once and passed down, so the whole tree is compared with the same list of icons.
    const std::vector<std::u16string> iconFolders = core->FoldersWithIcons();
    for (ULONG i = 0; i < rows->cRows; ++i) {
      if (rows->aRow[i].lpProps[0].ulPropTag != PR_ENTRYID) continue;
      const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
      const Bytes storeId(id.lpb, id.lpb + id.cb);
      Held<IMsgStore> store;
      Bytes subtreeId;
      ULONG type = 0;
      Held<IUnknown> subtree;
      // A store that does not open, or has no IPM subtree that opens as a folder, is left out
      // entirely and the next one is tried.
      if (FAILED(OpenSessionStore(core, storeId, store.out())) ||
          BinaryProperty(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId) != S_OK ||
          FAILED(OpenStoreEntry(store.p, subtreeId, 0, &type, subtree.out())) || type != MAPI_FOLDER)
        continue;
      // The subtree folder stands for its store and carries the store's display name. Its children
      // start at depth 1.
      UiFolder top;
      top.name = TextProperty(store.p, PR_DISPLAY_NAME_W);
      top.folderHex = BytesToHex(subtreeId);
      top.storeHex = BytesToHex(storeId);
      top.customIcon = std::find(iconFolders.begin(), iconFolders.end(), top.folderHex) != iconFolders.end();
      tree.push_back(top);
      ReadChildren(store.p, static_cast<IMAPIFolder*>(subtree.p), top.storeHex, 1, iconFolders, &tree);
    }
    FreeProws(rows);
  });
  return tree;
}

}  // namespace vnoutlook
