// The message-status calls of IMAPIFolder on single messages, and SetReadFlags: local
// folders only; server folders keep read state on the server.
#include "folders/edit/folder_edit_support.h"
#include "folders/folder_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/message_object.h"
#include "store/store_entry_ids.h"

namespace {

// A single message's identifier, as the message-status calls take it: 152 or 64 bytes.
bool IsMessageEntry(ULONG cb, LPENTRYID entryId, ProviderEntryId* entry) {
  // The length is checked before the bytes are taken over, so an identifier of another size is
  // never read.
  if (!entryId || (cb != kEntryIdBytes && cb != kOldEntryIdBytes)) return false;
  entry->Set(cb, reinterpret_cast<const BYTE*>(entryId));
  return IsProviderChildEntry(*entry, kPathMessage);
}

}  // namespace

// Marks the listed messages, or each message of the folder when there is no list. A message that
// fails does not stop those after it, but a list entry that is not a message ends the call, and
// the messages before it stay marked.
HRESULT VNMAPIFolder::SetReadFlagsBody(LPENTRYLIST list, ULONG flags) {
  // Server folders keep the read state on the server: a read flag cannot be suppressed here.
  if (GetKind() > kFolderKindIpmSubtree) return RecordError(MAPI_E_NO_SUPPRESS, IDS_PROPS_NOT_MODIFIABLE);
  HRESULT result = S_OK;
  auto mark = [&](const BYTE* entryId) {
    // The message is open only for its own call, so a long list does not pile up open objects.
    VNMAPIMessage* message = nullptr;
    result = OpenMessageOfEntry(entryId, &message);
    if (SUCCEEDED(result)) {
      result = message->SetReadFlag(flags);
      static_cast<IMessage*>(message)->Release();
    }
  };
  if (list) {
    for (ULONG i = 0; i < list->cValues; ++i) {
      ProviderEntryId entry;
      entry.Set(list->lpbin[i].cb, list->lpbin[i].lpb);
      if (!IsProviderChildEntry(entry, kPathMessage)) return MAPI_E_NOT_FOUND;
      mark(entry.copy);
    }
    return result;
  }
  MAPIDirectory* directory = nullptr;
  if (FAILED(OpenChildDirectory(MAPI_MESSAGE, TRUE, &directory)) || !directory) return result;
  // The names are copied and the directory is released before the first message is opened, so the
  // marking does not depend on the directory's entries staying as they are. Empty slots come back
  // as null and are passed over.
  std::vector<std::string> names;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i)
    if (MAPIEntry* entry = entries.GetAt(i)) names.emplace_back(entry->GetName());
  directory->Release();
  for (const std::string& name : names) {
    BYTE* entryId = nullptr;
    // A name that gives no identifier is skipped and leaves the result as it was.
    if (FAILED(NewChildEntryId(name.c_str(), &entryId))) continue;
    mark(entryId);
    MAPIFreeBuffer(entryId);
  }
  return result;
}

// The status is 0 on each failure after the pointer check, and also with S_OK for a message that
// has no PR_MSG_STATUS.
HRESULT VNMAPIFolder::GetMessageStatusBody(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG* status) {
  if (!status) return E_POINTER;
  *status = 0;
  ProviderEntryId entry;
  if (!IsMessageEntry(cbEntryID, lpEntryID, &entry)) return MAPI_E_NOT_FOUND;
  VNMAPIMessage* message = nullptr;
  HRESULT hr = OpenMessageOfEntry(entry.copy, &message);
  if (FAILED(hr)) return hr;
  LPSPropValue value = nullptr;
  if (SUCCEEDED(HrGetOneProp(static_cast<IMessage*>(message), PR_MSG_STATUS, &value))) {
    *status = value->Value.ul;
    MAPIFreeBuffer(value);
  }
  static_cast<IMessage*>(message)->Release();
  return S_OK;
}

HRESULT VNMAPIFolder::SetMessageStatusBody(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG newStatus, ULONG mask,
                                           ULONG* oldStatus) {
  ULONG old = 0;
  // This call also checks the identifier, which is why the result of IsMessageEntry below is not
  // looked at: there it only fills entry.
  HRESULT hr = GetMessageStatusBody(cbEntryID, lpEntryID, &old);
  if (FAILED(hr)) return hr;
  // The old status is handed out before the write, so the caller has it even if the write fails.
  if (oldStatus) *oldStatus = old;
  ProviderEntryId entry;
  IsMessageEntry(cbEntryID, lpEntryID, &entry);
  VNMAPIMessage* message = nullptr;
  if (FAILED(hr = OpenMessageOfEntry(entry.copy, &message))) return hr;
  // Only the masked bits take the new value; the others keep the old one.
  SPropValue value{};
  value.ulPropTag = PR_MSG_STATUS;
  // An old status of 0x5 with a new one of 0x2 and a mask of 0x3 gives 0x4 | 0x2, which is 0x6.
  value.Value.ul = (old & ~mask) | (newStatus & mask);
  IMessage* face = static_cast<IMessage*>(message);
  hr = HrSetOneProp(face, &value);
  // The property reaches the stored message only with this save.
  if (SUCCEEDED(hr)) hr = face->SaveChanges(KEEP_OPEN_READWRITE);
  face->Release();
  return hr;
}
