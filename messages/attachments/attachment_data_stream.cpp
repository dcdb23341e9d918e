#include "messages/attachments/attachment_data_stream.h"

#include <new>

#include "folders/edit/folder_checkin.h"
#include "storekit/cache/cache_store.h"
#include "storekit/properties/last_error.h"
#include "messages/attachments/attachment_temp_files.h"
#include "storekit/cache/stream_on_file.h"
#include "platform/ole/memory_streams.h"
#include "state/global_options.h"
#include "storekit/server_object_base.h"
#include "state/service_settings.h"
#include "support/message_boxes.h"
#include "support/outlook_automation.h"
#include "support/system_strings.h"
#include "vnclient/item.h"

namespace {

// Fetch flags that must not travel with a content fetch.
constexpr ULONG kContentFetchClearedFlags = 0x810001;
// FetchContent answered with a server status.
constexpr HRESULT kFetchServerAnswered = S_FALSE;

}  // namespace

// ---- VNAttachStreamOnFile ----------------------------------------------------------------

VNAttachStreamOnFile::VNAttachStreamOnFile(AttachmentDataOwner* attachment) : attachment_(attachment) {
  attachment_->AddRef();
}

VNAttachStreamOnFile::~VNAttachStreamOnFile() {
  if (item_) item_->Release();
  attachment_->Release();
}

void VNAttachStreamOnFile::HoldItem(IItemObj* item) {
  if (item) item->AddRef();
  if (item_) item_->Release();
  item_ = item;
}

HRESULT VNAttachStreamOnFile::FetchIntoLocalFile() {
  MAPILastError& lastError = attachment_->DataLastError();
  ItemSetFlagBits(item_, 0, kContentFetchClearedFlags);
  const ULONG mode = !attachment_->HasOwnServerObject() ? vnclient::kContentNotOwnServerObject
                     : IsWritable()                     ? vnclient::kContentWrite
                                                        : vnclient::kContentRead;
  AttachItemErrorObject(item_);
  LONG status = 0;
  HRESULT result = item_->FetchContent(mode, &status);
  // The item's own error explains a server status; the collector goes in any case.
  TakeItemError(lastError, item_, result == kFetchServerAnswered ? E_FAIL : S_OK, status);
  if (result == kFetchServerAnswered) result = E_FAIL;
  if (result != S_OK) {
    lastError.SetFromResource(result, IDS_INTERNAL_ERROR);
    return result;
  }
  return S_OK;
}

HRESULT VNAttachStreamOnFile::OpenLocalFile(CStreamOnFile** file) {
  *file = nullptr;
  MAPILastError& lastError = attachment_->DataLastError();
  if (!item_) return E_UNEXPECTED;
  // The content goes into the attachment's own temp file and nowhere else, whatever path
  // the item was given before.
  const WCHAR* path = attachment_->GetDataTempPath();
  if (!IsAttachmentTempPath(path)) {
    lastError.SetFromResource(E_ACCESSDENIED, IDS_INTERNAL_ERROR);
    return E_ACCESSDENIED;
  }
  BString contentFile;
  if (!contentFile.Assign(path)) return E_OUTOFMEMORY;
  HRESULT result = item_->SetContentFile(contentFile.GetBstr());
  if (FAILED(result)) {
    lastError.SetFromResource(result, IDS_INTERNAL_ERROR);
    return result;
  }

  // Data committed through a stream lies in the temp file until the message is saved: the
  // server's content would overwrite it, so the file is read as it is.
  const bool keepLocalEdit = attachment_->HoldsCommittedEdit() && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
  if (!keepLocalEdit) {
    result = FetchIntoLocalFile();
    if (result != S_OK) return result;
  }

  auto* opened = new (std::nothrow) CStreamOnFile;
  if (!opened) return E_OUTOFMEMORY;
  result = opened->Open(path, IsWritable() ? STREAM_ON_FILE_WRITE : 0);
  if (FAILED(result)) {
    opened->Release();
    return result;
  }
  *file = opened;
  return S_OK;
}

// ---- VNAttachStream ----------------------------------------------------------------------

VNAttachStream::VNAttachStream(AttachmentDataOwner* attachment) : VNAttachStreamOnFile(attachment) {}

VNAttachStream::~VNAttachStream() {
  attachment_->OnAttachStreamReleased(this);
  if (backing_) backing_->Release();
}

int VNAttachStream::IsInterface(REFIID riid, void** object) {
  if (!IsEqualIID(riid, IID_IStream)) return MyIUnknownImpl<IStream>::IsInterface(riid, object);
  *object = static_cast<IStream*>(this);
  return 1;
}

HRESULT VNAttachStream::Init(IItemObj* item, ULONG openFlags) {
  HoldItem(item);
  flags_ = openFlags;
  return S_OK;
}

void VNAttachStream::DecideWriteAccess() {
  // One-shot bits: whoever clears a bit owns it, so two streams never both take it.
  if (!(ClearCheckinControlBits(kCheckinDecideDocumentWrite) & kCheckinDecideDocumentWrite)) return;
  if (!attachment_->IsOfServerDocument()) return;
  if (ClearCheckinControlBits(kCheckinWriteDocumentData) & kCheckinWriteDocumentData) {
    flags_ |= MAPI_MODIFY;
    return;
  }
  if (!GetSettingCanAskLock() || ClientSkipsConfirmations()) return;
  // The question is modal: the store is not held while the user answers.
  MAPICacheStore* store = attachment_->GetDataStore();
  const ULONG depth = store ? store->SuspendStoreLock() : 0;
  const int answer = AskYesNo(nullptr, IDS_ASK_LOCK_ATTACHMENT);
  if (store) store->ResumeStoreLock(depth);
  if (answer == IDYES) flags_ |= MAPI_MODIFY;
}

HRESULT VNAttachStream::OpenBackingStream() {
  const ULONG control = GlobalOptions.CheckinControl.load();
  if (control & kCheckinEmptyAttachmentData) return CreateStreamOnHGlobal(nullptr, TRUE, &backing_);
  if (control & kCheckinDecideDocumentWrite) DecideWriteAccess();
  CStreamOnFile* file = nullptr;
  const HRESULT result = OpenLocalFile(&file);
  if (SUCCEEDED(result)) {
    backing_ = file;
    backingFile_ = file;
  }
  return result;
}

HRESULT VNAttachStream::EnsureOpen() {
  if (backing_) return S_OK;
  const HRESULT result = OpenBackingStream();
  if (FAILED(result)) attachment_->DataLastError().SetFromResource(result, IDS_INTERNAL_ERROR);
  return result;
}

HRESULT VNAttachStream::Read(void* buffer, ULONG count, ULONG* read) {
  const HRESULT opened = EnsureOpen();
  return FAILED(opened) ? opened : backing_->Read(buffer, count, read);
}

HRESULT VNAttachStream::OpenForChange() {
  // A first change opens the data as a first read would, rather than failing; while the
  // check-in control word may still make the data writable, the open decides.
  const bool undecided = GlobalOptions.CheckinControl.load() & kCheckinDecideDocumentWrite;
  if (!IsWritable() && (backing_ || !undecided)) return STG_E_ACCESSDENIED;
  const HRESULT result = EnsureOpen();
  if (FAILED(result)) return result;
  return IsWritable() ? S_OK : STG_E_ACCESSDENIED;
}

HRESULT VNAttachStream::Write(const void* buffer, ULONG count, ULONG* written) {
  HRESULT result = OpenForChange();
  if (FAILED(result)) return result;
  result = backing_->Write(buffer, count, written);
  if (SUCCEEDED(result)) ++writes_;
  return result;
}

HRESULT VNAttachStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (!backing_ && move.QuadPart == 0 && (origin == STREAM_SEEK_SET || origin == STREAM_SEEK_CUR)) {
    if (newPosition) newPosition->QuadPart = 0;
    return S_OK;
  }
  const HRESULT opened = EnsureOpen();
  return FAILED(opened) ? opened : backing_->Seek(move, origin, newPosition);
}

HRESULT VNAttachStream::SetSize(ULARGE_INTEGER newSize) {
  HRESULT result = OpenForChange();
  if (FAILED(result)) return result;
  result = backing_->SetSize(newSize);
  if (SUCCEEDED(result)) ++writes_;
  return result;
}

HRESULT VNAttachStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                               ULARGE_INTEGER* written) {
  const HRESULT opened = EnsureOpen();
  return FAILED(opened) ? opened : backing_->CopyTo(target, count, read, written);
}

HRESULT VNAttachStream::Commit(DWORD flags) {
  HRESULT result = S_OK;
  if (writes_ != 0 && backing_) {
    try {
      result = backing_->Commit(flags);
      // The temp file takes the content now, so that a failure to write it reaches the caller.
      if (SUCCEEDED(result) && backingFile_) result = backingFile_->WriteBackNow();
    } catch (...) {
      result = STG_E_WRITEFAULT;
    }
    if (SUCCEEDED(result)) ++commits_;
  }
  try {
    attachment_->OnAttachStreamCommitted(this, flags, result);
  } catch (...) {
    // The attachment's bookkeeping does not change what the commit did.
  }
  if (SUCCEEDED(result)) writes_ = 0;
  return result;
}

HRESULT VNAttachStream::Revert() { return E_NOTIMPL; }

HRESULT VNAttachStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return backing_ ? backing_->LockRegion(offset, count, lockType) : E_UNEXPECTED;
}

HRESULT VNAttachStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return backing_ ? backing_->UnlockRegion(offset, count, lockType) : E_UNEXPECTED;
}

HRESULT VNAttachStream::Stat(STATSTG* stat, DWORD flags) {
  const HRESULT opened = EnsureOpen();
  return FAILED(opened) ? opened : backing_->Stat(stat, flags);
}

HRESULT VNAttachStream::Clone(IStream** copy) {
  const HRESULT opened = EnsureOpen();
  return FAILED(opened) ? opened : backing_->Clone(copy);
}
