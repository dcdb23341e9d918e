// Table notifications: the key every table object over one folder or message shares, Advise
// and Unadvise through the store's support object, and the announcements of rows added,
// deleted and modified and of a reload.
#include "storekit/tables/table_notifications.h"

#include <cstring>

#include "storekit/provider_object.h"
#include "storekit/tables/table_engine.h"

// Each row announcement takes the same path: finish a pending sort, locate or insert the row, fill
// a zeroed notification with the row's key and, except for deletions, its freshly read columns,
// then hand it to the support object under the table's key. SetNotificationKey must have succeeded
// first; without a key or support object, sending and subscribing answer MAPI_E_NO_SUPPORT. Keys
// inside a notification are borrowed from row objects, so those objects must outlive the send,
// while column arrays belong to the announcing method, which frees them afterwards.
NOTIFICATION MakeTableNotification(ULONG tableEvent) {
  NOTIFICATION notification{};
  notification.ulEventType = fnevTableModified;
  notification.info.tab.ulTableEvent = tableEvent;
  // PR_NULL is not zero, so the zeroed structure alone would not mark these keys as absent. Events
  // that leave them alone, such as a reload, go out with both marked that way.
  notification.info.tab.propIndex.ulPropTag = PR_NULL;
  notification.info.tab.propPrior.ulPropTag = PR_NULL;
  return notification;
}

SPropValue InstanceKeyValue(const SBinary& key) {
  SPropValue value{};
  // An empty key becomes a PR_NULL value, so a row without a readable key never yields a
  // PR_INSTANCE_KEY that points at nothing.
  if (key.cb == 0 || !key.lpb) {
    value.ulPropTag = PR_NULL;
    return value;
  }
  value.ulPropTag = PR_INSTANCE_KEY;
  // Only the size and pointer are copied; the bytes stay with the owner of the key.
  value.Value.bin = key;
  return value;
}

void StampInstanceKey(SRow& row, const SBinary& key) {
  if (!row.lpProps || !key.lpb) return;
  for (ULONG i = 0; i < row.cValues; ++i) {
    SPropValue& value = row.lpProps[i];
    // The bytes are overwritten in place, so only a column of exactly the key's size qualifies; a
    // key of another length is left as it was read.
    if (value.ulPropTag == PR_INSTANCE_KEY && value.Value.bin.cb == key.cb && value.Value.bin.lpb)
      std::memcpy(value.Value.bin.lpb, key.lpb, key.cb);
  }
}

namespace {

// The row's instance key (owned by the row object), or an empty binary.
SBinary RowKey(MAPITable& table, IMAPIProp* row) {
  SPropValue value{};
  if (!row || table.GetRowInstanceKey(row, &value) != S_OK) return SBinary{};
  return value.Value.bin;
}

}  // namespace

HRESULT MAPITable::SetNotificationKey(const char* prefix, const char* objectPath) {
  // The old key goes before the new one is allocated, and the pointer is cleared at once. A failed
  // allocation therefore leaves the table without a key rather than with a freed one.
  if (notificationKey_) freeBuffer_(notificationKey_);
  notificationKey_ = nullptr;
  const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
  const size_t pathLength = objectPath ? std::strlen(objectPath) : 0;
  // The count includes the terminating zero: a prefix of 3 characters and a path of 10 give 14
  // bytes. A null prefix or path counts as empty.
  const ULONG textBytes = static_cast<ULONG>(prefixLength + pathLength + 1);
  void* block = nullptr;
  const HRESULT allocated = allocateBuffer_(static_cast<ULONG>(CbNewNOTIFKEY(textBytes)), &block);
  if (FAILED(allocated) || !block) return FAILED(allocated) ? allocated : E_OUTOFMEMORY;
  auto* key = static_cast<NOTIFKEY*>(block);
  key->cb = textBytes;
  if (prefixLength) std::memcpy(key->ab, prefix, prefixLength);
  if (pathLength) std::memcpy(key->ab + prefixLength, objectPath, pathLength);
  key->ab[prefixLength + pathLength] = 0;
  notificationKey_ = key;
  return S_OK;
}

HRESULT MAPITable::AdviseImpl(ULONG eventMask, LPMAPIADVISESINK sink, ULONG* connection) {
  if (!notificationKey_ || !support_) return MAPI_E_NO_SUPPORT;
  return support_->Subscribe(notificationKey_, eventMask, 0, sink, connection);
}

HRESULT MAPITable::UnadviseImpl(ULONG connection) {
  if (!support_) return MAPI_E_NO_SUPPORT;
  return support_->Unsubscribe(connection);
}

HRESULT MAPITable::SendNotifications(ULONG count, NOTIFICATION* notifications) {
  if (!notificationKey_ || !support_) return MAPI_E_NO_SUPPORT;
  ULONG flags = 0;
  return support_->Notify(notificationKey_, count, notifications, &flags);
}

HRESULT MAPITable::NotifyReload(ULONG reloadFlag) {
  // Cleared before the event goes out, so a client that answers the reload by querying does not
  // find the old rows still marked as loaded.
  if (reloadFlag) flags_ &= ~table_flags::kRowsLoaded;
  NOTIFICATION notification = MakeTableNotification(TABLE_RELOAD);
  return SendNotifications(1, &notification);
}

HRESULT MAPITable::ReadRowColumns(IMAPIProp* row, IItemObj* serverItem, int cacheIndex, SRow* columns) {
  // Set before the read so that callers can free lpProps on every path, including a read that
  // failed without storing anything.
  columns->cValues = 0;
  columns->lpProps = nullptr;
  const HRESULT read = GetRowColumns(row, serverItem, &columns->cValues, &columns->lpProps, cacheIndex);
  // This warning means some columns came back as error entries, and the instance key may be one of
  // them. It is a success code, so callers testing with FAILED still send the row.
  if (read == MAPI_W_ERRORS_RETURNED) FillMissingInstanceKey(row, columns->cValues, columns->lpProps);
  return read;
}

HRESULT MAPITable::NotifyRowAdded(int index, IMAPIProp* row, IItemObj* serverItem) {
  // Indexes and neighbours are meaningful only in the final order, so the sort is completed before
  // the index is applied.
  FinishPendingSort();
  if (!row) return E_INVALIDARG;
  const int countBefore = rows_.GetCount();
  const HRESULT inserted = rows_.InsertAt(row, index);
  if (FAILED(inserted)) return inserted;
  // The place where the row landed, needed to find its predecessor. With 5 rows before the insert,
  // index -1 or 9 gives position 5 and prior row 4; index 2 gives position 2 and prior row 1;
  // index 0 has no prior row.
  const int position = (index < 0 || index >= countBefore) ? countBefore : index;
  RowsChanged(index);
  // From here on a failure concerns the announcement alone: the row is already in the table and
  // stays there.
  if (!columns_) return E_UNEXPECTED;

  NOTIFICATION notification = MakeTableNotification(TABLE_ROW_ADDED);
  TABLE_NOTIFICATION& table = notification.info.tab;
  table.propIndex = InstanceKeyValue(RowKey(*this, row));
  if (position > 0) table.propPrior = InstanceKeyValue(RowKey(*this, rows_.GetAt(position - 1)));
  BeforeRowRead(row, 0, 1);
  const HRESULT read = ReadRowColumns(row, serverItem, rows_.GetCount() - 1, &table.row);
  AfterRowRead(row, 0, 1);
  if (FAILED(read)) {
    freeBuffer_(table.row.lpProps);
    return read;
  }
  const HRESULT sent = SendNotifications(1, &notification);
  freeBuffer_(table.row.lpProps);
  return sent;
}

HRESULT MAPITable::NotifyRowDeleted(IMAPIProp* object, ULONG) {
  FinishPendingSort();
  if (!object) return E_INVALIDARG;
  for (int i = 0; i < rows_.GetCount(); ++i) {
    IMAPIProp* row = rows_.GetAt(i);
    // Both 1 (another object) and -1 (not a provider object) skip the row; only 0 is a match.
    if (!row || IsSameRowObject(row, object) != 0) continue;
    // Keeps the row alive across its removal from the list, until RemoveRowAt has taken it over as
    // retired.
    row->AddRef();
    NOTIFICATION notification = MakeTableNotification(TABLE_ROW_DELETED);
    // The key's bytes belong to the row, which stays among the retired rows.
    notification.info.tab.propIndex = InstanceKeyValue(RowKey(*this, row));
    RemoveRowAt(i, row);
    row->Release();
    return SendNotifications(1, &notification);
  }
  return S_OK;
}

int MAPITable::IsSameRowObject(IUnknown* a, IUnknown* b) {
  // GetProviderObject hands out a reference, so each successful call is paired with a Release
  // below. The second lookup is skipped when the first fails.
  VNMAPICommon* first = GetProviderObject(a);
  VNMAPICommon* second = first ? GetProviderObject(b) : nullptr;
  int answer = -1;
  if (first && second) answer = first->CompareObjectPath(second) == 0 ? 0 : 1;
  if (second) second->Release();
  if (first) first->Release();
  return answer;
}

int MAPITable::CompareRowObjects(IUnknown* a, IUnknown* b) {
  VNMAPICommon* first = GetProviderObject(a);
  VNMAPICommon* second = first ? GetProviderObject(b) : nullptr;
  // This -1 can also be a genuine ordering result, so only 0 can be relied on as an answer about
  // two provider objects.
  int answer = -1;
  if (first && second) answer = first->CompareInstanceKeys(second);
  if (second) second->Release();
  if (first) first->Release();
  return answer;
}

int MAPITable::FindRowOf(IMAPIProp* object, SPropValue* key, IMAPIProp** rowOut) {
  if (rowOut) *rowOut = nullptr;
  VNMAPICommon* provider = GetProviderObject(object);
  if (!provider) return -1;
  provider->Release();
  for (int i = 0; i < rows_.GetCount(); ++i) {
    IMAPIProp* row = rows_.GetAt(i);
    // An identical pointer matches without comparing paths; otherwise the paths must be equal,
    // which finds the row even when the caller holds a different object for the same item.
    if (!row || (row != object && IsSameRowObject(row, object) != 0)) continue;
    // The key's bytes belong to the row, so a caller that keeps using the key should also take the
    // row reference.
    if (key) *key = InstanceKeyValue(RowKey(*this, row));
    if (rowOut) {
      row->AddRef();
      *rowOut = row;
    }
    return i;
  }
  return -1;
}

int MAPITable::FindPreviousRow(IMAPIProp* row, IMAPIProp** previous) {
  if (previous) *previous = nullptr;
  for (int i = 0; i < rows_.GetCount(); ++i) {
    IMAPIProp* candidate = rows_.GetAt(i);
    if (!candidate || CompareRowObjects(candidate, row) != 0) continue;
    // The first row has no predecessor, so it gives the same -1 as a row that is not listed. A
    // match at index 3 returns 2.
    if (i == 0) return -1;
    IMAPIProp* before = rows_.GetAt(i - 1);
    if (previous && before) {
      before->AddRef();
      *previous = before;
    }
    return i - 1;
  }
  return -1;
}

HRESULT MAPITable::NotifyRowModified(IMAPIProp* object, IItemObj* serverItem) {
  FinishPendingSort();
  if (!object) return E_INVALIDARG;
  if (!columns_) return E_UNEXPECTED;
  NOTIFICATION notification = MakeTableNotification(TABLE_ROW_MODIFIED);
  TABLE_NOTIFICATION& table = notification.info.tab;
  IMAPIProp* row = nullptr;
  // The reference taken here is held until after the send, because propIndex points into the row's
  // own key.
  if (FindRowOf(object, &table.propIndex, &row) < 0 || !row) return MAPI_E_NOT_FOUND;
  const int previous = FindPreviousRow(row, nullptr);
  if (previous >= 0) table.propPrior = InstanceKeyValue(RowKey(*this, rows_.GetAt(previous)));
  BeforeRowNotify(row, object);
  const HRESULT read = ReadRowColumns(row, serverItem, -1, &table.row);
  AfterRowNotify(row);
  HRESULT answer = read;
  if (SUCCEEDED(read)) {
    // Makes the key among the columns agree byte for byte with propIndex, so the client can tie
    // the new values to the row it already shows.
    StampInstanceKey(table.row, table.propIndex.Value.bin);
    answer = SendNotifications(1, &notification);
  }
  freeBuffer_(table.row.lpProps);
  row->Release();
  return answer;
}

HRESULT MAPITable::NotifyServerObjectModified(IUnknown*, IMAPIProp* message) {
  FinishPendingSort();
  if (!columns_) return E_UNEXPECTED;
  if (!message) return E_INVALIDARG;
  VNMAPICommon* object = GetProviderObject(message);
  if (!object) return E_INVALIDARG;
  NOTIFICATION notification = MakeTableNotification(TABLE_ROW_MODIFIED);
  TABLE_NOTIFICATION& table = notification.info.tab;
  bool hasRow = false;
  for (int i = 0; i < rows_.GetCount(); ++i) {
    IMAPIProp* row = rows_.GetAt(i);
    // Used only as a test that the row is a message; the reference is dropped at once and the
    // comparison goes through the provider object.
    VNMapiMessageRow* rowMessage = row ? GetRowMessageObject(row) : nullptr;
    if (!rowMessage) continue;
    rowMessage->Release();
    VNMAPICommon* rowObject = GetProviderObject(row);
    const bool same = rowObject && rowObject->CompareObjectPath(object) == 0;
    if (rowObject) rowObject->Release();
    if (!same) continue;
    hasRow = true;
    if (i > 0) table.propPrior = InstanceKeyValue(RowKey(*this, rows_.GetAt(i - 1)));
  }
  object->Release();
  // An object without a row here is not Outlook's to hear about: announcing it as modified
  // would name a row the view does not have.
  if (!hasRow) return S_OK;
  // Key and columns are taken from the refreshed message passed in, not from the listed row
  // object, which served only to prove membership and supply the prior key.
  table.propIndex = InstanceKeyValue(RowKey(*this, message));
  BeforeRowRead(message, 0, 1);
  const HRESULT read = ReadRowColumns(message, nullptr, -1, &table.row);
  AfterRowRead(message, 0, 1);
  HRESULT answer = read;
  if (SUCCEEDED(read)) answer = SendNotifications(1, &notification);
  freeBuffer_(table.row.lpProps);
  return answer;
}
