// ProcessUploads: the upload layer's ServerUploads, which the provider gives every message
// store it makes: a message's upload is a MessageUploader, and the queue calls go to the
// process's one upload queue (GetUploadQueue). It keeps nothing of its own, so one instance
// serves every store of the process.
#pragma once

#include "store/server_uploads.h"

class ProcessUploads final : public ServerUploads {
 public:
  std::unique_ptr<MessageUpload> NewMessageUpload(VNMAPIMessage* message) override;
  HRESULT QueueUpload(int operation, IItemObj* item, const MAPICacheStore* store, LONG size, std::u16string folderName,
                      std::u16string backupPath, std::u16string conversionFile) override;
  HRESULT DescribeQueuedItem() override;
  HRESULT PumpQueue() override;
  ULONG PendingCount() override;
  ULONG RaiseFolderCount() override;
  ULONG RecoverCancelledItems(const MAPICacheStore* store) override;
};

// The process's instance, made on first use.
ServerUploads& GetProcessUploads();
