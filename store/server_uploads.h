// ServerUploads: how the folders, messages and the store itself reach the upload of items to
// the server: a message's upload (MessageUpload), the process's background upload queue (a
// queued create or update, the description of a failed commit, the queue's step on
// Outlook's thread and its counts) and the recovery of cancelled uploads when a store logs
// off. The provider hands the store the upload layer's implementation when it makes the
// store; folders and messages reach it through VNFolderStore::GetServerUploads.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi.h"

class MAPICacheStore;
class MessageUpload;
class VNMAPIMessage;
struct IItemObj;

// Operations of a queued upload.
inline constexpr int kQueuedCreate = 1;
inline constexpr int kQueuedUpdate = 2;
// The size a queued item is counted with when no message gave one.
inline constexpr LONG kQueuedItemDefaultSize = 4096;
// The check-in control word's bit that the user's cancel of an upload sets.
inline constexpr ULONG kCheckinUploadCancelled = 0x2000000;

class ServerUploads {
 public:
  // A new upload of a message written in a server folder, without its server item yet.
  // `message` is not held (the upload lives inside it).
  virtual std::unique_ptr<MessageUpload> NewMessageUpload(VNMAPIMessage* message) = 0;

  // ---- The process's upload queue ----------------------------------------------------------
  // Queues the create (kQueuedCreate) or the update with content (kQueuedUpdate) of a filled
  // server item, which the queue holds. `store` is the message's store (only compared),
  // `size` what the message recorded for its upload, `folderName` its folder's display name,
  // `backupPath` a backup file kept for recovery ("" for none), `conversionFile` the file the
  // item was filled from, deleted once its upload ended ("" for none). The queue's answer.
  virtual HRESULT QueueUpload(int operation, IItemObj* item, const MAPICacheStore* store, LONG size,
                              std::u16string folderName, std::u16string backupPath,
                              std::u16string conversionFile) = 0;
  // A new message's commit failed while items wait: the worker asks the user before going
  // on. E_UNEXPECTED when nothing waits or the queue is stopping, else the worker's answer.
  virtual HRESULT DescribeQueuedItem() = 0;
  // One step on Outlook's thread: S_OK when the queue moved; S_FALSE nothing to do;
  // E_ACCESSDENIED while a step runs or the item is still uploading; E_ABORT after a failed
  // upload stopped it.
  virtual HRESULT PumpQueue() = 0;
  // The queued items and the one being uploaded.
  virtual ULONG PendingCount() = 0;
  // Counts one more folder made in check-in or background-upload mode; the new count.
  virtual ULONG RaiseFolderCount() = 0;
  // When the uploads were cancelled: takes the store's items out of the queue, moves those
  // marked for recovery into the recovery folder and answers how many it took; else 0.
  virtual ULONG RecoverCancelledItems(const MAPICacheStore* store) = 0;

 protected:
  ~ServerUploads() = default;
};
