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
class VNDescriptorOwner;
struct IMessageImport;

// Strings of the recovery.
inline constexpr UINT IDS_RECOVERY_PARTLY_FAILED = 1322;
inline constexpr UINT IDS_RECOVERY_FAILED = 1323;
inline constexpr UINT IDS_RECOVERY_DELETED_ITEMS = 1319;
inline constexpr UINT IDS_RECOVERY_EITHER_FOLDER = 1324;
inline constexpr UINT IDS_RECOVERY_DONE = 1325;
inline constexpr UINT IDS_RECOVERY_FOLDER = 1326;
inline constexpr UINT IDS_COMMIT_BACKUP_RECOVERED = 1320;
inline constexpr UINT IDS_COMMIT_BACKUP_KEPT = 1321;

// The recovery folder's name (string 1326, else the same text built in).
std::u16string RecoveryFolderName();
// The default message store of the default profile, with a reference.
HRESULT OpenDefaultMessageStore(IMsgStore** store);
// The folder of that name right below the store's IPM subtree, made when missing.
HRESULT OpenCancelledItemsFolder(IMsgStore* store, const std::u16string& name, IMAPIFolder** folder);
// "<Work>\MAPI\Backup", where upload backup files lie; "" while the Work folder is unknown.
std::u16string UploadBackupFolder();

// Where a recovered item went.
inline constexpr HRESULT kRecoveredIntoFolder = 0;
inline constexpr HRESULT kRecoveredIntoDeletedItems = 1;

// An item's backup file imported into the recovery folder (kRecoveredIntoFolder), else, for
// a failure other than a missing or locked file, into Deleted Items
// (kRecoveredIntoDeletedItems); the file is deleted then. E_NOTIMPL without a backup file,
// E_FAIL otherwise.
HRESULT RecoverBackupFile(IMessageImport* import, MessageInActiveQueue& item);
// One item recovered: its backup file when it has one (RecoverBackupFile), else the live item
// written into a new message of the recovery folder: 0 when done, else the failing step's
// HRESULT (E_FAIL for a status other than 0).
HRESULT RecoverQueuedItem(IMessageImport* import, MessageInActiveQueue& item);

// One item recovered through an import object of its own: E_POINTER when the object cannot
// be made, E_ACCESSDENIED when it does not open, else RecoverQueuedItem's answer.
HRESULT RecoverThroughImport(MessageInActiveQueue& item);
// The backup file of a direct commit: deleted (its result, as the item's DeleteBackupFile).
HRESULT DeleteUploadBackupFile(const std::u16string& path);

// The backup file of a direct commit that failed: recovered through an import object of its
// own (RecoverThroughImport's answer), after which the user is told, with the message's name
// and last error, where the item went (1320) or that it stays in the file (1321).
HRESULT RecoverUploadBackupFile(const std::u16string& path, VNDescriptorOwner* message);

// The recovery run over the items the queue gave up: each is recovered at most once; one that
// could not be moved stays marked (its backup file is kept); the user is told the outcome.
// Answers the number moved.
ULONG RecoverItemsIntoMailbox(const std::vector<MessageInActiveQueue*>& items);
