// VNMAPIMessageNew: the message CreateMessage makes in a server folder. Its commit creates or
// updates the server item at once, or, for a message made for background upload, hands the
// filled item to the process's upload queue.
#pragma once

#include <string>

#include "messages/message_object.h"

class ServerUploads;

class VNMAPIMessageNew : public VNMAPIMessage {
 public:
  // `background`: the message was made for the background upload of a drag-and-drop.
  VNMAPIMessageNew(VNMAPIFolder* folder, bool background);
  ~VNMAPIMessageNew() override;

  // MAPI_E_USER_CANCEL while the user's cancel of the uploads is pending; else the base's.
  HRESULT CreateCacheEntry() override;
  // Queues the create or the update of the item (operation 1 or 2); the backup file goes
  // with it only while the folder's drag-and-drop keeps backups.
  HRESULT QueueServerCreate(IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile) override;
  HRESULT QueueServerUpdate(IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile) override;
  // Success: the tables learn of the new item (unless it uploads in the background) and the
  // message is no longer new (answer 1). A failure is described to the queue, the base's
  // handling runs and the server item goes.
  HRESULT AfterCommit(ULONG previousMessageFlags, HRESULT result) override;

 private:
  HRESULT Queue(int operation, IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile);
  // The store's uploads: null outside a store or when the store uploads nothing.
  ServerUploads* Uploads() const;
};

// 1 while the user's cancel of the background uploads is pending (check-in control bit
// 0x2000000).
bool UploadCancelPending();
