/*
 * Puts the stores' upload interface in front of the upload layer: a message's upload becomes a new
 * MessageUploader, and the other calls go to the object GetUploadQueue returns, whose results come
 * back unchanged.
 */
#include "upload/process_uploads.h"

#include <memory>
#include <utility>

#include "upload/message_uploader.h"
#include "upload/messages_in_queue.h"

std::unique_ptr<MessageUpload> ProcessUploads::NewMessageUpload(VNMAPIMessage* message) {
  return std::make_unique<MessageUploader>(message);
}

HRESULT ProcessUploads::QueueUpload(int operation, IItemObj* item, const MAPICacheStore* store, LONG size,
                                    std::u16string folderName, std::u16string backupPath,
                                    std::u16string conversionFile) {
  // The strings arrive by value and are moved on, so a caller that passes temporaries pays for no
  // copy. The entry belongs to the queue once Add takes the pointer.
  return GetUploadQueue().Add(std::make_unique<MessageInActiveQueue>(
      operation, item, store, size, std::move(folderName), std::move(backupPath), std::move(conversionFile)));
}

HRESULT ProcessUploads::DescribeQueuedItem() { return GetUploadQueue().DescribeItem(); }

HRESULT ProcessUploads::PumpQueue() { return GetUploadQueue().Pump(); }

ULONG ProcessUploads::PendingCount() { return GetUploadQueue().PendingCount(); }

ULONG ProcessUploads::RaiseFolderCount() { return GetUploadQueue().RaiseFolderCount(); }

ULONG ProcessUploads::RecoverCancelledItems(const MAPICacheStore* store) {
  return GetUploadQueue().RecoverCancelledItems(store);
}

ServerUploads& GetProcessUploads() {
  // C++ initialises a local static once, even when several threads make the first call together.
  static ProcessUploads uploads;
  return uploads;
}
