// The folder's messages as its contents tables reach them: a row's message opened from its
// directory entry (an open one reused), its columns read in row mode, and a new message made
// from a server item.
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/tables/contents_table_folder.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/row_message_entry.h"
#include "storekit/tables/message_row_keys.h"
#include "storekit/cache/store_cache_root.h"
#include "messages/message_object.h"
#include "messages/message_row_mode.h"
#include "messages/message_row_view.h"
#include "messages/message_item_data.h"
#include "server/message_descriptor.h"
#include "server/object_handles.h"
#include "store/open_object_list.h"
#include "server/item_prop_record_format.h"
#include "vnclient/item.h"

namespace {

// The message object behind a row's message interface (made now for a row that stands for
// its message by its entry); null for another object.
VNMAPIMessage* MessageOf(VNMapiMessageRow* row) {
  return dynamic_cast<VNMAPIMessage*>(MessageEntryRow::MessageBehind(row));
}

}  // namespace

HRESULT VNMAPIFolder::FindOpenChildMessage(const BYTE* entryId, VNMAPICommon** open) {
  *open = nullptr;
  OpenObjectList* list = store_ ? store_->GetOpenMessages() : nullptr;
  if (!list || list->GetCount() == 0) return S_FALSE;
  ULONG_PTR resume = 0;
  return SUCCEEDED(list->FindByEntryId(entryId, kEntryIdBytes, open, &resume)) && *open ? S_OK : S_FALSE;
}

HRESULT VNMAPIFolder::OpenChildMessage(MAPIEntry* entry, ULONG flags, IMAPIProp** message) {
  if (!entry || !message) return E_INVALIDARG;
  *message = nullptr;
  BYTE* entryId = nullptr;
  HRESULT hr = NewChildEntryId(entry->GetName(), &entryId);
  if (FAILED(hr)) return hr;
  // A message Outlook holds open is the row itself, so that both show the same state.
  VNMAPICommon* open = nullptr;
  if (FindOpenChildMessage(entryId, &open) == S_OK) {
    MAPIFreeBuffer(entryId);
    VNMAPIMessage* found = dynamic_cast<VNMAPIMessage*>(open);
    hr = found ? static_cast<IMessage*>(found)->QueryInterface(IID_IMessage, reinterpret_cast<void**>(message))
               : MAPI_E_NOT_FOUND;
    open->Release();
    return hr;
  }
  // In the memory cache mode the record is all the entry keeps of a loaded message (its
  // properties are stored nowhere): such a message takes only its identifier from the entry
  // and its identity from the record. A message with stored properties opens from them and
  // is brought up to its record.
  const bool withRecord = (flags & kOpenMessageFromEntryRecord) && entry->ItemRecordBytes();
  const bool recordOnly = withRecord && !entry->GetPropertyImage();
  static_assert(kOpenMessageFromEntryRecord == kOpenMessageIdentityOnly);
  // A row read's message lives for that read alone: an open by entry identifier meanwhile
  // makes its own.
  const ULONG unlisted = (flags & kOpenMessageForRowRead) ? kOpenMessageUnlisted : 0;
  VNMAPIMessage* made = nullptr;
  hr = CreateMessageObject(entryId, recordOnly ? kOpenMessageIdentityOnly | unlisted : kOpenMessageReadOnly, &made);
  MAPIFreeBuffer(entryId);
  if (FAILED(hr)) return hr;
  if (withRecord) {
    const HRESULT updated = made->UpdateFromEntryRecord(entry, (flags & kOpenMessageForRowRead) != 0);
    if (recordOnly) hr = updated;
  }
  if (FAILED(hr)) {
    static_cast<IMessage*>(made)->Release();
    return hr;
  }
  // The reference the message was made with is the caller's: a query for the interface it
  // was made as would only add a reference to drop at once (a row read makes one per row).
  *message = static_cast<IMessage*>(made);
  return S_OK;
}

bool VNMAPIFolder::ListsMessageByEntry(MAPIEntry* entry, ULONG flags) {
  // Only a message made from its record alone: one with stored properties is checked against
  // its cached object when made, and a gone object takes its entry out of the rows then.
  if (!entry || !(flags & kOpenMessageFromEntryRecord) || entry->GetPropertyImage()) return false;
  const BYTE* record = entry->ItemRecordBytes();
  const ULONG length = entry->GetRecord().itemRecordLength;
  if (!record || length < item_record::kHeaderSize) return false;
  const ULONG declared = item_record::ReadU32(record + item_record::kTotalSizeOffset);
  // A local message (no server object) may be hidden by the home-page rule, which needs the
  // message: such rows are made at once.
  return declared >= item_record::kHeaderSize && declared <= length &&
         item_record::ReadU32(record + item_record::kObjectIdOffset) != 0;
}

void VNMAPIFolder::MarkForReread(VNMapiMessageRow* message) {
  // A row whose message is not made yet reads its identity (and its keys) afresh when it is
  // made.
  if (MessageEntryRow* row = MessageEntryRow::Of(message); row && !row->HasMessage()) {
    row->ForgetKeys();
    return;
  }
  if (VNMAPIMessage* own = MessageOf(message)) own->MarkForReread();
}

HRESULT VNMAPIFolder::ReadMessageColumns(VNMapiMessageRow* message, IItemObj*, const SPropTagArray* columns,
                                         ULONG* count, LPSPropValue* values) {
  return GetMessagePropsInternal(message, columns, count, values);
}

HRESULT VNMAPIFolder::GetMessagePropsInternal(VNMapiMessageRow* message, const SPropTagArray* columns, ULONG* count,
                                              LPSPropValue* values) {
  if (!message || !count || !values) return E_INVALIDARG;
  FolderLockScope lock(this);
  MessageEntryRow* entryRow = MessageEntryRow::Of(message);
  if (entryRow && columns) {
    const HRESULT viewed = ReadRowWithoutMessage(*entryRow, *columns, count, values);
    if (viewed != kRowNeedsMessage) return viewed;
  }
  // A row standing for its message by its entry reads a message it does not keep.
  IMAPIProp* passing = nullptr;
  VNMapiMessageRow* read = entryRow ? entryRow->MessageForRead(&passing, true) : message;
  if (read == message) message->AddRef();
  HRESULT answer = S_OK;
  if (auto* own = dynamic_cast<VNMAPIMessage*>(read)) {
    // A row is read from the item record alone: no server loads are queued for it.
    MessageRowModeScope rowMode;
    answer = own->GetPropsInternal(columns, MAPI_UNICODE, count, values, TRUE);
  } else {
    answer = message->GetProps(const_cast<LPSPropTagArray>(columns), MAPI_UNICODE, count, values);
  }
  if (read) read->Release();
  if (passing) passing->Release();
  return answer;
}

bool VNMAPIFolder::ReadsRowsWithoutMessages() const { return GetKind() != kFolderKindSpecial; }

HRESULT VNMAPIFolder::ReadRowWithoutMessage(MessageEntryRow& row, const SPropTagArray& columns, ULONG* count,
                                            LPSPropValue* values) {
  ULONG openFlags = 0;
  MAPIEntry* entry = ReadsRowsWithoutMessages() && MessageRowView::AnswersColumns(columns)
                         ? row.EntryWithoutMessage(&openFlags)
                         : nullptr;
  // The view stands for a message made from the record alone, for a row read.
  if (!entry || !ListsMessageByEntry(entry, openFlags)) return kRowNeedsMessage;
  BYTE entryId[kEntryIdBytes];
  if (FAILED(WriteChildEntryId(entry->GetName(), entryId))) return kRowNeedsMessage;
  // A message Outlook holds open is the row itself: its state, not the record's, answers.
  VNMAPICommon* open = nullptr;
  const bool opened = FindOpenChildMessage(entryId, &open) == S_OK;
  if (open) open->Release();
  MessageRowView view(*this);
  if (opened || view.Bind(*entry, entryId) != S_OK) return kRowNeedsMessage;
  // The row's instance key is the one the view answers, as a message made for the read is
  // given it.
  if (FAILED(view.SetInstanceKey(row.InstanceKeyForRead(view.InstanceKey())))) return kRowNeedsMessage;
  MessageRowModeScope rowMode;
  return view.ReadColumns(columns, count, values);
}

HRESULT VNMAPIFolder::CreateMessageForItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache,
                                           IMAPIProp** message) {
  if (message) *message = nullptr;
  if (!item) return E_INVALIDARG;
  VNMAPIMessage* made = NewMessageObject();
  if (!made) return E_OUTOFMEMORY;
  HRESULT hr = made->LoadFromServerItem(item, directory, rowCache);
  if (SUCCEEDED(hr) && message)
    hr = static_cast<IMessage*>(made)->QueryInterface(IID_IMessage, reinterpret_cast<void**>(message));
  static_cast<IMessage*>(made)->Release();
  return hr;
}

void VNMAPIFolder::DeleteMessageTempFiles(VNMapiMessageRow* message) {
  if (VNMAPIMessage* own = MessageOf(message)) own->DeleteTempFiles();
}

void VNMAPIFolder::CopyMessageData(VNMapiMessageRow* from, VNMapiMessageRow* to) {
  VNMAPIMessage* source = MessageOf(from);
  VNMAPIMessage* target = MessageOf(to);
  if (source && target && source != target) source->Descriptor().CopyTo(target->Descriptor(), false);
}

HRESULT VNMAPIFolder::FetchItemColumns(IItemObj* item, const SPropTagArray*) {
  if (!item) return E_INVALIDARG;
  // The item fetches its whole property set: every column a row can show is among it.
  LONG status = 0;
  const HRESULT fetched = item->FetchProperties(&status);
  if (FAILED(fetched)) return fetched;
  return status == 0 ? S_OK : E_FAIL;
}

HRESULT VNMAPIFolder::RefreshMessageFromServer(VNMapiMessageRow* message, const SPropTagArray* columns,
                                               MAPIDirectory* heldDirectory, IItemObj** item) {
  if (item) *item = nullptr;
  VNMAPIMessage* own = MessageOf(message);
  if (!own || !item) return E_INVALIDARG;
  IItemObj* fresh = nullptr;
  HRESULT hr = own->NewServerItem(&fresh);
  if (SUCCEEDED(hr) && !fresh) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) hr = FetchItemColumns(fresh, columns);
  if (SUCCEEDED(hr)) {
    own->StoreItemRecord(fresh, heldDirectory, FALSE);
    hr = own->RefreshHeaderFromItem(fresh, heldDirectory);
  }
  if (FAILED(hr)) {
    if (fresh) fresh->Release();
    return hr;
  }
  *item = fresh;
  return S_OK;
}

HRESULT VNMAPIFolder::DeleteMessageObject(VNMapiMessageRow* message, MAPIDirectory* heldDirectory) {
  VNMAPIMessage* own = MessageOf(message);
  MAPICacheStore* cache = GetStore();
  if (!own) return E_INVALIDARG;
  if (!cache || !cache->GetCacheRoot()) return E_UNEXPECTED;
  MAPIDirectory* directory = heldDirectory;
  if (directory) directory->AddRef();
  else OpenChildDirectory(MAPI_MESSAGE, TRUE, &directory);  // writable: the entry leaves it
  own->ReleaseHeldCacheObject(TRUE);
  const HRESULT deleted = cache->GetCacheRoot()->DeleteObject(own->EntryIdBytes(), 1, directory);
  if (directory) {
    if (SUCCEEDED(deleted) && !heldDirectory) directory->Save(0);
    directory->Release();
  }
  return deleted;
}
