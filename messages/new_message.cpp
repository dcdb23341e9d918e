/*
 * Carries a new message from its cache entry to the server. The queueing calls go through Queue to
 * the store's uploads, and AfterCommit settles the message by the commit's result. The flag the
 * constructor sets for background upload decides there whether a success runs the base's commit
 * handling and tells the tables. The cache root knows message objects by path, so that entry is
 * dropped when a commit does not end in S_OK, and at destruction.
 */
#include "messages/new_message.h"

#include "folders/edit/folder_checkin.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "messages/message_upload.h"
#include "storekit/cache/store_cache_root.h"
#include "state/global_options.h"
#include "store/server_uploads.h"
#include "server/server_event_channel.h"
#include "vnclient/item.h"

bool UploadCancelPending() { return (GlobalOptions.CheckinControl.load() & kCheckinUploadCancelled) != 0; }

VNMAPIMessageNew::VNMAPIMessageNew(VNMAPIFolder* folder, bool background) : VNMAPIMessage(folder) {
  if (background) AddAuxFlags(kMsgAuxNewForBackground);
}

VNMAPIMessageNew::~VNMAPIMessageNew() {
  MAPICacheStore* cache = GetStore();
  const char* path = GetObjectPath();
  if (cache && cache->GetCacheRoot() && path) cache->GetCacheRoot()->ForgetMessageObject(path);
}

// The cancel is tested before the base makes its entry, so a cancelled upload stops here without
// one.
HRESULT VNMAPIMessageNew::CreateCacheEntry() {
  if (UploadCancelPending()) return MAPI_E_USER_CANCEL;
  return VNMAPIMessage::CreateCacheEntry();
}

ServerUploads* VNMAPIMessageNew::Uploads() const {
  VNFolderStore* store = GetFolderStore();
  return store ? store->GetServerUploads() : nullptr;
}

HRESULT VNMAPIMessageNew::QueueServerCreate(IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile) {
  return Queue(kQueuedCreate, item, backupPath, conversionFile);
}

HRESULT VNMAPIMessageNew::QueueServerUpdate(IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile) {
  return Queue(kQueuedUpdate, item, backupPath, conversionFile);
}

HRESULT VNMAPIMessageNew::Queue(int operation, IItemObj* item, const WCHAR* backupPath, const WCHAR* conversionFile) {
  if (!item) return E_INVALIDARG;
  // A negative content length gives way to the default size; zero is passed on as it is.
  const LONG size = ItemData().GetContentLength() >= 0 ? ItemData().GetContentLength() : kQueuedItemDefaultSize;
  VNMAPIFolder* folder = GetFolder();
  ServerUploads* uploads = Uploads();
  if (!uploads) return MAPI_E_NO_SUPPORT;
  // The item keeps its backup file: what the save acknowledged is recovered from it when the
  // upload does not happen.
  const HRESULT hr = uploads->QueueUpload(operation, item, GetStore(), size,
                                          folder ? folder->Descriptor().GetDisplayName() : std::u16string(),
                                          backupPath ? std::u16string(backupPath) : std::u16string(),
                                          conversionFile ? std::u16string(conversionFile) : std::u16string());
  // Set only once the queue took the item; a failed queueing leaves the state as it was.
  if (SUCCEEDED(hr)) AddStateFlags(kMsgStaleCacheObject);
  return hr;
}

HRESULT VNMAPIMessageNew::AfterCommit(ULONG previousMessageFlags, HRESULT result) {
  ReleaseHeldCacheObject(TRUE);
  MessageUpload* uploader = ItemData().Uploader();
  if (uploader && uploader->GetServerItem()) uploader->GetServerItem()->SetOptions(kNewItemOptions);
  const bool background = (GetAuxFlags() & kMsgAuxNewForBackground) != 0;
  // Only S_OK counts as done here: another success code, such as 1, takes the path below, though
  // without the failure description.
  if (result == S_OK) {
    // A direct create takes the server's identity into the cache as any commit does.
    if (!background) VNMAPIMessage::AfterCommit(previousMessageFlags, result);
    ShowStatusNotice(0, nullptr);
    if (!background && GetFolder()) GetFolder()->NotifyTables(kNoteItemAdded, static_cast<IMessage*>(this), 0);
    ClearStateFlags(kMsgNew);
    return 1;
  }
  if (FAILED(result)) {
    if (ServerUploads* uploads = Uploads()) uploads->DescribeQueuedItem();
  }
  MAPICacheStore* cache = GetStore();
  const char* path = GetObjectPath();
  if (cache && cache->GetCacheRoot() && path) cache->GetCacheRoot()->ForgetMessageObject(path);
  // The base runs while the server item is still held; it is let go only afterwards.
  const HRESULT answer = VNMAPIMessage::AfterCommit(previousMessageFlags, result);
  if (uploader) uploader->ReleaseServerItem();
  return answer;
}
