// The check-in of a drag-and-drop into a server collection: the folder flags of creating,
// committing and checking in, and the announced item count kept beside the process-wide
// check-in control word. A caller sets bit 0x2 (background upload) or 0x4 (check-in dialog)
// with a count before the drop; the first CreateFolder or CreateMessage there takes them,
// and each item or container done lowers the count, which at 0 ends the running state.
#pragma once

#include "platform/win32.h"

struct IItemCollection;
struct IItemObj;
struct IObjectCreationService;
struct IServerObject;

// Folder flags of creating and committing.
inline constexpr ULONG kFolderFlagNoCreateRight = 0x1;       // the user may not create items here
inline constexpr ULONG kFolderFlagCommitting = 0x800;        // the container's commit runs
inline constexpr ULONG kFolderFlagCheckinMode = 0x10000;     // a check-in of a drag-and-drop
inline constexpr ULONG kFolderFlagUploadMode = 0x20000;      // a background upload of a drag-and-drop
inline constexpr ULONG kFolderFlagAccessChecked = 0x100000;  // the access list was examined

// Bits of the check-in control word.
inline constexpr ULONG kCheckinAskUpload = 0x2;
inline constexpr ULONG kCheckinAskDialog = 0x4;
inline constexpr ULONG kCheckinDialogRunning = 0x800000;
inline constexpr ULONG kCheckinUploadRunning = 0x4000000;

// New-message mode bits of a message made in a drag-and-drop.
inline constexpr ULONG kNewMessageCheckin = 16;
inline constexpr ULONG kNewMessageUpload = 32;

// CreateFolder and CreateMessage flag: no drag-and-drop starts here.
inline constexpr ULONG kCreateNoCheckinStart = 0x8000;

// Takes an announced drag-and-drop: clears the asked and running bits and answers the word
// as it was, with the announced count.
ULONG TakeCheckinRequest(LONG* announced);
// One item or container done: the announced count drops by one when above 0; at 0 (or when
// it was 0) the running bits are cleared. The count and the bits change under one lock, so
// that Outlook's thread and the upload worker never take it below 0. Answers the count.
LONG CountAnnouncedItemDone();
// The desktop client's setting 1 bit 0: the user asked for no confirmations.
bool ClientSkipsConfirmations();
// The check-in service of the server and a new list holding the item: E_ACCESSDENIED without
// the service, E_FAIL without the list.
HRESULT PrepareCheckin(IServerObject* server, IItemObj* item, IObjectCreationService** service,
                       IItemCollection** list);
// Runs the desktop client's check-in dialog of the operation ("NewObject", "DocCheckin") for
// the items of the list, below the target container, owned by the active window: S_OK with
// the dialog's result code; MAPI_E_NO_SUPPORT without a dialog, MAPI_E_UNCONFIGURED when it
// gives no code, or the run's failure.
HRESULT RunCheckinDialogHost(IObjectCreationService* service, const WCHAR* operation, IItemObj* target,
                             IItemCollection* list, LONG* code);
