/*
 * Loads an attachment's content file into a memory block and builds a storage or a message on that
 * block, which then serves as the inner object of the view. Init must succeed before a view is
 * used, because the constructors set no inner object. The storage relies on its read-only open
 * mode, while the message view turns changes away in its own overrides and passes the remaining
 * calls to its base class.
 */
#include "messages/attachments/attachment_data_views.h"

#include "storekit/cache/cache_store.h"
#include "storekit/cache/standalone_messages.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/cache/stream_on_file.h"
#include "platform/win32/kernel/global_memory.h"

namespace {

// The whole content file, fetched, in a new movable block for the caller; E_FAIL for any
// failure on the way.
HRESULT ReadContentIntoMemory(VNAttachStreamOnFile& wrapper, HGLOBAL* memory) {
  *memory = nullptr;
  CStreamOnFile* file = nullptr;
  if (FAILED(wrapper.OpenLocalFile(&file))) return E_FAIL;
  const HRESULT read = file->GetContentAsGlobal(memory);
  // The block outlives the file object, which is needed only for the copy.
  file->Release();
  if (SUCCEEDED(read)) return S_OK;
  // A block left by a failed read is freed here, so the caller owns memory only on S_OK.
  if (*memory) GlobalFree(*memory);
  *memory = nullptr;
  return E_FAIL;
}

// Flags that ask an IMessage for a change.
constexpr ULONG kChangingOpenFlags = MAPI_MODIFY | MAPI_CREATE;

}  // namespace

// ---- VNAttachStorage ---------------------------------------------------------------------

VNAttachStorage::VNAttachStorage(ULONG dataTag, AttachmentDataOwner* attachment)
    : VNAttachStreamOnFile(attachment), MAPIPropValueStorage(dataTag, 0, attachment->GetDataStore()) {}

HRESULT VNAttachStorage::Init(IItemObj* item) {
  // The item must be held before the read, since OpenLocalFile answers E_UNEXPECTED without one.
  HoldItem(item);
  // With no MAPI_MODIFY bit IsWritable is false, so the content is fetched without write mode and
  // the file is opened without STREAM_ON_FILE_WRITE.
  flags_ = 0;
  HGLOBAL memory = nullptr;
  HRESULT result = ReadContentIntoMemory(*this, &memory);
  if (FAILED(result)) return result;
  IStorage* storage = nullptr;
  // Mode 0: transacted, shared, read-only. The block belongs to the storage from here on.
  result = OpenStorageOnMemory(nullptr, memory, 0, &storage);
  if (FAILED(result)) return result;
  SetInnerStorage(storage);
  // This drops only the local reference; the view has to keep its own.
  storage->Release();
  return S_OK;
}

// ---- VNAttachMessage ---------------------------------------------------------------------

VNAttachMessage::VNAttachMessage(ULONG dataTag, AttachmentDataOwner* attachment)
    : VNAttachStreamOnFile(attachment), MAPIPropValueMessage(dataTag, 0, attachment->GetDataStore()) {}

HRESULT VNAttachMessage::Init(IItemObj* item) {
  HoldItem(item);
  flags_ = 0;
  // The session is checked before the read, so that without one nothing is fetched and no block is
  // left to free.
  MAPIMsgSession* session = store_ ? store_->GetMsgSession() : nullptr;
  if (!session) return E_UNEXPECTED;
  HGLOBAL memory = nullptr;
  HRESULT result = ReadContentIntoMemory(*this, &memory);
  if (FAILED(result)) return result;
  IMessage* message = nullptr;
  result = session->OpenMessageOnMemory(memory, &message, 0);
  if (FAILED(result)) return result;
  SetInnerMessage(message);
  message->Release();
  return S_OK;
}

// The problem array is set to null because a caller may pass it to MAPIFreeBuffer whatever the
// result.
HRESULT VNAttachMessage::SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  return MAPI_E_NO_ACCESS;
}

HRESULT VNAttachMessage::DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  return MAPI_E_NO_ACCESS;
}

// Either bit is enough to refuse: MAPI_MODIFY alone fails here, while flags of 0 go on to the base
// class.
HRESULT VNAttachMessage::OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags, LPUNKNOWN* result) {
  if (flags & kChangingOpenFlags) return MAPI_E_NO_ACCESS;
  return MAPIPropValueMessage::OpenProperty(tag, iid, interfaceOptions, flags, result);
}

// Copying out only reads this message, so it is allowed; MAPI_MOVE would also delete the source
// properties.
HRESULT VNAttachMessage::CopyTo(ULONG excludedIidCount, LPCIID excludedIids, LPSPropTagArray excludedTags,
                                ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination,
                                ULONG flags, LPSPropProblemArray* problems) {
  if (flags & MAPI_MOVE) return MAPI_E_NO_ACCESS;
  return MAPIPropValueMessage::CopyTo(excludedIidCount, excludedIids, excludedTags, uiParam, progress, iid,
                                      destination, flags, problems);
}

HRESULT VNAttachMessage::CopyProps(LPSPropTagArray tags, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid,
                                   LPVOID destination, ULONG flags, LPSPropProblemArray* problems) {
  if (flags & MAPI_MOVE) return MAPI_E_NO_ACCESS;
  return MAPIPropValueMessage::CopyProps(tags, uiParam, progress, iid, destination, flags, problems);
}

// Looking up existing names is a read, whereas MAPI_CREATE could add new name mappings.
HRESULT VNAttachMessage::GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (flags & MAPI_CREATE) return MAPI_E_NO_ACCESS;
  return MAPIPropValueMessage::GetIDsFromNames(count, names, flags, tags);
}

// Attachments can be opened for reading only, otherwise a change could be made through the
// attachment instead of the message.
HRESULT VNAttachMessage::OpenAttach(ULONG number, LPCIID iid, ULONG flags, LPATTACH* attach) {
  if (flags & MAPI_MODIFY) return MAPI_E_NO_ACCESS;
  return MAPIPropValueMessage::OpenAttach(number, iid, flags, attach);
}

// The attachment pointer is cleared for the caller, but the number is left untouched.
HRESULT VNAttachMessage::CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH* attach) {
  if (attach) *attach = nullptr;
  return MAPI_E_NO_ACCESS;
}

// This and the three methods below refuse whatever the arguments, without reaching the base class;
// even the read flag counts as a change.
HRESULT VNAttachMessage::DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) { return MAPI_E_NO_ACCESS; }
HRESULT VNAttachMessage::ModifyRecipients(ULONG, LPADRLIST) { return MAPI_E_NO_ACCESS; }
HRESULT VNAttachMessage::SubmitMessage(ULONG) { return MAPI_E_NO_ACCESS; }
HRESULT VNAttachMessage::SetReadFlag(ULONG) { return MAPI_E_NO_ACCESS; }
