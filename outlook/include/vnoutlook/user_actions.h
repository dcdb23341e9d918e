// What a user does in the simulated Outlook, scripted: each action runs on the host's
// user-interface thread and fires Outlook's events in Outlook's order, so that the add-in's
// sinks see what they would see. Boxes and dialogs an action brings up are answered by the
// platform's responder (platform/testing/ui_responder.h). Every action answers S_OK when
// done, S_FALSE when a sink cancelled it, or the failure; what the object model did is in
// sim::Journal().
#pragma once

#include <string>
#include <vector>

#include "vnoutlook/folder_view.h"
#include "vnoutlook/host.h"

namespace vnoutlook::actions {

// Entry identifiers as the actions take them: Outlook's hexadecimal texts.
std::u16string EntryIdHex(const std::vector<BYTE>& entryId);
// False for a text that is no such identifier.
bool EntryIdBytes(const std::u16string& hex, std::vector<BYTE>* entryId);

// The explorer switches to the folder (hexadecimal entry and store identifiers):
// BeforeFolderSwitch(NewFolder, Cancel), FolderSwitch, SelectionChange.
HRESULT SelectFolder(Host& host, const std::u16string& folderHex, const std::u16string& storeHex);
// Items of the current folder's store (hexadecimal entry identifiers) selected:
// SelectionChange.
HRESULT SelectItems(Host& host, const std::vector<std::u16string>& itemHexes);
// The selected item at the position (from 0) opened in an inspector: NewInspector.
HRESULT OpenSelectedItem(Host& host, size_t position = 0);

enum class AttachmentUse {
  kOpen,     // BeforeAttachmentRead, BeforeAttachmentWriteToTempFile, then its bytes read
  kPreview,  // BeforeAttachmentPreview first, then as kOpen
  kSave,     // BeforeAttachmentSave, then its bytes written to the file
};
// The first selected item's attachment at the position (from 0) used; savePath: the file
// kSave writes. Each event's Cancel stops the action.
HRESULT UseAttachment(Host& host, size_t position, AttachmentUse use, const std::u16string& savePath = {});

// Reply to the first selected item: Reply(Response, Cancel), then the response opened in an
// inspector (NewInspector).
HRESULT ReplyToSelectedItem(Host& host);
// The item of the inspector at the position (from 0) saved: Write(Cancel), SaveChanges,
// AfterWrite.
HRESULT SaveInspectorItem(Host& host, size_t position);
// The inspector's item edited: the subject replaced (not saved).
HRESULT EditInspectorItem(Host& host, size_t position, const std::u16string& subject);

// The folder's context menu shown: FolderContextMenuDisplay(CommandBar, Folder); the buttons
// sinks added are in the UI state.
HRESULT ShowFolderContextMenu(Host& host, const std::u16string& folderHex, const std::u16string& storeHex);
// The menu's button at the position (from 0) clicked: Click(Ctrl, CancelDefault); S_FALSE
// when a sink set CancelDefault. The menu closes after the click (ContextMenuClose).
HRESULT ClickContextMenuButton(Host& host, size_t position);
// The menu closed without a click: ContextMenuClose(olFolderContextMenu).
HRESULT CloseContextMenu(Host& host);

// A file dropped on the folder: a document message (class "IPM.Document", for an .eml file
// "IPM.Document.Microsoft Internet Mail Message"; the file's name as subject) with the file as
// its attachment 1, saved.
HRESULT DropFile(Host& host, const std::u16string& folderHex, const std::u16string& storeHex,
                 const std::u16string& path);

struct FolderRef {
  std::u16string folderHex;
  std::u16string storeHex;
};
// Items of the source folder dragged onto the target folder (another store's among them):
// the source's CopyMessages, moving unless copy.
HRESULT DragItems(Host& host, const FolderRef& source, const std::vector<std::u16string>& itemHexes,
                  const FolderRef& target, bool copy);
// A folder dragged onto the target folder: its parent's CopyFolder with its subfolders,
// moving unless copy.
HRESULT DragFolder(Host& host, const FolderRef& folder, const FolderRef& target, bool copy);

// The folder expanded in the folder list: its hierarchy table opened, given the tree's
// columns, sorted by name, advised and read to its end, as Outlook lists the sub-folders; the
// table stays open and advised until Outlook's window closes. children: the rows read.
// S_FALSE, nothing read again, for a folder already expanded.
HRESULT ExpandFolder(Host& host, const FolderRef& folder, std::vector<ViewRow>* children = nullptr);

enum class NewItemKind { kMail, kAppointment, kTask };
// A new item of the kind (IPM.Note, IPM.Appointment, IPM.Task) in the explorer's current
// folder, else the default store's Inbox, with the subject, opened in an inspector
// (NewInspector); SaveInspectorItem saves it.
HRESULT NewItem(Host& host, NewItemKind kind, const std::u16string& subject);

// Outlook has loaded its add-ins (the add-in host calls it once they are connected):
// Startup.
HRESULT Startup(Host& host);
// Outlook quits: the explorer's Close and the Application's Quit, then the host ends.
void Quit(Host& host);

// The control of the explorer's ribbon (the first add-in's that has it) pressed, or its
// check box ticked or cleared: its onAction. E_INVALIDARG for no such control,
// E_ACCESSDENIED for a disabled or hidden one.
HRESULT PressRibbonButton(Host& host, const std::u16string& controlId);
HRESULT CheckRibbonBox(Host& host, const std::u16string& controlId, bool checked);

}  // namespace vnoutlook::actions
