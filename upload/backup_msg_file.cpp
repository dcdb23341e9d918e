// The upload backup file of a message queued for the background: the whole message in a
// ".msg" file "VNX_<UTC>_<subject>.msg" of the upload backup folder, there before the save
// answers. It is written under a temporary name and renamed durably (data, then name, then
// folder on disk), so that a scan never meets a half-written backup under the final name.
// A mail of a folder move keeps such a backup through its direct commit, which settles it.
#include <string>
#include <utility>

#include "messages/message_object.h"
#include "store/server_uploads.h"
#include "platform/storage.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/standalone_messages.h"
#include "support/data_folders.h"
#include "support/file_contents.h"
#include "upload/cancelled_items_recovery.h"
#include "upload/message_uploader.h"
#include "upload/recovered_message_lookup.h"
#include "upload/store_lock_release.h"
#include "upload/upload_journal.h"

namespace {

constexpr const WCHAR* kBackupExtension = u".msg";
// The name a backup is written under until it is complete; a scan never takes it.
constexpr const WCHAR* kPartialSuffix = u".part";
// The naming's flags: no tick suffix on the first try, the subject cleaned.
constexpr int kNoTick = 0;
constexpr int kWithTick = 1;
constexpr int kCleanName = 1;

// The message into a file at `path`, marked with `name`, the name of the backup it becomes.
HRESULT WriteMessageFile(MAPIMsgSession& session, IMessage* message, const std::u16string& path,
                         const std::u16string& name) {
  IMessage* file = nullptr;
  HRESULT hr = session.CreateMessageFile(path.c_str(), &file);
  if (FAILED(hr)) return hr;
  LPSPropProblemArray problems = nullptr;
  hr = message->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, file, 0, &problems);
  MAPIFreeBuffer(problems);
  if (SUCCEEDED(hr)) {
    SPropValue mark{};
    mark.ulPropTag = kBackupNameTag;
    mark.Value.lpszW = const_cast<WCHAR*>(name.c_str());
    hr = file->SetProps(1, &mark, nullptr);
  }
  if (SUCCEEDED(hr)) hr = file->SaveChanges(0);
  file->Release();
  return hr;
}

}  // namespace

HRESULT WriteUploadBackupFile(MAPIMsgSession& session, IMessage* message, const std::u16string& subject,
                              std::u16string* written) {
  if (!message || !written) return E_POINTER;
  HRESULT hr = E_FAIL;
  for (int tick : {kNoTick, kWithTick}) {
    WCHAR made[kPathChars] = {};
    hr = MakeItemFilePath(subject.c_str(), kBackupExtension, made, tick, kCleanName, ITEM_FILE_MODE_BACKUP);
    if (FAILED(hr)) return hr;
    const std::u16string path = made;
    const std::u16string partial = path + kPartialSuffix;
    hr = WriteMessageFile(session, message, partial, BackupFileName(path));
    if (SUCCEEDED(hr) && !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH))
      hr = vnsup::FromWin32(GetLastError());
    if (SUCCEEDED(hr)) {
      *written = path;
      return S_OK;
    }
    DeleteFileW(partial.c_str());
    // A name taken in the same millisecond gets the tick suffix once.
    if (hr != STG_E_LOCKVIOLATION && hr != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) return hr;
  }
  return hr;
}

HRESULT MessageUploader::SaveBackupMsgFile() {
  if (!message_) return E_UNEXPECTED;
  MAPICacheStore* store = message_->GetStore();
  MAPIMsgSession* session = store ? store->GetMsgSession() : nullptr;
  if (!session) return E_UNEXPECTED;
  return WriteUploadBackupFile(*session, static_cast<IMessage*>(message_), message_->Descriptor().GetDisplayName(),
                               &backupPath_);
}

HRESULT MessageUploader::QueueWithBackup(int operation) {
  // No acknowledged item without its backup: a backup that cannot be written fails the save.
  // One the conversion wrote already is the one the queue takes.
  HRESULT hr = backupPath_.empty() ? SaveBackupMsgFile() : S_OK;
  if (FAILED(hr)) return hr;
  // The conversion file goes along: the upload reads it, the queue deletes it.
  const WCHAR* conversionFile = convertedFile_.empty() ? nullptr : convertedFile_.c_str();
  hr = operation == kQueuedCreate ? message_->QueueServerCreate(serverItem_, backupPath_.c_str(), conversionFile)
                                  : message_->QueueServerUpdate(serverItem_, backupPath_.c_str(), conversionFile);
  if (FAILED(hr)) DeleteFileW(backupPath_.c_str());
  backupPath_.clear();
  return hr;
}

void MessageUploader::SettleDirectBackup(HRESULT commit) {
  if (backupPath_.empty()) return;
  const std::u16string path = std::exchange(backupPath_, std::u16string());
  if ((commit == S_OK && resultWord_ == 0) || commit == MAPI_E_USER_CANCEL) {
    DeleteUploadBackupFile(path);
    return;
  }
  // The recovery tells the user in a modal box.
  StoreLockReleased unheld(message_);
  RecoverUploadBackupFile(path, message_);
}
