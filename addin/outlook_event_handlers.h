// What the add-in does with Outlook's events: it follows the selected server item for the
// ribbon and the commands, guards attachment preview and the editing of unlocked documents,
// classes reply posts of bulletins as discussion posts and adds a properties entry to server
// folders' context menus. The handlers are CCommandExtension's; on Outlook's thread only.
#pragma once

#include <string>

#include "platform/ole.h"

// Events, by sink.
inline constexpr DISPID kApplicationQuitEvent = 0xF007;
inline constexpr DISPID kFolderContextMenuDisplayEvent = 0xFB42;
inline constexpr DISPID kContextMenuCloseEvent = 0xFBA6;
inline constexpr DISPID kExplorerFolderSwitchEvent = 0xF002;
inline constexpr DISPID kExplorerSelectionChangeEvent = 0xF007;
inline constexpr DISPID kExplorerCloseEvent = 0xF008;
inline constexpr DISPID kBeforeCheckNamesEvent = 0xF00A;
inline constexpr DISPID kBeforeAttachmentSaveEvent = 0xF00D;
inline constexpr DISPID kBeforeAttachmentReadEvent = 0xFBAB;
inline constexpr DISPID kBeforeAttachmentPreviewEvent = 0xFBAF;
inline constexpr DISPID kBeforeAttachmentWriteToTempFileEvent = 0xFBB2;
inline constexpr DISPID kAfterWriteEvent = 0xFC8D;
inline constexpr DISPID kItemReplyEvent = 0xF46C;
inline constexpr DISPID kNewInspectorEvent = 0xF001;
inline constexpr DISPID kReplyWriteEvent = 0xF002;
inline constexpr DISPID kButtonClickEvent = 1;

// The ribbon controls a selection change redraws.
inline constexpr const WCHAR* kSelectionControls[] = {u"ButtonProperties", u"btnTmpVnCheckout", u"btnTmpVnLockState",
                                                      u"editTmpVnLockOwner", u"btnTmpVnRoute"};

// Mode flag (ModeFlags3): ask before an unlocked document's attachment is opened.
inline constexpr DWORD kModeConfirmUnlockedEdit = 0x10;

// Messages.
inline constexpr UINT kMonitorFailureMessageId = 12107;
inline constexpr UINT kUnlockedDocumentOldMessageId = 12117;
inline constexpr UINT kUnlockedDocumentMessageId = 12118;
inline constexpr UINT kFolderPropertiesCaptionId = 12224;

// The context menu's properties button: a button control, and the add-in's slot for it.
inline constexpr LONG kCommandBarButtonType = 1;
inline constexpr int kPropertiesButtonSlot = 0;

inline constexpr const WCHAR* kDiscussionClassPrefix = u"IPM.Post.VNDiscussion.";

// "IPM.Post.VNDiscussion.<handle>", the class of a reply post to the bulletin of that handle.
std::u16string DiscussionMessageClass(const std::u16string& bulletinHandle);

// Writes true (-1) through the event's by-reference boolean argument `index` (Cancel,
// CancelDefault); false when the argument is no such reference.
bool SetEventFlag(const DISPPARAMS& params, UINT index);
