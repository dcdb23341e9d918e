/*
 * Collects what a user would see of a host into one UiState value. The recorded boxes and dialogs
 * are copied first, on the calling thread, so they are filled in even when the host does not run.
 * The rest is gathered in one pass on the user-interface thread, from the explorer, inspectors and
 * context menu to the expanded folders and the add-ins' ribbons. Without an application that pass
 * ends at once and `running` is not set.
 */
#include "vnoutlook/ui_state.h"

#include "host/expanded_folders.h"
#include "host/host_access.h"
#include "host/ui_boxes.h"
#include "object_model/entry_id_text.h"
#include "object_model/folder.h"
#include "object_model/item.h"
#include "platform/win32.h"
#include "vnoutlook/addins.h"

namespace vnoutlook {

UiState ReadUiState(Host& host) {
  UiState state;
  ReadRecordedBoxes(&state.boxes, &state.dialogs);
  host.RunOnUiThread([&] {
    Application* application = HostAccess::App(host);
    if (application == nullptr) return;
    state.running = true;
    // The null test matters: if there were no cursor and LoadCursorW failed too, two nulls would
    // compare equal and report a wait cursor.
    state.waitCursor = GetCursor() != nullptr && GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
    const HostCorePtr core = HostAccess::Core(host);
    if (Explorer* explorer = application->ActiveExplorer(); explorer != nullptr) {
      state.explorer = true;
      Bytes folderId;
      Bytes storeId;
      if (FolderIds(explorer->CurrentFolder(), &folderId, &storeId)) state.currentFolderHex = BytesToHex(folderId);
      for (IDispatch* selected : explorer->Selection())
        if (const Item* item = ObjectOf<Item>(selected); item != nullptr) state.selectionHexes.push_back(item->EntryHex());
      state.readingPane = explorer->PaneVisible(kReadingPane);
    }
    // Inspectors whose object is not an Item are passed over, so an index into these subjects can
    // be lower than the inspector position that the user actions take.
    for (IDispatch* inspector : application->OpenInspectors()->Open())
      if (const Item* item = ObjectOf<Item>(InspectorItem(inspector)); item != nullptr)
        state.inspectorSubjects.push_back(item->Subject());
    if (const CommandBar* menu = application->ContextMenu(); menu != nullptr) {
      state.contextMenu = true;
      for (const CommandBarButton* button : menu->Buttons())
        state.contextMenuButtons.push_back(UiMenuButton{button->Caption(), button->Enabled(), button->BeginGroup()});
    }
    for (const std::u16string& folderHex : core->FoldersWithIcons()) {
      IUnknown* picture = core->CustomIcon(folderHex);
      if (picture == nullptr) continue;
      state.customIcons.push_back(UiCustomIcon{folderHex, picture});
      picture->Release();
    }
    if (const ExpandedFolders* expanded = HostAccess::Expanded(host); expanded != nullptr)
      state.expandedFolderHexes = expanded->Folders();
    if (const AddinHost* addins = host.Addins(); addins != nullptr) {
      state.addins = addins->Describe();
      for (const AddinRecord& addin : addins->Addins()) {
        Ribbon* ribbon = addins->FindRibbon(addin.progId, kExplorerRibbonId);
        if (ribbon == nullptr) continue;
        // What the user sees: Office has repainted the controls invalidated meanwhile.
        ribbon->Redraw();
        // The ribbons' lines are joined into one list in the order of the add-ins.
        for (const std::u16string& line : ribbon->Describe()) state.ribbon.push_back(line);
      }
    }
  });
  return state;
}

}  // namespace vnoutlook
