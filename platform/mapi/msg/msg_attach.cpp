// Attachments of messages on storage.
#include "mapi/msg/msg_attach.h"

#include <new>

#include "mapi/msg/msg_format.h"
#include "mapi/msg/msg_message.h"
#include "mapi/msg/msg_storage_io.h"
#include "platform/mapi/base/tags.h"

namespace vn::msg {

namespace {

// Serves one attachment of a message kept in storage: its properties are held in memory and
// written to the storage by SaveChanges. Open reads them for an existing attachment, while a new
// one starts empty and gets its storage from EnsureStorage on the first save or object access. The
// attachment holds a reference to its message until its final release, when it reports the closing
// and whether a storage that was never saved is left behind.
constexpr ULONG kAttachSaveFlags = KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS;
constexpr ULONG kOpenObjectFlags = MAPI_CREATE | MAPI_MODIFY | MAPI_DEFERRED_ERRORS | MAPI_BEST_ACCESS;

HRESULT AttachmentMapiError(HRESULT hr) {
  if (hr == STG_E_ACCESSDENIED) return MAPI_E_NO_ACCESS;
  if (hr == STG_E_FILENOTFOUND) return MAPI_E_NOT_FOUND;
  return hr;
}

}  // namespace

MsgAttach::MsgAttach(MsgMessage* message, ULONG number, IStorage* storage, bool create)
    : MsgPropImpl(message->File()),
      message_(message),
      number_(number),
      storage_(storage),
      access_(message->Access()),
      created_(create) {
  // OnFinalRelease still calls the message, so the message must outlive the attachment.
  message_->AddRef();
  if (storage_ != nullptr) storage_->AddRef();
}

HRESULT MsgAttach::EnsureStorage() {
  return storage_ != nullptr ? S_OK : message_->CreateAttachmentStorage(number_, &storage_);
}

HRESULT MsgAttach::Open(MsgMessage* message, ULONG number, IStorage* storage, bool create, MsgAttach** attach) {
  auto* created = new (std::nothrow) MsgAttach(message, number, storage, create);
  if (created == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  if (!create) {
    SubObjectCounts unused;
    const HRESULT hr = ReadObjectProperties(storage, ObjectKind::kAttachment, &created->props_, &unused);
    if (FAILED(hr)) {
      created->created_ = false;
      created->Release();
      return hr;
    }
  }
  // Set after reading, so the number given by the caller wins over one stored with the properties.
  created->props_.PutLong(PR_ATTACH_NUM, static_cast<LONG>(number));
  *attach = created;
  return S_OK;
}

void MsgAttach::OnFinalRelease() {
  // Noted before the release, since the report to the message needs it afterwards. The storage is
  // let go first; the reference to the message goes last because AttachmentClosed is called on it.
  const bool hadStorage = storage_ != nullptr;
  if (hadStorage) storage_->Release();
  message_->AttachmentClosed(number_, created_ && !saved_ && hadStorage);
  message_->Release();
  delete this;
}

bool MsgAttach::IsComputed(ULONG tag) const { return PROP_ID(tag) == PROP_ID(PR_ATTACH_NUM); }

UINT MsgAttach::CodePage() const { return message_ != nullptr ? message_->CodePage() : MsgPropObject::CodePage(); }

HRESULT MsgAttach::SaveChanges(ULONG ulFlags) {
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (ulFlags & ~kAttachSaveFlags) return MAPI_E_UNKNOWN_FLAGS;
  if ((ulFlags & KEEP_OPEN_READONLY) && (ulFlags & KEEP_OPEN_READWRITE)) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  HRESULT hr = EnsureStorage();
  if (SUCCEEDED(hr)) hr = WriteObjectProperties(storage_, ObjectKind::kAttachment, props_, SubObjectCounts{});
  if (SUCCEEDED(hr)) hr = storage_->Commit(STGC_DEFAULT);
  if (FAILED(hr)) return AttachmentMapiError(hr);
  // Reached only after both write and commit succeeded. On failure saved_ stays as it was, so a
  // new attachment that was never saved is still reported as such on release.
  saved_ = true;
  modified_ = false;
  message_->AttachmentSaved(number_, props_);
  if (ulFlags & KEEP_OPEN_READONLY) writable_ = false;
  return S_OK;
}

HRESULT MsgAttach::OpenObjectProperty(ULONG tag, REFIID iid, ULONG, ULONG flags, LPUNKNOWN* object) {
  if (tag != PR_ATTACH_DATA_OBJ) return MAPI_E_NO_SUPPORT;
  if (!IsEqualIID(iid, IID_IMessage) && !IsEqualIID(iid, IID_IStorage)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (flags & ~kOpenObjectFlags) return MAPI_E_UNKNOWN_FLAGS;
  const bool create = (flags & MAPI_CREATE) != 0;
  const bool modify = (flags & (MAPI_CREATE | MAPI_MODIFY)) != 0;
  if (modify && !writable_) return MAPI_E_NO_ACCESS;
  // Checked before EnsureStorage, so a read of a missing object creates no storage.
  if (!create && props_.Find(PROP_ID(PR_ATTACH_DATA_OBJ)) == nullptr) return MAPI_E_NOT_FOUND;
  // The object storage is opened with the file's access; writes need MAPI_MODIFY or MAPI_CREATE.
  const DWORD access = modify ? access_ : STGM_READ;
  // Nested storages must be opened exclusively. Transacted mode holds writes back until the opened
  // storage is committed.
  const DWORD mode = access | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;
  HRESULT hr = EnsureStorage();
  if (FAILED(hr)) return hr;
  IStorage* storage = nullptr;
  hr = create ? storage_->CreateStorage(kEmbeddedObjectName, mode | STGM_CREATE, 0, 0, &storage)
                      : storage_->OpenStorage(kEmbeddedObjectName, nullptr, mode, nullptr, 0, &storage);
  if (FAILED(hr)) return AttachmentMapiError(hr);
  if (create) {
    // The marker carries only a tag; it makes the Find above succeed on later opens without
    // MAPI_CREATE.
    MsgValue marker;
    marker.tag = PR_ATTACH_DATA_OBJ;
    props_.Remove(PROP_ID(PR_ATTACH_DATA_OBJ));
    props_.Put(std::move(marker));
    modified_ = true;
  }
  if (IsEqualIID(iid, IID_IStorage)) {
    *object = storage;
    return S_OK;
  }
  LPMESSAGE message = nullptr;
  hr = MsgMessage::OpenEmbedded(file_, storage, static_cast<IAttach*>(this), &message);
  // Drops the local reference whether or not the message opened; for IID_IStorage the reference
  // goes to the caller instead.
  storage->Release();
  if (FAILED(hr)) return hr;
  *object = message;
  return S_OK;
}

}  // namespace vn::msg
