/*
 * Hands out a server attachment's data as a stream, storage or message, and feeds OLE attachments
 * to the picture upload. Each request for data makes a counted link that holds the attachment and
 * answers the wrapper's questions about it. Stream commits and releases travel back through the
 * link to the attachment. The picture upload instead uses a short-lived adapter on the stack.
 */
#include "messages/attachments/attachment_data_link.h"

#include <atomic>
#include <new>
#include <string>

#include "messages/attachments/attachment_data_picture.h"
#include "messages/attachments/attachment_data_stream.h"
#include "messages/attachments/attachment_data_views.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_object.h"
#include "server/object_handles.h"
#include "support/system_strings.h"

namespace {

constexpr int kServerDocumentFamily = 0;

// What the wrappers ask of the attachment, answered by the attachment object. Counted on its
// own and holding the attachment, so that a wrapper outliving its caller's references keeps
// both alive.
class AttachmentDataLink final : public AttachmentDataOwner {
 public:
  explicit AttachmentDataLink(VNMAPIAttachment& attachment) : attachment_(attachment) { attachment_.AddRef(); }

  ULONG AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG Release() override {
    // The new count is kept in a local because the member is gone once the object deletes itself.
    const LONG left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  const WCHAR* GetDataTempPath() override { return attachment_.FileInfo().Path().c_str(); }
  bool HasOwnServerObject() override { return attachment_.HasOwnServerObject(); }
  bool IsOfServerDocument() override {
    return attachment_.Message() && attachment_.Message()->GetFamily() == kServerDocumentFamily;
  }
  MAPICacheStore* GetDataStore() override { return attachment_.GetStore(); }
  MAPILastError& DataLastError() override { return attachment_.LastError(); }
  bool HoldsCommittedEdit() override {
    return attachment_.Message() && attachment_.Message()->HasAttachmentDataEdit(attachment_.GetAttachNumber());
  }
  void OnAttachStreamCommitted(VNAttachStream* stream, DWORD flags, HRESULT result) override {
    attachment_.OnAttachStreamCommitted(stream, flags, result);
  }
  void OnAttachStreamReleased(VNAttachStream* stream) override {
    // The stream's writability and whether it was committed at least once are read here, while the
    // stream still exists, and passed along.
    attachment_.OnAttachStreamReleased(stream, stream->IsWritable(), stream->CommitCount() > 0);
  }

 private:
  // Private, so that a link ends only through Release, which in turn gives back the attachment
  // reference taken in the constructor.
  ~AttachmentDataLink() { attachment_.Release(); }

  VNMAPIAttachment& attachment_;
  std::atomic<LONG> references_{1};
};

// The OLE attachment as the picture upload sees it.
class OleAttachmentSource final : public OlePictureSource {
 public:
  // Takes no reference: the adapter lives only for the duration of the upload call, and the caller
  // must keep the attachment alive that long.
  explicit OleAttachmentSource(VNMAPIAttachment& attachment) : attachment_(attachment) {}
  HRESULT OpenPictureStorage(IStorage** storage) override {
    return attachment_.OpenPropertyHeld(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, reinterpret_cast<IUnknown**>(storage),
                                        nullptr);
  }
  const WCHAR* GetPictureName() override { return attachment_.Descriptor().GetDisplayName().c_str(); }
  bool IsOfMailMessage() override {
    return attachment_.Message() && attachment_.Message()->Descriptor().GetTypeCode() == kTypeMailMessage;
  }
  HRESULT GetPictureUploadName(BSTR* name) override {
    std::string encoded;
    const HRESULT result = attachment_.GetUploadName(&encoded);
    // On failure *name is left unset, so it is to be read only after success.
    if (FAILED(result)) return result;
    BString text;
    if (!text.AssignUtf8(encoded.c_str(), -1)) return E_OUTOFMEMORY;
    *name = SysAllocString(text.GetBstr());
    // SysAllocString makes a new string that passes to the caller, who frees it.
    return *name ? S_OK : E_OUTOFMEMORY;
  }

 private:
  VNMAPIAttachment& attachment_;
};

}  // namespace

HRESULT OpenServerAttachmentData(VNMAPIAttachment& attachment, IItemObj* item, ULONG tag, ULONG openFlags,
                                 IUnknown** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  // The link starts with a count of one, which belongs to this function until the Release near the
  // end.
  auto* link = new (std::nothrow) AttachmentDataLink(attachment);
  if (!link) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  // The tag is tested before the attach method: PR_ATTACH_DATA_BIN gives a stream whatever the
  // method, while for other tags the method picks a storage or a message.
  if (tag == PR_ATTACH_DATA_BIN) {
    auto* stream = new (std::nothrow) VNAttachStream(link);
    hr = stream ? stream->Init(item, openFlags) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(result));
    // After a successful query the caller's interface pointer holds its own reference, so this
    // drops only the creation reference; after a failed Init or query it lets go of the unused
    // wrapper. The two branches below work the same way.
    if (stream) stream->Release();
  } else if (attachment.GetAttachMethod() == kAttachMethodOle) {
    auto* storage = new (std::nothrow) VNAttachStorage(tag, link);
    hr = storage ? storage->Init(item) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = storage->QueryInterface(IID_IStorage, reinterpret_cast<void**>(result));
    if (storage) storage->Release();
  } else if (attachment.GetAttachMethod() == kAttachMethodEmbeddedMessage) {
    auto* message = new (std::nothrow) VNAttachMessage(tag, link);
    hr = message ? message->Init(item) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = message->QueryInterface(IID_IMessage, reinterpret_cast<void**>(result));
    if (message) message->Release();
  } else {
    hr = MAPI_E_NO_SUPPORT;
  }
  // Without a wrapper holding it, the link is deleted here and releases the attachment, so the
  // caller's own reference must keep the attachment valid for RecordError.
  link->Release();
  // An unsupported kind of data is a plain answer and is not recorded as an error; other failures
  // are, including those of the stream.
  if (FAILED(hr) && hr != MAPI_E_NO_SUPPORT) attachment.RecordError(hr, IDS_ATTACHMENT_OPEN_FAILED);
  return hr;
}

HRESULT UploadOleObjectAsPicture(VNMAPIAttachment& attachment, IItemObj* parent, BSTR* uploadName) {
  OleAttachmentSource source(attachment);
  // Calls the overload that takes an OlePictureSource, not this function again.
  return UploadOleObjectAsPicture(source, parent, uploadName);
}
