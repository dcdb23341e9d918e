// Recovery of cancelled uploads: the items the queue gives up are written, through the
// desktop client's message import object, into the folder "Cancelled Vantorial Items" of the
// user's default mailbox (made when missing), and the user is told where they went: a status
// notice to the network-drive program, or a message box naming the upload backup folder when
// items could not be moved.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

class MessageInActiveQueue;
struct IMessageImport;

// Strings of the recovery.
inline constexpr UINT IDS_RECOVERY_PARTLY_FAILED = 1322;
inline constexpr UINT IDS_RECOVERY_FAILED = 1323;
inline constexpr UINT IDS_RECOVERY_DONE = 1325;
inline constexpr UINT IDS_RECOVERY_FOLDER = 1326;

// The recovery folder's name (string 1326, else the same text built in).
std::u16string RecoveryFolderName();
// The default message store of the default profile, with a reference.
HRESULT OpenDefaultMessageStore(IMsgStore** store);
// The folder of that name right below the store's IPM subtree, made when missing.
HRESULT OpenCancelledItemsFolder(IMsgStore* store, const std::u16string& name, IMAPIFolder** folder);
// "<Work>\MAPI\Backup", where upload backup files lie.
std::u16string UploadBackupFolder();

// One live item written into a new message of the recovery folder: 0 when done; a backup
// file is not read here (E_NOTIMPL); else the failing step's HRESULT (E_FAIL for a status
// other than 0).
HRESULT RecoverQueuedItem(IMessageImport* import, MessageInActiveQueue& item);

// The recovery run over the items the queue gave up: each is recovered at most once; the
// user is told the outcome. Answers the number moved.
ULONG RecoverItemsIntoMailbox(const std::vector<MessageInActiveQueue*>& items);
