// The data of an attachment that lives in a message file rather than on the server: the
// attachment of the same number in the mail's native rendition, or in the item's own content
// message when the item is a stored mail file. A stored Internet mail's data is handed out as
// a copy in memory (its converted message goes with the loader that keeps it).
#include "messages/attachments/attachment_data_link.h"

#include "inbound/message_content_loader.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_item_data.h"
#include "messages/message_object.h"
#include "support/interface_refs.h"
#include "support/stream_text.h"

namespace {

constexpr LONG kMostFileRows = 256;

// The file's attachment number of this attachment: its own number when it kept the file's,
// else the number at its place in the file's attachment table.
HRESULT FileAttachNumber(VNMAPIAttachment& attachment, IMessage* file, ULONG* number) {
  if (attachment.KeepsNumber()) {
    *number = static_cast<ULONG>(attachment.GetAttachNumber());
    return S_OK;
  }
  const LONG position = attachment.GetAttachNumber() - 1;
  if (position < 0 || position >= kMostFileRows) return MAPI_E_NOT_FOUND;
  IMAPITable* table = nullptr;
  HRESULT hr = file->GetAttachmentTable(0, &table);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, column) = {1, {PR_ATTACH_NUM}};
  LPSRowSet rows = nullptr;
  hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&column), 0);
  if (SUCCEEDED(hr)) hr = table->QueryRows(kMostFileRows, 0, &rows);
  table->Release();
  if (SUCCEEDED(hr)) {
    hr = MAPI_E_NOT_FOUND;
    if (rows && static_cast<ULONG>(position) < rows->cRows && rows->aRow[position].cValues &&
        rows->aRow[position].lpProps[0].ulPropTag == PR_ATTACH_NUM) {
      *number = static_cast<ULONG>(rows->aRow[position].lpProps[0].Value.l);
      hr = S_OK;
    }
  }
  FreeProws(rows);
  return hr;
}

HRESULT OpenFromFileAttachment(VNMAPIAttachment& attachment, IMessage* file, bool internetMail, ULONG tag,
                               const IID* iid, ULONG interfaceOptions, ULONG flags, IUnknown** result) {
  ULONG number = 0;
  HRESULT hr = FileAttachNumber(attachment, file, &number);
  if (FAILED(hr)) return MAPI_E_NOT_FOUND;
  HeldRef<IAttach> source;
  if (FAILED(file->OpenAttach(number, nullptr, 0, source.out())) || !source) return MAPI_E_NOT_FOUND;
  const IID* wanted = iid ? iid : (PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ) ? &IID_IStorage : &IID_IStream);
  if (internetMail) {
    // The converted message goes with its loader: the data is copied into memory.
    if (!IsEqualIID(*wanted, IID_IStream)) return E_NOTIMPL;
    IStream* data = nullptr;
    hr = source->OpenProperty(tag, &IID_IStream, interfaceOptions, 0, reinterpret_cast<LPUNKNOWN*>(&data));
    if (SUCCEEDED(hr)) {
      IStream* copy = nullptr;
      hr = CopyStreamToMemory(kCopyFromSourceStart | kRewindCopy, data, &copy);
      data->Release();
      if (SUCCEEDED(hr)) *result = copy;
    }
  } else {
    hr = source->OpenProperty(tag, wanted, interfaceOptions, flags, result);
  }
  return hr;
}

}  // namespace

HRESULT OpenMessageFileAttachmentData(VNMAPIAttachment& attachment, ULONG tag, const IID* iid, ULONG interfaceOptions,
                                      ULONG flags, IUnknown** result) {
  VNMAPIMessage* message = attachment.Message();
  if (!message || !result) return kAttachmentDataNotHandled;
  const ULONG state = message->GetStateFlags();
  MessageContentLoader& loader = message->ItemData().Loader();
  IMessage* file = nullptr;
  HRESULT opened = S_OK;
  if (loader.HasNativeRendition()) {
    opened = loader.OpenNativeMessage(&file);
  } else if (state & kMsgServerDocument) {
    if (!attachment.HasOwnServerObject() && !(state & kMsgStoredMailFile)) return kAttachmentDataNotHandled;
    loader.SetStoredMailFile(true, (state & kMsgInternetMail) != 0);
    opened = loader.OpenContentMessage(&file);
  } else {
    return kAttachmentDataNotHandled;
  }
  if (FAILED(opened) || !file) return MAPI_E_NOT_FOUND;
  const bool internetMail = !loader.HasNativeRendition() && (state & kMsgInternetMail);
  const HRESULT hr = OpenFromFileAttachment(attachment, file, internetMail, tag, iid, interfaceOptions, flags, result);
  file->Release();
  return hr;
}
