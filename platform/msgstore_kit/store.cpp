/*
 * Serves one logon on a store: it turns entry identifiers into folder, message or store objects,
 * answers the store's properties and routes notifications. An identifier carries the store's UID,
 * a kind and a number; OpenEntry parses it, and the number finds the record in the contents.
 * Subscriptions and notices meet in the support object, because Advise and Notify build their keys
 * alike from the bytes of an entry identifier. The support reference and the message session last
 * from constructor to destructor.
 */
#include "msgstore_kit/store.h"

#include <cstring>
#include <vector>

#include "msgstore_kit/folder.h"
#include "msgstore_kit/message_storage.h"
#include "msgstore_kit/release_notices.h"

namespace msgstorekit {

Store::Store(LPMAPISUP support, std::shared_ptr<StoreContents> contents, std::u16string name, const StoreRules& rules)
    : support_(support), contents_(std::move(contents)), name_(std::move(name)), rules_(rules) {
  support_->AddRef();
  OpenMessageSession(&messageSession_);
}

Store::~Store() {
  // The session is closed while the support object is still held.
  if (messageSession_ != nullptr) CloseIMsgSession(messageSession_);
  support_->Release();
}

ULONG Store::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT Store::QueryInterface(REFIID riid, void** object) {
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIProp) && !IsEqualIID(riid, IID_IMsgStore))
    return E_NOINTERFACE;
  *object = static_cast<IMsgStore*>(this);
  AddRef();
  return S_OK;
}

HRESULT Store::GetLastError(HRESULT, ULONG, LPMAPIERROR* error) {
  *error = nullptr;
  return S_OK;
}

HRESULT Store::GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) {
  PropList props;
  props.Binary(PR_IPM_SUBTREE_ENTRYID, MakeEntryId(Uid(), kKindFolder, kSubtreeNumber));
  // Its place matters: a later value replaces an earlier one with the same tag, so a derived store
  // can override the subtree above but not the values below.
  AddProps(props);
  const Bytes storeId = MakeEntryId(Uid(), kKindStore, 0);
  ULONG cbWrapped = 0;
  LPENTRYID wrapped = nullptr;
  support_->WrapStoreEntryID(static_cast<ULONG>(storeId.size()),
                             reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(storeId.data())), &cbWrapped, &wrapped);
  if (wrapped != nullptr) {
    SPropValue entryId{};
    entryId.ulPropTag = PR_ENTRYID;
    entryId.Value.bin = SBinary{cbWrapped, reinterpret_cast<LPBYTE>(wrapped)};
    props.Add(entryId);
  }
  props.Text(PR_DISPLAY_NAME_W, name_);
  props.Long(PR_STORE_SUPPORT_MASK, static_cast<LONG>(rules_.supportMask));
  props.Binary(PR_MDB_PROVIDER, Bytes(rules_.mdbProvider.ab, rules_.mdbProvider.ab + sizeof rules_.mdbProvider.ab));
  const HRESULT hr = AnswerProps(tags, props.Values(), count, values);
  // The PR_ENTRYID value was built around a pointer to this buffer, so it is freed only after
  // AnswerProps has made the answer.
  MAPIFreeBuffer(wrapped);
  return hr;
}

HRESULT Store::Advise(ULONG cb, LPENTRYID id, ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) {
  if (id == nullptr || cb == 0) return MAPI_E_INVALID_ENTRYID;
  // A NOTIFKEY is a ULONG count followed by the bytes, so a 24-byte identifier takes a 28-byte
  // key.
  std::vector<BYTE> key(CbNewNOTIFKEY(cb));
  auto* notifKey = reinterpret_cast<LPNOTIFKEY>(key.data());
  notifKey->cb = cb;
  std::memcpy(notifKey->ab, id, cb);
  return support_->Subscribe(notifKey, mask, 0, sink, connection);
}

void Store::Notify(ULONG eventType, ULONG kind, ULONG number) {
  Bytes id = MakeEntryId(Uid(), kind, number);
  std::vector<BYTE> key(CbNewNOTIFKEY(static_cast<ULONG>(id.size())));
  auto* notifKey = reinterpret_cast<LPNOTIFKEY>(key.data());
  notifKey->cb = static_cast<ULONG>(id.size());
  std::memcpy(notifKey->ab, id.data(), id.size());
  NOTIFICATION notification{};
  notification.ulEventType = eventType;
  notification.info.obj.cbEntryID = static_cast<ULONG>(id.size());
  // This points into the local id, which therefore has to live until support_->Notify returns.
  notification.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(id.data());
  notification.info.obj.ulObjType = kind == kKindFolder ? MAPI_FOLDER : MAPI_MESSAGE;
  ULONG flags = 0;
  support_->Notify(notifKey, 1, &notification, &flags);
}

// The sizes are compared first, so memcmp does not read past the shorter identifier. A null on
// either side gives 0, even when both are null.
HRESULT Store::CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG, ULONG* result) {
  *result = cb1 == cb2 && id1 != nullptr && id2 != nullptr && std::memcmp(id1, id2, cb1) == 0;
  return S_OK;
}

HRESULT Store::OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type, LPUNKNOWN* object) {
  *type = 0;
  *object = nullptr;
  MAPIUID uid;
  ULONG kind = kKindFolder;
  ULONG number = kRootNumber;
  // The UID is compared only once parsing has filled it. An identifier of another store is refused
  // here, since its number could also exist in this one.
  if (id != nullptr && (!ParseEntryId(cb, id, &uid, &kind, &number) || !IsEqualMAPIUID(&uid, &Uid())))
    return MAPI_E_INVALID_ENTRYID;
  if (kind == kKindStore) {
    *type = MAPI_STORE;
    AddRef();
    *object = static_cast<IMsgStore*>(this);
    return S_OK;
  }
  if (kind == kKindFolder) {
    LPMAPIFOLDER folder = nullptr;
    const HRESULT hr = OpenFolder(this, number, &folder);
    if (FAILED(hr)) return hr;
    *type = MAPI_FOLDER;
    *object = folder;
    return S_OK;
  }
  // A kind that is neither store nor folder is taken as a message, and its number decides:
  // OpenMessage gives MAPI_E_NOT_FOUND when there is no such message.
  LPMESSAGE message = nullptr;
  const HRESULT hr = OpenMessage(number, &message);
  if (FAILED(hr)) return hr;
  *type = MAPI_MESSAGE;
  *object = message;
  return S_OK;
}

HRESULT Store::OpenMessage(ULONG number, LPMESSAGE* message) {
  IStorage* storage = nullptr;
  {
    std::lock_guard<std::mutex> guard(contents_->Lock());
    MessageRecord* record = contents_->Message(number);
    if (record == nullptr) return MAPI_E_NOT_FOUND;
    storage = record->storage;
  }
  if (rules_.listNewMessages) return OpenMessageOnStorage(messageSession_, support_, storage, nullptr, 0, message);
  // Listed once saved: its release tells whether it was.
  const ULONG token = NewReleaseToken(contents_, number);
  const HRESULT hr = OpenMessageOnStorage(messageSession_, support_, storage, MessageReleased, token, message);
  // With no message opened there is no release to use up the token, and its entry would stay in
  // the table.
  if (FAILED(hr)) DropReleaseToken(token);
  return hr;
}

HRESULT Store::StoreLogoff(ULONG* flags) {
  // The transports get a copy, so whatever they write there, the caller's flags end as
  // LOGOFF_COMPLETE.
  ULONG transports = *flags;
  support_->StoreLogoffTransports(&transports);
  *flags = LOGOFF_COMPLETE;
  return S_OK;
}

}  // namespace msgstorekit
