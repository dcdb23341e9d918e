// Messages on storage: loading and saving the message storage, recipients, attachment rows
// and the tables over them.
#include "mapi/msg/msg_message.h"

#include <algorithm>
#include <new>
#include <set>
#include <string>

#include "mapi/msg/msg_attach.h"
#include "mapi/msg/msg_format.h"
#include "platform/mapi/tables/table.h"
#include "platform/mapi/base/tags.h"

namespace vn::msg {

namespace {

// Keeps a message in memory and moves it to and from its storage. Loading reads the properties,
// the recipients and one table row per attachment; edits then change only these copies, except
// that attachment storages are created and destroyed directly. SaveChanges writes recipients,
// properties and, for a top message, the name mapping, and commits last. Public methods that touch
// this state take the file's lock and then fail if the file is closed. Tables are built from
// copies of the rows, so they do not follow later edits.
constexpr ULONG kAttachDialog = 0x00000001;  // DeleteAttach: show progress (nothing to show here)
// Attachment storages are transacted: what is written to one reaches the message storage only when
// it is committed, and is dropped if it is released before that.
constexpr DWORD kSubStorageShare = STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;
constexpr ULONG kSaveFlags = KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE | MAPI_DEFERRED_ERRORS |
                             SPAMFILTER_ONSAVE;
constexpr ULONG kReadFlagFlags = SUPPRESS_RECEIPT | CLEAR_READ_FLAG | MAPI_DEFERRED_ERRORS | GENERATE_RECEIPT_ONLY |
                                 CLEAR_RN_PENDING | CLEAR_NRN_PENDING;

// Storage failures as the MAPI errors callers test for.
HRESULT AsMapiError(HRESULT hr) {
  // Other codes pass through unchanged, success included, so a result can be wrapped without
  // testing it first.
  if (hr == STG_E_ACCESSDENIED) return MAPI_E_NO_ACCESS;
  if (hr == STG_E_INSUFFICIENTMEMORY) return MAPI_E_NOT_ENOUGH_MEMORY;
  return hr;
}

// Values a recipient list may carry that are no properties: errors and nulls.
bool IsRecipientValue(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  return type != PT_ERROR && type != PT_NULL && type != PT_UNSPECIFIED && PROP_ID(value.ulPropTag) != PROP_ID_NULL;
}

const SPropValue* FindRowId(const ADRENTRY& entry) {
  // Compares the whole tag, so a row id property carrying an error type does not count. The result
  // points into the caller's entry.
  for (ULONG i = 0; i < entry.cValues; ++i) {
    if (entry.rgPropVals[i].ulPropTag == PR_ROWID) return &entry.rgPropVals[i];
  }
  return nullptr;
}

}  // namespace

MsgMessage::MsgMessage(MsgFilePtr file, IStorage* storage, ObjectKind kind)
    : MsgPropImpl(std::move(file)), storage_(storage), kind_(kind), access_(StorageAccess(storage)) {
  // The message holds its own reference, which OnFinalRelease gives back; the caller's reference
  // stays the caller's.
  storage_->AddRef();
}

MsgMessage::~MsgMessage() = default;

HRESULT MsgMessage::OpenTop(MsgFilePtr file, IStorage* storage, MSGCALLRELEASE* release, ULONG callerData,
                            LPMESSAGE* message) {
  auto* created = new (std::nothrow) MsgMessage(std::move(file), storage, ObjectKind::kTopMessage);
  if (created == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  const HRESULT hr = created->Load();
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  // Set after loading, so a message that fails to open does not call back.
  created->release_ = release;
  created->callerData_ = callerData;
  *message = created;
  return S_OK;
}

HRESULT MsgMessage::OpenEmbedded(MsgFilePtr file, IStorage* storage, IUnknown* parent, LPMESSAGE* message) {
  auto* created = new (std::nothrow) MsgMessage(std::move(file), storage, ObjectKind::kEmbeddedMessage);
  if (created == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  // The parent is set before loading, so that a failed load gives its reference back through
  // OnFinalRelease as well. It stays alive for as long as the embedded message does.
  created->parent_ = parent;
  parent->AddRef();
  const HRESULT hr = created->Load();
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *message = created;
  return S_OK;
}

// Ends the object in a fixed order: its references on storage and parent go first, then the caller
// is told, then the memory is freed. The callback therefore runs when this object no longer holds
// the storage, while the pointer it receives is still allocated.
void MsgMessage::OnFinalRelease() {
  MSGCALLRELEASE* release = release_;
  const ULONG callerData = callerData_;
  storage_->Release();
  storage_ = nullptr;
  if (parent_ != nullptr) parent_->Release();
  if (release != nullptr) release(callerData, this);
  delete this;
}

// ---- Loading ---------------------------------------------------------------------------

HRESULT MsgMessage::Load() {
  bool empty = false;
  HRESULT hr = IsStorageEmpty(storage_, &empty);
  if (FAILED(hr) || empty) return hr;  // an empty storage holds a new message
  // The name mapping belongs to the file and is stored once, in the top message; embedded messages
  // use the one already in file_.
  if (kind_ == ObjectKind::kTopMessage) {
    hr = file_->names.Load(storage_);
    if (FAILED(hr)) return hr;
  }
  hr = ReadObjectProperties(storage_, kind_, &props_, &counts_);
  if (FAILED(hr)) return hr;
  return LoadSubObjects();
}

// Loads the recipient and attachment storages and holds them to the counts in the header. Each
// count is tested before a storage is opened, and again at the end for missing ones. With a count
// of 2, a third recipient storage fails in the loop, and a single one fails after it.
HRESULT MsgMessage::LoadSubObjects() {
  // Refuses absurd counts before any storage is opened.
  if (counts_.recipientCount > kMaxSubObjects || counts_.attachmentCount > kMaxSubObjects) return MAPI_E_CORRUPT_DATA;
  std::vector<std::u16string> storages;
  HRESULT hr = ListElements(storage_, STGTY_STORAGE, &storages);
  for (size_t i = 0; SUCCEEDED(hr) && i < storages.size(); ++i) {
    const char16_t* name = storages[i].c_str();
    ULONG number = 0;
    if (ParseRecipientStorageName(name, &number)) {
      hr = recipients_.size() >= counts_.recipientCount ? MAPI_E_CORRUPT_DATA : LoadRecipient(name, number);
    } else if (ParseAttachmentStorageName(name, &number)) {
      hr = attachments_.size() >= counts_.attachmentCount ? MAPI_E_CORRUPT_DATA : LoadAttachmentRow(name, number);
    }
  }
  if (FAILED(hr)) return hr;
  if (recipients_.size() != counts_.recipientCount || attachments_.size() != counts_.attachmentCount) {
    return MAPI_E_CORRUPT_DATA;
  }
  // The order in which a storage lists its elements is not relied on. Tables and display lists
  // follow the row id, and the last recipient must hold the highest id for the step below.
  std::sort(recipients_.begin(), recipients_.end(),
            [](const Recipient& a, const Recipient& b) { return a.rowId < b.rowId; });
  // Numbers already used are never handed out again, whatever the header says.
  if (!recipients_.empty()) counts_.nextRecipientId = std::max(counts_.nextRecipientId, recipients_.back().rowId + 1);
  // The map is ordered by number, so its last key is the highest: with attachment 4 stored and a
  // header saying 0, the next number is 5.
  if (!attachments_.empty()) {
    counts_.nextAttachmentId = std::max(counts_.nextAttachmentId, attachments_.rbegin()->first + 1);
  }
  return S_OK;
}

HRESULT MsgMessage::LoadRecipient(const char16_t* name, ULONG number) {
  IStorage* storage = nullptr;
  HRESULT hr = storage_->OpenStorage(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  if (FAILED(hr)) return hr;
  Recipient recipient{number, {}};
  SubObjectCounts unused;
  hr = ReadObjectProperties(storage, ObjectKind::kRecipient, &recipient.properties, &unused);
  storage->Release();
  if (FAILED(hr)) return hr;
  // The row id is the number in the storage's name, the same one WriteRecipients builds the name
  // from.
  recipient.properties.PutLong(PR_ROWID, static_cast<LONG>(number));
  recipients_.push_back(std::move(recipient));
  return S_OK;
}

HRESULT MsgMessage::LoadAttachmentRow(const char16_t* name, ULONG number) {
  IStorage* storage = nullptr;
  HRESULT hr = storage_->OpenStorage(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  if (FAILED(hr)) return hr;
  // The whole attachment is read, data included, because its size is summed from the values;
  // AttachmentSaved then keeps only the row.
  MsgPropertySet row;
  SubObjectCounts unused;
  hr = ReadObjectProperties(storage, ObjectKind::kAttachment, &row, &unused);
  // The storage was opened for exclusive use, so it must be released here for OpenAttach to be
  // able to open it later.
  storage->Release();
  if (FAILED(hr)) return hr;
  AttachmentSaved(number, row);
  return S_OK;
}

// ---- Saving ----------------------------------------------------------------------------

HRESULT MsgMessage::WriteRecipients() {
  std::vector<std::u16string> storages;
  // The names are collected first, so that no element is destroyed while the storage is being
  // enumerated.
  HRESULT hr = ListElements(storage_, STGTY_STORAGE, &storages);
  for (size_t i = 0; SUCCEEDED(hr) && i < storages.size(); ++i) {
    ULONG number = 0;
    if (ParseRecipientStorageName(storages[i].c_str(), &number)) hr = storage_->DestroyElement(storages[i].c_str());
  }
  if (FAILED(hr)) return hr;
  for (const Recipient& recipient : recipients_) {
    IStorage* storage = nullptr;
    // Opened without STGM_TRANSACTED, so a recipient storage needs no commit of its own.
    hr = storage_->CreateStorage(RecipientStorageName(recipient.rowId).c_str(),
                                 STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &storage);
    if (FAILED(hr)) return hr;
    hr = WriteObjectProperties(storage, ObjectKind::kRecipient, recipient.properties, SubObjectCounts{});
    storage->Release();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void MsgMessage::UpdateDisplayLists() {
  // The display lists are computed from the recipients, as message stores do on save; a
  // list without recipients is an empty string, as other writers leave it.
  const std::pair<ULONG, ULONG> lists[] = {{MAPI_TO, PR_DISPLAY_TO_W}, {MAPI_CC, PR_DISPLAY_CC_W},
                                           {MAPI_BCC, PR_DISPLAY_BCC_W}};
  for (const auto& [type, tag] : lists) {
    std::u16string names;
    for (const Recipient& recipient : recipients_) {
      // A recipient without a type reads as -1, which matches none of the three lists.
      if (static_cast<ULONG>(recipient.properties.Long(PR_RECIPIENT_TYPE, -1)) != type) continue;
      const MsgValue* name = recipient.properties.Find(PROP_ID(PR_DISPLAY_NAME_W));
      if (name == nullptr) continue;
      // The name is looked up by id and may be an 8-bit string, while the list is Unicode.
      const MsgValue wide = ConvertStrings(*name, PT_UNICODE, CodePage());
      if (!names.empty()) names += u"; ";
      names.append(reinterpret_cast<const char16_t*>(wide.data.data()), wide.data.size() / sizeof(char16_t));
    }
    MsgValue value;
    value.tag = tag;
    const auto* bytes = reinterpret_cast<const BYTE*>(names.data());
    // Stored as bytes without a terminating null: names "A" and "B" give "A; B", four characters
    // in 8 bytes.
    value.data.assign(bytes, bytes + names.size() * sizeof(char16_t));
    props_.Put(std::move(value));
  }
}

// Writes everything held in memory. The display lists and counts must be brought up to date first,
// since they are written with the properties and the header. The commit comes last and is reached
// only if every write succeeded; on failure modified_ is left as it was.
HRESULT MsgMessage::SaveChanges(ULONG ulFlags) {
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (ulFlags & ~kSaveFlags) return MAPI_E_UNKNOWN_FLAGS;
  if ((ulFlags & KEEP_OPEN_READONLY) && (ulFlags & KEEP_OPEN_READWRITE)) return MAPI_E_INVALID_PARAMETER;
  if (!writable_) return MAPI_E_NO_ACCESS;
  UpdateDisplayLists();
  counts_.recipientCount = static_cast<ULONG>(recipients_.size());
  // Counts attachments that have a row. One that was created but has no row yet is left out,
  // matching what loading will compare against.
  counts_.attachmentCount = static_cast<ULONG>(attachments_.size());
  HRESULT hr = WriteRecipients();
  if (SUCCEEDED(hr)) hr = WriteObjectProperties(storage_, kind_, props_, counts_);
  if (SUCCEEDED(hr) && kind_ == ObjectKind::kTopMessage) hr = file_->names.Save(storage_);
  // IMSG_NO_ISTG_COMMIT leaves the commit of the top storage to the caller. An embedded message
  // commits regardless, or its changes would not reach the storage that contains it.
  const bool commit = kind_ != ObjectKind::kTopMessage || !(file_->flags & IMSG_NO_ISTG_COMMIT);
  if (SUCCEEDED(hr) && commit) hr = storage_->Commit(STGC_DEFAULT);
  if (FAILED(hr)) return AsMapiError(hr);
  modified_ = false;
  // From here on the methods that need write access return MAPI_E_NO_ACCESS, a further SaveChanges
  // included.
  if (ulFlags & KEEP_OPEN_READONLY) writable_ = false;
  return S_OK;
}

// ---- Attachments -----------------------------------------------------------------------

void MsgMessage::AttachmentSaved(ULONG number, const MsgPropertySet& properties) {
  MsgPropertySet row;
  // PR_ATTACH_SIZE is computed, as stores do: the bytes of every value, data included.
  size_t size = 0;
  // Multi-valued properties keep their contents in elements, so both places are summed: a 20-byte
  // name and 1000 bytes of data give 1020.
  for (const auto& [id, value] : properties.Values()) {
    size += value.data.size();
    for (const Bytes& element : value.elements) size += element.size();
  }
  for (const auto& [id, value] : properties.Values()) {
    // The table leaves out the data: it is read through the attachment.
    if (id == PROP_ID(PR_ATTACH_DATA_BIN) || PROP_TYPE(value.tag) == PT_OBJECT) continue;
    row.Put(value);
  }
  // Number and size come from the argument and the sum above, not from the copied values. The size
  // is capped at the largest LONG, so it cannot turn negative.
  row.PutLong(PR_ATTACH_NUM, static_cast<LONG>(number));
  row.PutLong(PR_ATTACH_SIZE, static_cast<LONG>(std::min<size_t>(size, 0x7FFFFFFF)));
  // Replaces the row as a whole, so a repeated call for the same number still leaves one row.
  attachments_[number] = std::move(row);
}

HRESULT MsgMessage::CreateAttachmentStorage(ULONG number, IStorage** storage) {
  // STGM_CREATE replaces an element that already has this name. The new storage is returned with a
  // reference that the caller owns.
  const HRESULT hr = storage_->CreateStorage(AttachmentStorageName(number).c_str(),
                                             STGM_CREATE | STGM_READWRITE | kSubStorageShare, 0, 0, storage);
  return AsMapiError(hr);
}

void MsgMessage::AttachmentClosed(ULONG number, bool discard) {
  Guard guard(file_->lock);
  // The map holds plain pointers, so the entry must go before the attachment does; OpenAttach
  // would otherwise hand out a dead object.
  openAttachments_.erase(number);
  // A new attachment that was never saved leaves no storage behind.
  if (discard && storage_ != nullptr) storage_->DestroyElement(AttachmentStorageName(number).c_str());
}

HRESULT MsgMessage::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (lppTable == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppTable = nullptr;
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (ulFlags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
  // The pointers lead into attachments_ and stay valid because the lock is held until MakeTable
  // has copied the rows.
  std::vector<const MsgPropertySet*> rows;
  for (const auto& [number, row] : attachments_) rows.push_back(&row);
  return MakeTable(PR_ATTACH_NUM, rows, ulFlags, lppTable);
}

HRESULT MsgMessage::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) {
  if (lppAttach == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppAttach = nullptr;
  if (lpInterface != nullptr && !IsEqualIID(*lpInterface, IID_IAttachment)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (ulFlags & ~(MAPI_MODIFY | MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  // Looks only at attachments with a row, so a new one that has none yet cannot be opened by
  // number, even while its creator holds it.
  if (attachments_.count(ulAttachmentNum) == 0) return MAPI_E_NOT_FOUND;
  const auto open = openAttachments_.find(ulAttachmentNum);
  if (open != openAttachments_.end()) {
    // An attachment that is already open is shared, whatever access the flags ask for. If
    // TryAddRef refuses a new reference, the caller gets MAPI_E_BUSY instead of the object.
    if (!open->second->TryAddRef()) return MAPI_E_BUSY;
    *lppAttach = open->second;
    return S_OK;
  }
  IStorage* storage = nullptr;
  // The storage is opened with the access of the message's own storage; MAPI_MODIFY and
  // MAPI_BEST_ACCESS are accepted but do not change it.
  HRESULT hr = storage_->OpenStorage(AttachmentStorageName(ulAttachmentNum).c_str(), nullptr,
                                     access_ | kSubStorageShare, nullptr, 0, &storage);
  if (FAILED(hr)) return AsMapiError(hr);
  MsgAttach* attach = nullptr;
  hr = MsgAttach::Open(this, ulAttachmentNum, storage, false, &attach);
  // Drops this method's own reference, on success and on failure alike.
  storage->Release();
  if (FAILED(hr)) return hr;
  openAttachments_[ulAttachmentNum] = attach;
  *lppAttach = attach;
  return S_OK;
}

HRESULT MsgMessage::CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) {
  if (lppAttach == nullptr || lpulAttachmentNum == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppAttach = nullptr;
  if (lpInterface != nullptr && !IsEqualIID(*lpInterface, IID_IAttachment)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (ulFlags & ~MAPI_DEFERRED_ERRORS) return MAPI_E_UNKNOWN_FLAGS;
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (!writable_) return MAPI_E_NO_ACCESS;
  // A new attachment is only in openAttachments_, a closed one only in attachments_, and a saved
  // one that is open in both. The set counts each number once: three rows, one of them open, and
  // one new attachment make 4.
  std::set<ULONG> numbers;
  for (const auto& [number, row] : attachments_) numbers.insert(number);
  for (const auto& [number, attach] : openAttachments_) numbers.insert(number);
  if (numbers.size() >= kMaxSubObjects) return MAPI_E_NOT_ENOUGH_RESOURCES;
  // The attachment's storage is made when it is first needed (its first save, or its
  // object storage), so an attachment abandoned before that leaves nothing in the file.
  const ULONG number = counts_.nextAttachmentId++;
  MsgAttach* attach = nullptr;
  // The number is already used up if this fails. The gap does no harm, since loading takes numbers
  // from the storage names and does not expect them to be consecutive.
  const HRESULT hr = MsgAttach::Open(this, number, nullptr, true, &attach);
  if (FAILED(hr)) return hr;
  openAttachments_[number] = attach;
  *lpulAttachmentNum = number;
  *lppAttach = attach;
  return S_OK;
}

HRESULT MsgMessage::DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR, LPMAPIPROGRESS, ULONG ulFlags) {
  if (ulFlags & ~kAttachDialog) return MAPI_E_UNKNOWN_FLAGS;
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (!writable_) return MAPI_E_NO_ACCESS;
  if (attachments_.count(ulAttachmentNum) == 0 && openAttachments_.count(ulAttachmentNum) == 0) {
    return MAPI_E_NOT_FOUND;
  }
  const HRESULT hr = storage_->DestroyElement(AttachmentStorageName(ulAttachmentNum).c_str());
  // A new attachment may not have a storage yet, so a missing one counts as deleted. After any
  // other failure the row stays.
  if (FAILED(hr) && hr != STG_E_FILENOTFOUND) return AsMapiError(hr);
  attachments_.erase(ulAttachmentNum);
  modified_ = true;
  return S_OK;
}

// ---- Recipients ------------------------------------------------------------------------

HRESULT MsgMessage::GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (lppTable == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppTable = nullptr;
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (ulFlags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
  std::vector<const MsgPropertySet*> rows;
  for (const Recipient& recipient : recipients_) rows.push_back(&recipient.properties);
  // PR_ROWID can serve as the index because both LoadRecipient and RecipientFromEntry put it into
  // every recipient.
  return MakeTable(PR_ROWID, rows, ulFlags, lppTable);
}

// Builds a recipient from the caller's values, dropping errors and nulls and refusing types that
// cannot be stored. On failure the recipient may be half filled, so callers must work on one they
// can discard.
HRESULT MsgMessage::RecipientFromEntry(const ADRENTRY& entry, ULONG rowId, Recipient* recipient) const {
  if (entry.cValues != 0 && entry.rgPropVals == nullptr) return MAPI_E_INVALID_PARAMETER;
  recipient->rowId = rowId;
  // Modifying a recipient replaces it: a property that the entry does not repeat is gone
  // afterwards.
  recipient->properties.Clear();
  for (ULONG i = 0; i < entry.cValues; ++i) {
    const SPropValue& prop = entry.rgPropVals[i];
    if (!IsRecipientValue(prop)) continue;
    if (!IsStorableType(PROP_TYPE(prop.ulPropTag)) || PROP_TYPE(prop.ulPropTag) == PT_OBJECT) {
      return MAPI_E_INVALID_TYPE;
    }
    MsgValue value;
    const HRESULT hr = ValueFromProp(prop, &value);
    if (FAILED(hr)) return hr;
    TrimText(PROP_TYPE(value.tag), &value.data);
    for (Bytes& element : value.elements) TrimText(PROP_TYPE(value.tag), &element);
    recipient->properties.Put(std::move(value));
  }
  // Put last and taken from the argument, so a PR_ROWID in the entry does not choose the id.
  recipient->properties.PutLong(PR_ROWID, static_cast<LONG>(rowId));
  return S_OK;
}

// Without a flag the entries replace the whole list; with one flag they are added, replaced or
// removed. Either every entry takes effect or none does.
HRESULT MsgMessage::ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) {
  if (lpMods == nullptr) return MAPI_E_INVALID_PARAMETER;
  const ULONG kind = ulFlags & (MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE);
  if (ulFlags & ~kind) return MAPI_E_UNKNOWN_FLAGS;
  // The three operations exclude each other, so MODRECIP_ADD together with MODRECIP_REMOVE is
  // refused.
  if (kind != 0 && kind != MODRECIP_ADD && kind != MODRECIP_MODIFY && kind != MODRECIP_REMOVE) {
    return MAPI_E_INVALID_PARAMETER;
  }
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (!writable_) return MAPI_E_NO_ACCESS;
  // Work on a copy, so that a bad entry changes nothing.
  std::vector<Recipient> result = kind == 0 ? std::vector<Recipient>{} : recipients_;
  // Ids are counted in a local and stored only on success. Replacing the list does not restart
  // them: with 5 as the next id, two new recipients get 5 and 6, and the next id becomes 7.
  ULONG nextId = counts_.nextRecipientId;
  for (ULONG i = 0; i < lpMods->cEntries; ++i) {
    const ADRENTRY& entry = lpMods->aEntries[i];
    if (kind == 0 || kind == MODRECIP_ADD) {
      Recipient added;
      const HRESULT hr = RecipientFromEntry(entry, nextId++, &added);
      if (FAILED(hr)) return hr;
      result.push_back(std::move(added));
      continue;
    }
    if (entry.cValues != 0 && entry.rgPropVals == nullptr) return MAPI_E_INVALID_PARAMETER;
    // Modify and remove find their recipient by the row id that the recipient table shows; an
    // entry without one cannot be matched.
    const SPropValue* rowId = FindRowId(entry);
    if (rowId == nullptr) return MAPI_E_INVALID_PARAMETER;
    const auto found = std::find_if(result.begin(), result.end(), [&](const Recipient& recipient) {
      return recipient.rowId == static_cast<ULONG>(rowId->Value.l);
    });
    // Entries see the effect of earlier ones, so removing the same id twice fails here and the
    // list stays as it was.
    if (found == result.end()) return MAPI_E_NOT_FOUND;
    if (kind == MODRECIP_REMOVE) {
      result.erase(found);
    } else {
      const HRESULT hr = RecipientFromEntry(entry, found->rowId, &*found);
      if (FAILED(hr)) return hr;
    }
  }
  // Tested on the final list. LoadSubObjects enforces the same limit, so a longer list could be
  // saved but not opened again.
  if (result.size() > kMaxSubObjects) return MAPI_E_NOT_ENOUGH_RESOURCES;
  recipients_ = std::move(result);
  counts_.nextRecipientId = nextId;
  modified_ = true;
  return S_OK;
}

// ---- Other methods ---------------------------------------------------------------------

HRESULT MsgMessage::SubmitMessage(ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT MsgMessage::SetReadFlag(ULONG ulFlags) {
  if (ulFlags & ~kReadFlagFlags) return MAPI_E_UNKNOWN_FLAGS;
  if ((ulFlags & SUPPRESS_RECEIPT) && (ulFlags & CLEAR_READ_FLAG)) return MAPI_E_INVALID_PARAMETER;
  Guard guard(file_->lock);
  if (file_->IsClosed()) return MAPI_E_INVALID_OBJECT;
  if (!writable_) return MAPI_E_NO_ACCESS;
  // Leaves the read state and the pending bits alone, but only after the access checks above.
  if (ulFlags & GENERATE_RECEIPT_ONLY) return S_OK;
  // A message without the property starts from no flags at all. The change stays in memory until
  // SaveChanges writes it.
  ULONG flags = static_cast<ULONG>(props_.Long(PR_MESSAGE_FLAGS, 0));
  if (ulFlags & CLEAR_READ_FLAG) {
    flags &= ~MSGFLAG_READ;
  } else {
    flags |= MSGFLAG_READ;
  }
  if (ulFlags & CLEAR_RN_PENDING) flags &= ~MSGFLAG_RN_PENDING;
  if (ulFlags & CLEAR_NRN_PENDING) flags &= ~MSGFLAG_NRN_PENDING;
  props_.PutLong(PR_MESSAGE_FLAGS, static_cast<LONG>(flags));
  modified_ = true;
  return S_OK;
}

HRESULT MsgMessage::OpenObjectProperty(ULONG, REFIID, ULONG, ULONG, LPUNKNOWN*) { return MAPI_E_NO_SUPPORT; }

// Builds a table from copies of the rows in three steps: convert the strings and collect the
// columns, create the table data, then add row by row and return a view. Callers must hold the
// file's lock, because the rows point into the message's own lists.
HRESULT MsgMessage::MakeTable(ULONG indexTag, const std::vector<const MsgPropertySet*>& rows, ULONG flags,
                              LPMAPITABLE* table) {
  // Asked for Unicode, 8-bit strings are shown as Unicode; otherwise strings stay as written.
  std::vector<MsgPropertySet> shown;
  // The index column comes first, then each property in the order it is first met: rows with A, B
  // and B, C give index, A, B, C.
  std::vector<ULONG> columns{indexTag};
  std::set<ULONG> seen{PROP_ID(indexTag)};
  for (const MsgPropertySet* row : rows) {
    MsgPropertySet converted;
    for (const auto& [id, value] : row->Values()) {
      converted.Put((flags & MAPI_UNICODE) ? ConvertStrings(value, PT_UNICODE, CodePage()) : value);
    }
    for (const auto& [id, value] : converted.Values()) {
      // Properties are told apart by id, not by tag, so one that has different types in two rows
      // gets a single column with the type met first. Columns are taken after conversion, so their
      // tags match the values shown.
      if (seen.insert(id).second) columns.push_back(value.tag);
    }
    shown.push_back(std::move(converted));
  }
  void* block = nullptr;
  SCODE sc = file_->allocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(columns.size()))), &block);
  if (FAILED(sc)) return sc;
  auto* columnArray = static_cast<LPSPropTagArray>(block);
  columnArray->cValues = static_cast<ULONG>(columns.size());
  std::copy(columns.begin(), columns.end(), columnArray->aulPropTag);
  LPTABLEDATA data = nullptr;
  sc = CreateTable(&IID_IMAPITableData, file_->allocateBuffer, file_->allocateMore, file_->freeBuffer, nullptr,
                   TBLTYPE_DYNAMIC, indexTag, columnArray, &data);
  // The column array is only needed for the call above and is freed whether or not that succeeded.
  file_->freeBuffer(columnArray);
  if (FAILED(sc)) return sc;
  HRESULT hr = S_OK;
  for (const MsgPropertySet& row : shown) {
    SRow entry{};
    hr = AllocateValues(row, &entry.cValues, &entry.lpProps);
    if (FAILED(hr)) break;
    hr = data->HrModifyRow(&entry);
    // Each row's values are freed before the result is tested, so a failing row does not leak.
    file_->freeBuffer(entry.lpProps);
    if (FAILED(hr)) break;
  }
  // With no rows the loop is skipped, and the caller still gets a valid empty table with the index
  // column.
  if (SUCCEEDED(hr)) hr = data->HrGetView(nullptr, nullptr, 0, table);
  // Drops this method's reference, also after a failure; on success the caller keeps only the
  // view.
  data->Release();
  return hr;
}

}  // namespace vn::msg
