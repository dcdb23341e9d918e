// The interface ids and event DISPIDs of Outlook's and Office's object model, as the add-in
// and tests connect to them: the event interfaces (dispinterfaces) of each source and the
// typed item interfaces an item may answer.
#pragma once

#include "platform/ole.h"

namespace vnoutlook {

// Event interfaces.
inline constexpr IID DIID_ApplicationEvents = vnp::StandardGuid(0x0006304E);
inline constexpr IID DIID_ExplorerEvents = vnp::StandardGuid(0x0006304F);
inline constexpr IID DIID_InspectorsEvents = vnp::StandardGuid(0x00063079);
inline constexpr IID DIID_ItemEvents10 = vnp::StandardGuid(0x0006302B);
inline constexpr IID DIID_CommandBarButtonEvents = vnp::StandardGuid(0x000C0351);

// Typed item interfaces (dual: their first members are IDispatch's).
inline constexpr IID IID_MailItem = vnp::StandardGuid(0x00063034);
inline constexpr IID IID_DocumentItem = vnp::StandardGuid(0x00063020);
inline constexpr IID IID_PostItem = vnp::StandardGuid(0x00063024);
inline constexpr IID IID_AppointmentItem = vnp::StandardGuid(0x00063033);

// Application events.
inline constexpr DISPID DISPID_AppStartup = 0xF006;
inline constexpr DISPID DISPID_AppQuit = 0xF007;
inline constexpr DISPID DISPID_AppFolderContextMenuDisplay = 0xFB42;  // (CommandBar, Folder)
inline constexpr DISPID DISPID_AppContextMenuClose = 0xFBA6;          // (ContextMenu)

// Explorer events.
inline constexpr DISPID DISPID_ExplorerActivate = 0xF001;
inline constexpr DISPID DISPID_ExplorerFolderSwitch = 0xF002;
inline constexpr DISPID DISPID_ExplorerBeforeFolderSwitch = 0xF003;  // (NewFolder, Cancel)
inline constexpr DISPID DISPID_ExplorerViewSwitch = 0xF004;
inline constexpr DISPID DISPID_ExplorerBeforeViewSwitch = 0xF005;
inline constexpr DISPID DISPID_ExplorerDeactivate = 0xF006;
inline constexpr DISPID DISPID_ExplorerSelectionChange = 0xF007;
inline constexpr DISPID DISPID_ExplorerClose = 0xF008;

// Inspectors events.
inline constexpr DISPID DISPID_NewInspector = 0xF001;  // (Inspector)

// ItemEvents_10.
inline constexpr DISPID DISPID_ItemWrite = 0xF002;                   // (Cancel)
inline constexpr DISPID DISPID_ItemBeforeCheckNames = 0xF00A;        // (Cancel)
inline constexpr DISPID DISPID_ItemBeforeAttachmentSave = 0xF00D;    // (Attachment, Cancel)
inline constexpr DISPID DISPID_ItemReply = 0xF46C;                   // (Response, Cancel)
inline constexpr DISPID DISPID_ItemBeforeAttachmentRead = 0xFBAB;    // (Attachment, Cancel)
inline constexpr DISPID DISPID_ItemBeforeAttachmentPreview = 0xFBAF; // (Attachment, Cancel)
inline constexpr DISPID DISPID_ItemBeforeAttachmentWriteToTempFile = 0xFBB2;  // (Attachment, Cancel)
inline constexpr DISPID DISPID_ItemAfterWrite = 0xFC8D;

// _CommandBarButtonEvents.
inline constexpr DISPID DISPID_ButtonClick = 1;  // (Ctrl, CancelDefault)

// Outlook's main window class.
inline constexpr const char16_t* kMainWindowClass = u"rctrl_renwnd32";

}  // namespace vnoutlook
