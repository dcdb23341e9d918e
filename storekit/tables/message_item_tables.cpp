// Attachment and recipient tables: one load from the message's directory, then the engine.
#include "storekit/tables/message_item_tables.h"

#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/table_notifications.h"
#include "support/interface_refs.h"

namespace {

// Answers of a load that found nothing to list (not failures).
constexpr HRESULT kNoDirectoryOpened = 1;
constexpr HRESULT kNoDirectory = 2;

}  // namespace

// The caller's open flags (MAPI_UNICODE) are no state of the table: kept in its flag word
// they would come back from GetStatus.
MAPITableOfMessage::MAPITableOfMessage(MAPITableMessage* message, ULONG)
    : MAPITable(message ? message->GetSupportForTables() : nullptr, 0), message_(message) {
  if (message_) message_->AddRef();
}

MAPITableOfMessage::~MAPITableOfMessage() {
  if (message_) message_->Release();
}

HRESULT MAPITableOfMessage::QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  *rows = nullptr;
  if (FAILED(LoadRows())) return E_FAIL;
  return MAPITable::QueryRowsImpl(rowCount, flags, rows);
}

HRESULT MAPITableOfMessage::GetRowCountImpl(ULONG flags, ULONG* count) {
  if (FAILED(LoadRows())) {
    *count = 0;
    return E_FAIL;
  }
  return MAPITable::GetRowCountImpl(flags, count);
}

HRESULT MAPITableOfMessage::FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  if (FAILED(LoadRows())) return E_FAIL;
  return MAPITable::FindRowImpl(restriction, origin, flags);
}

template <class Open, class OpenEntry>
HRESULT MAPITableOfMessage::LoadFromDirectory(Open open, OpenEntry openEntry) {
  if (Flags() & table_flags::kRowsLoaded) return S_OK;
  // Set first: a table whose directory cannot be opened stays empty afterwards. A reload
  // rebuilds the rows rather than adding the message's objects a second time.
  SetFlags(table_flags::kRowsLoaded, 0);
  ClearRows();
  Position().Reset();
  HeldRef<MAPIDirectory> directory;
  const HRESULT opened = open(directory.out());
  if (FAILED(opened) || !directory) {
    directory.reset();  // dropped before the rows are cleared
    ClearRows();
    if (FAILED(opened)) return opened == E_OUTOFMEMORY ? E_OUTOFMEMORY : kNoDirectoryOpened;
    return kNoDirectory;
  }
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (!entry) continue;
    IUnknown* linked = nullptr;
    if (SUCCEEDED(entry->GetLinkedServerObject(&linked)) && linked) {
      IMAPIProp* row = nullptr;
      if (SUCCEEDED(linked->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&row))) && row) {
        Rows().Add(row);
        row->Release();
      }
      linked->Release();
      continue;
    }
    IMAPIProp* row = nullptr;
    if (SUCCEEDED(openEntry(entry, &row)) && row) {  // entries that cannot be opened are passed over
      Rows().Add(row);
      row->Release();
    }
  }
  return S_OK;
}

MAPITableAttachmentTable::MAPITableAttachmentTable(MAPITableMessage* message, ULONG flags)
    : MAPITableOfMessage(message, flags) {
  SetNotificationKey(kAttachmentTableKeyPrefix, message ? message->GetObjectPath() : nullptr);
}

HRESULT MAPITableAttachmentTable::LoadRows() {
  MAPITableMessage* message = Message();
  return LoadFromDirectory(
      [message](MAPIDirectory** directory) { return message->OpenAttachmentDirectory(kOpenOrCreate, directory); },
      [message](MAPIEntry* entry, IMAPIProp** row) {
        IAttach* attachment = nullptr;
        const HRESULT opened = message->OpenAttachmentForEntry(entry, kOpenOrCreate, &attachment);
        *row = attachment;
        return opened;
      });
}

MAPITableRecipientTable::MAPITableRecipientTable(MAPITableMessage* message, ULONG flags)
    : MAPITableOfMessage(message, flags) {
  SetNotificationKey(kRecipientTableKeyPrefix, message ? message->GetObjectPath() : nullptr);
}

HRESULT MAPITableRecipientTable::LoadRows() {
  MAPITableMessage* message = Message();
  return LoadFromDirectory(
      [message](MAPIDirectory** directory) { return message->OpenRecipientDirectory(kOpenOrCreate, directory); },
      [message](MAPIEntry* entry, IMAPIProp** row) { return message->OpenRecipientForEntry(entry, kOpenOrCreate, row); });
}
