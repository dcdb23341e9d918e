// A message's attachments: the attachment directory (filled from the server item once), the
// numbering, creation, opening and deletion of attachments, the attachment table, the count
// of inline attachments and the copy of the attachments into a foreign message.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "inbound/message_content_loader.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/tables/message_item_tables.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/directories/directory_stores.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_object.h"
#include "state/lib_control_data.h"
#include "server/entry_ids.h"
#include "server/object_handles.h"
#include "vnclient/item.h"

namespace {

// A SizedSPropTagArray has the layout of SPropTagArray but is a type of its own, so both lists
// reach SetColumns through AttachmentTagsOf. The leading number must equal the count of tags that
// follow it.
const SizedSPropTagArray(5, kAttachmentTableColumns) = {
    5, {PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_RECORD_KEY, PR_RENDERING_POSITION, PR_DISPLAY_NAME_W}};
// With this single column each row has its attachment number at lpProps[0], where
// CopyAttachmentsTo reads it.
const SizedSPropTagArray(1, kAttachNumberColumn) = {1, {PR_ATTACH_NUM}};

// Rows read from a table at a time by the copies.
constexpr LONG kAttachmentCopyBatchRows = 64;
// Name prefixes of embedded objects (exact case) and the inline image names "image1" to
// "image255" (any case).
constexpr const WCHAR* kEmbeddedPrefixes[] = {u"OLEOBJ_", u"EMBMSG_"};
constexpr const WCHAR* kInlineImagePrefix = u"image";
constexpr ULONG kHighestInlineImage = 255;
constexpr ULONG kInlineImageShift = 16;
// Used in two ways: it cuts child numbers to their low 16 bits, and it keeps each half of
// CountInlineAttachments' packed result within its 16 bits.
constexpr ULONG kCountMask = 0xFFFF;

bool IsEmbeddedObjectName(const std::u16string& name) {
  // A name shorter than the prefix compares unequal, so no length check is needed. The bare prefix
  // "OLEOBJ_" matches, while "oleobj_1" does not because the case differs.
  for (const WCHAR* prefix : kEmbeddedPrefixes)
    if (name.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0) return true;
  return false;
}

// "image" in any case and a decimal number from 1 to 255 at the start of the name.
bool IsInlineImageName(const std::u16string& name) {
  const size_t prefix = std::char_traits<char16_t>::length(kInlineImagePrefix);
  if (name.size() <= prefix || _wcsnicmp(name.c_str(), kInlineImagePrefix, prefix) != 0) return false;
  ULONG number = 0;
  size_t digits = 0;
  // Reads digits up to the first other character, so "image12.png" gives 12 and "Image007" gives
  // 7. "image0" leaves 0 and "image.png" has no digit, so both are refused below.
  for (size_t i = prefix; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i, ++digits) {
    number = number * 10 + static_cast<ULONG>(name[i] - u'0');
    // Leaving as soon as the value passes 255 also keeps a long run of digits from overflowing the
    // number: "image2560" is refused at 256, before its last digit... is read.
    if (number > kHighestInlineImage) return false;
  }
  return digits > 0 && number >= 1;
}

const SPropTagArray* AttachmentTagsOf(const void* sized) { return reinterpret_cast<const SPropTagArray*>(sized); }

}  // namespace

// ---- Child entries ----------------------------------------------------------------------------

HRESULT VNMAPIMessage::EntryIdOfChildEntry(ULONG objectType, ULONG number, BYTE* entryId) {
  // The id is computed from the store's uid, the child number, its type and this message's path,
  // without looking at a directory. Success therefore does not mean that such a child exists;
  // OpenAttach and DeleteAttach check the directory for that. Only the low 16 bits of the number
  // take part.
  VNDescriptorStore* store = GetDescriptorStore();
  if (!store || !entryId) return E_INVALIDARG;
  return BuildChildEntryId(store->GetStoreUid(), number & kCountMask, objectType, GetObjectPath(), entryId);
}

HRESULT VNMAPIMessage::LoadServerMembers(ULONG listTag, std::vector<std::unique_ptr<MAPIPropValues>>* members) {
  // A server document whose file is a mail lists the members of that file.
  const bool mailFile = (stateFlags_ & kMsgServerDocument) && (stateFlags_ & (kMsgStoredMailFile | kMsgInternetMail));
  // The loader belongs to itemData_ and outlives this call, so its mode is set before each load
  // here, also when it is false. Otherwise a load could run with the mode of an earlier one.
  itemData_.Loader().SetStoredMailFile(mailFile, (stateFlags_ & kMsgInternetMail) != 0);
  return itemData_.Loader().LoadMembers(listTag, members);
}

// ---- The directory ------------------------------------------------------------------------------

HRESULT VNMAPIMessage::OpenStoredChildDirectory(ULONG childType, MAPIDirectory** directory) {
  MAPICacheStore* store = GetStore();
  StoreCacheRoot* root = store ? store->GetCacheRoot() : nullptr;
  if (!root) return E_UNEXPECTED;
  // Opens only what is already stored and makes nothing. "No children" comes back as the single
  // code STG_E_FILENOTFOUND, which OpenAttachmentDirectory takes as the sign to fill the directory
  // and RemoveStoredChildren as nothing to do.
  const HRESULT hr =
      root->OpenChildDirectory(EntryIdBytes(), IsInMemory() ? 1 : 0, childType, kOpenDirectoryReadOnly, directory);
  // A memory-only message without children, and a directory file not made yet, have none.
  if (hr == MAPI_E_NOT_FOUND || (FAILED(hr) && !*directory && hr != E_OUTOFMEMORY && hr != E_UNEXPECTED))
    return STG_E_FILENOTFOUND;
  // Out of memory and E_UNEXPECTED arrive here unchanged. If they were turned into "not found", a
  // real failure would look like a message without children, and RemoveStoredChildren would answer
  // S_OK for it.
  return hr;
}

// The flags argument is unnamed and has no effect: whatever the caller passes, the directory is
// opened read-only. A message without attachments gives STG_E_FILENOTFOUND and a null directory,
// not an empty one. On success the caller releases the directory.
HRESULT VNMAPIMessage::OpenAttachmentDirectory(ULONG, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  // Held until the return, so that looking for the directory and filling it are one step. Without
  // it two callers could both find it missing and both create the server's attachments.
  LibControlLock lock;
  HRESULT hr = OpenStoredChildDirectory(MAPI_ATTACH, directory);
  if (hr != STG_E_FILENOTFOUND) return hr;
  // Without a server id there is no server item to fill the directory from, so the missing
  // directory is the final answer.
  if (!HasServerId()) return STG_E_FILENOTFOUND;
  const int type = descriptor_.GetTypeCode();
  if (GetFamily() == kFamilyNote || type == kTypeBulletin || type == kTypeEvent) {
    std::vector<std::unique_ptr<MAPIPropValues>> members;
    // A failed load and an empty list give the same answer. Neither stores anything, so the next
    // call asks again.
    if (FAILED(LoadServerMembers(PR_MESSAGE_ATTACHMENTS, &members)) || members.empty()) return STG_E_FILENOTFOUND;
    for (const auto& member : members) {
      const int number = member->FindTag(PR_ATTACH_NUM);
      const int rowId = member->FindTag(PR_ROWID);
      // True only when the member has both tags and they hold the same value: number 3 with row id
      // 3 keeps its number, number 3 with row id 2 does not, nor does a member that lacks either
      // tag.
      const bool keepsNumber = number >= 0 && rowId >= 0 &&
                               (*member)[static_cast<ULONG>(number)].Value.l == (*member)[static_cast<ULONG>(rowId)].Value.l;
      auto* attachment = new (std::nothrow) VNMAPIAttachment(this);
      if (!attachment) return E_OUTOFMEMORY;
      // The object serves only to put the member into the cache and is released at once. A member
      // that yields no entry, such as one without PR_ATTACH_NUM, does not stop the others.
      attachment->InitFromServerProps(member->Values(), member->Count(), keepsNumber);
      attachment->Release();
    }
    // Opened a second time because the first attempt found no directory; the entries made above
    // are read from the store. If none of the members made an entry, this again answers
    // STG_E_FILENOTFOUND.
    return OpenStoredChildDirectory(MAPI_ATTACH, directory);
  }
  if (type == kTypeDocument && GetFamily() == kFamilyDocument) {
    // The document's content is its one attachment.
    IItemObj* item = nullptr;
    hr = NewServerItemWithProps(&item);
    if (FAILED(hr) || !item) return STG_E_FILENOTFOUND;
    auto* attachment = new (std::nothrow) VNMAPIAttachment(this);
    // The fixed number 1 is enough, since such a document has no other attachment; NewAttachment
    // refuses to add one to a document with a server id.
    hr = attachment ? attachment->InitNew(1, item) : E_OUTOFMEMORY;
    if (attachment) attachment->Release();
    item->Release();
    if (FAILED(hr)) return hr;
    return OpenStoredChildDirectory(MAPI_ATTACH, directory);
  }
  return STG_E_FILENOTFOUND;
}

HRESULT VNMAPIMessage::CountAttachmentEntries(ULONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  MAPIDirectory* directory = nullptr;
  const HRESULT hr = OpenAttachmentDirectory(kOpenOrCreate, &directory);
  // No attachments at all is reported as STG_E_FILENOTFOUND with the count at 0, so a caller must
  // not treat each failure code as an error.
  if (FAILED(hr)) return hr;
  // For a server document only entries that have an item record are counted; the others stay in
  // the directory but are left out of the number.
  const bool onlyServerItems = (stateFlags_ & kMsgServerDocument) != 0;
  MAPIEntryList& entries = directory->Entries();
  // GetCapacity gives the number of slots, not of entries, so null slots are skipped here and in
  // the other loops over the list. What GetAt returns is not released, unlike the entry from
  // FindEntry.
  for (int i = 0; i < entries.GetCapacity(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    if (entry && (!onlyServerItems || entry->GetItemRecord())) ++*count;
  }
  directory->Release();
  return S_OK;
}

ULONG VNMAPIMessage::NextChildNumber(MAPIDirectory* directory) {
  // One above the highest number in use, so gaps are not filled: entries 1, 2 and 5 give 6. Once 5
  // is deleted the answer is 3. No directory gives 1.
  ULONG highest = 0;
  if (!directory) return 1;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i)
    if (MAPIEntry* entry = entries.GetAt(i)) highest = std::max(highest, entry->GetNumber() & kCountMask);
  return highest + 1;
}

std::vector<ULONG> VNMAPIMessage::ChildNumbers(MAPIDirectory* directory) {
  // Copies the numbers out so that the caller can release the directory before it removes entries.
  // The directory must not be null here, unlike in NextChildNumber.
  std::vector<ULONG> numbers;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i)
    if (MAPIEntry* entry = entries.GetAt(i)) numbers.push_back(entry->GetNumber() & kCountMask);
  return numbers;
}

HRESULT VNMAPIMessage::RemoveChildEntry(ULONG childType, ULONG number) {
  MAPICacheStore* store = GetStore();
  StoreCacheRoot* root = store ? store->GetCacheRoot() : nullptr;
  if (!root) return E_UNEXPECTED;
  BYTE entryId[kEntryIdBytes] = {};
  if (FAILED(EntryIdOfChildEntry(childType, number, entryId))) return E_HANDLE;
  // A memory-only message loses just the directory entry, while a stored one has the child's
  // object deleted through the cache root. Setting the changed flag is left to the callers.
  return IsInMemory() ? root->RemoveDirectoryEntry(entryId, childType) : root->DeleteObject(entryId, 1, nullptr);
}

HRESULT VNMAPIMessage::RemoveStoredChildren(ULONG childType) {
  MAPIDirectory* directory = nullptr;
  // Opens the stored directory directly instead of through OpenAttachmentDirectory, so that a
  // removal does not first fetch the server's attachments only to delete them.
  HRESULT hr = OpenStoredChildDirectory(childType, &directory);
  if (hr == STG_E_FILENOTFOUND) return S_OK;
  if (FAILED(hr) || !directory) return FAILED(hr) ? hr : E_UNEXPECTED;
  const std::vector<ULONG> numbers = ChildNumbers(directory);
  directory->Release();
  for (ULONG number : numbers) {
    hr = RemoveChildEntry(childType, number);
    if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  }
  // The message counts as changed only if there was something to remove. A child type other than
  // MAPI_ATTACH is flagged as a recipient change.
  if (!numbers.empty()) stateFlags_ |= childType == MAPI_ATTACH ? kMsgAttachmentChanged : kMsgRecipientChanged;
  return S_OK;
}

HRESULT VNMAPIMessage::NewAttachment(VNMAPIAttachment** attachment, VNMAPIAttachment* source) {
  if (!attachment) return E_POINTER;
  *attachment = nullptr;
  if (GetFamily() == kFamilyDocument && HasServerId()) return E_ACCESSDENIED;
  LONG number = 0;
  if (source && source->KeepsNumber()) {
    number = source->GetAttachNumber();
  } else {
    MAPIDirectory* directory = nullptr;
    // The result is not needed: without a directory the pointer stays null and the number becomes
    // 1. Opening it also brings in a server message's attachments first, so with 1 to 3 on the
    // server the new one gets 4 and does not collide.
    OpenAttachmentDirectory(kOpenOrCreate, &directory);
    number = static_cast<LONG>(NextChildNumber(directory));
    if (directory) directory->Release();
  }
  auto* made = new (std::nothrow) VNMAPIAttachment(this);
  if (!made) return E_OUTOFMEMORY;
  // Passes on the source's rule that row id and number are the same, and does so before InitNew
  // binds the attachment under that number.
  if (source && source->KeepsNumber()) made->Descriptor().SetRowIdIsAttachNumber(true);
  const HRESULT hr = made->InitNew(number, nullptr);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *attachment = made;
  return S_OK;
}

HRESULT VNMAPIMessage::OpenAttachmentByEntryId(const BYTE* entryId, bool readOnly, VNMAPIAttachment** attachment) {
  if (!attachment) return E_POINTER;
  *attachment = nullptr;
  auto* opened = new (std::nothrow) VNMAPIAttachment(this);
  if (!opened) return E_OUTOFMEMORY;
  // Does not check that the directory lists the id; a caller with a number from outside must do
  // that first, as OpenAttach does. On success the caller owns the one reference.
  const HRESULT hr = opened->OpenFromEntryId(entryId, readOnly);
  if (FAILED(hr)) {
    opened->Release();
    return hr;
  }
  *attachment = opened;
  return S_OK;
}

HRESULT VNMAPIMessage::OpenAttachmentForEntry(MAPIEntry* entry, ULONG flags, IAttach** attachment) {
  if (!attachment) return E_POINTER;
  *attachment = nullptr;
  if (!entry) return E_INVALIDARG;
  BYTE entryId[kEntryIdBytes] = {};
  HRESULT hr = EntryIdOfChildEntry(MAPI_ATTACH, entry->GetNumber(), entryId);
  if (FAILED(hr)) return hr;
  VNMAPIAttachment* opened = nullptr;
  // Any nonzero flags value means read-only here. These are not MAPI's open flags: passing
  // MAPI_MODIFY, which is 1, would open the attachment read-only.
  hr = OpenAttachmentByEntryId(entryId, flags != 0, &opened);
  if (SUCCEEDED(hr)) *attachment = opened;
  return hr;
}

bool VNMAPIMessage::HasAttachmentEntry(const BYTE* entryId) {
  MAPIDirectory* directory = nullptr;
  if (FAILED(OpenAttachmentDirectory(kOpenOrCreate, &directory)) || !directory) return false;
  MAPIEntry* entry = nullptr;
  // A failed lookup and an absent entry both count as not listed. FindEntry's entry carries a
  // reference, which is dropped below.
  const bool listed = SUCCEEDED(directory->FindEntry(entryId, &entry)) && entry;
  if (entry) entry->Release();
  directory->Release();
  return listed;
}

// ---- IMessage -----------------------------------------------------------------------------------

HRESULT VNMAPIMessage::GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (!lppTable) return E_POINTER;
  *lppTable = nullptr;
  MessageLockScope lock(this);
  auto* table = new (std::nothrow) MAPITableAttachmentTable(this, ulFlags);
  if (!table) return E_OUTOFMEMORY;
  const HRESULT hr = table->SetColumns(const_cast<LPSPropTagArray>(AttachmentTagsOf(&kAttachmentTableColumns)), 0);
  if (FAILED(hr)) {
    table->Release();
    return hr;
  }
  *lppTable = table;
  return S_OK;
}

HRESULT VNMAPIMessage::OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) {
  if (!lppAttach) return E_POINTER;
  *lppAttach = nullptr;
  MessageLockScope lock(this);
  if ((ulFlags & MAPI_MODIFY) && (stateFlags_ & kMsgReadOnly)) return E_ACCESSDENIED;
  BYTE entryId[kEntryIdBytes] = {};
  HRESULT hr = EntryIdOfChildEntry(MAPI_ATTACH, ulAttachmentNum, entryId);
  if (FAILED(hr)) return MAPI_E_NOT_FOUND;
  // Only a number the directory lists is opened (a server message's directory is filled from
  // its server item first): opening any other would make an empty cached object and entry,
  // which later numbering would count.
  if (!HasAttachmentEntry(entryId)) return MAPI_E_NOT_FOUND;
  // Without flags the attachment is opened read-only; either MAPI_MODIFY or MAPI_BEST_ACCESS makes
  // it writable.
  const bool readOnly = !(ulFlags & (MAPI_MODIFY | MAPI_BEST_ACCESS));
  VNMAPIAttachment* attachment = nullptr;
  hr = OpenAttachmentByEntryId(entryId, readOnly, &attachment);
  if (FAILED(hr)) return hr;
  hr = attachment->QueryInterface(lpInterface ? *lpInterface : IID_IAttachment, reinterpret_cast<void**>(lppAttach));
  // Drops the reference from opening. After a successful QueryInterface the caller's own reference
  // keeps the object alive; after a failed one this release lets it go.
  attachment->Release();
  return hr;
}

HRESULT VNMAPIMessage::CreateAttach(LPCIID lpInterface, ULONG, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) {
  if (!lppAttach) return E_POINTER;
  *lppAttach = nullptr;
  MessageLockScope lock(this);
  if (stateFlags_ & kMsgReadOnly) return E_ACCESSDENIED;
  VNMAPIAttachment* attachment = nullptr;
  HRESULT hr = NewAttachment(&attachment, nullptr);
  if (FAILED(hr)) return hr;
  hr = attachment->QueryInterface(lpInterface ? *lpInterface : IID_IAttachment, reinterpret_cast<void**>(lppAttach));
  if (SUCCEEDED(hr) && lpulAttachmentNum) *lpulAttachmentNum = static_cast<ULONG>(attachment->GetAttachNumber());
  attachment->Release();
  return hr;
}

HRESULT VNMAPIMessage::DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  MessageLockScope lock(this);
  if (stateFlags_ & kMsgReadOnly) return E_ACCESSDENIED;
  BYTE entryId[kEntryIdBytes] = {};
  HRESULT hr = EntryIdOfChildEntry(MAPI_ATTACH, ulAttachmentNum, entryId);
  if (FAILED(hr)) return hr;
  // Only an attachment the directory lists is deleted.
  MAPIDirectory* directory = nullptr;
  // Goes through the filling open, so that an attachment so far known only to the server can be
  // found and deleted by its number.
  hr = OpenAttachmentDirectory(kOpenOrCreate, &directory);
  if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_NOT_FOUND : hr;
  MAPIEntry* entry = nullptr;
  hr = directory->FindEntry(entryId, &entry);
  directory->Release();
  if (FAILED(hr) || !entry) return MAPI_E_NOT_FOUND;
  entry->Release();
  hr = RemoveChildEntry(MAPI_ATTACH, ulAttachmentNum);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  stateFlags_ |= kMsgAttachmentChanged;
  return S_OK;
}

void VNMAPIMessage::OnAttachmentSaved(bool created) {
  stateFlags_ |= created ? kMsgAttachmentAdded : kMsgAttachmentChanged;
}

void VNMAPIMessage::MarkAttachmentDataEdited(LONG attachNumber) {
  // The list of edited numbers has a lock of its own, which the three methods here take. Each
  // number is stored once, however often its data is edited, until ForgetAttachmentDataEdits
  // clears the list.
  std::lock_guard guard(dataEditsLock_);
  if (std::find(dataEdits_.begin(), dataEdits_.end(), attachNumber) == dataEdits_.end())
    dataEdits_.push_back(attachNumber);
}

bool VNMAPIMessage::HasAttachmentDataEdit(LONG attachNumber) {
  std::lock_guard guard(dataEditsLock_);
  return std::find(dataEdits_.begin(), dataEdits_.end(), attachNumber) != dataEdits_.end();
}

void VNMAPIMessage::ForgetAttachmentDataEdits() {
  std::lock_guard guard(dataEditsLock_);
  dataEdits_.clear();
}

// ---- Inline attachments and copies ------------------------------------------------------------

ULONG VNMAPIMessage::CountInlineAttachments(std::vector<VNMAPIAttachment*>* counted) {
  MAPIDirectory* directory = nullptr;
  if (FAILED(OpenAttachmentDirectory(kOpenOrCreate, &directory)) || !directory) return 0;
  ULONG embedded = 0;
  ULONG images = 0;
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCapacity(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    IAttach* opened = nullptr;
    // The 1 asks for read-only access. An attachment that cannot be opened is passed over and not
    // counted, so the result can be lower than the number of entries.
    if (!entry || FAILED(OpenAttachmentForEntry(entry, 1, &opened)) || !opened) continue;
    // The downcast holds because OpenAttachmentForEntry stores nothing but a VNMAPIAttachment in
    // its result.
    auto* attachment = static_cast<VNMAPIAttachment*>(opened);
    const std::u16string& name = attachment->Descriptor().GetDisplayName();
    bool inlineOne = false;
    // The embedded prefixes are tested first and need no image check; an "imageN" name counts only
    // if the attachment is also an image.
    if (IsEmbeddedObjectName(name)) {
      ++embedded;
      inlineOne = true;
    } else if (attachment->IsImage() && IsInlineImageName(name)) {
      ++images;
      inlineOne = true;
    }
    if (inlineOne && counted) {
      // Each pointer in the list carries its own reference, which the caller must release. The
      // reference from opening is dropped below in either case.
      attachment->AddRef();
      counted->push_back(attachment);
    }
    opened->Release();
  }
  directory->Release();
  // Images go into the high half and embedded objects into the low half: 2 images and 3 embedded
  // objects give 0x00020003.
  return ((images & kCountMask) << kInlineImageShift) | (embedded & kCountMask);
}

HRESULT VNMAPIMessage::CopyAttachmentsTo(IMessage* destination) {
  if (!destination) return E_INVALIDARG;
  LPMAPITABLE table = nullptr;
  HRESULT hr = GetAttachmentTable(0, &table);
  if (FAILED(hr)) return hr;
  hr = table->SetColumns(const_cast<LPSPropTagArray>(AttachmentTagsOf(&kAttachNumberColumn)), 0);
  HRESULT first = S_OK;
  // Every row is read, however many there are; the first failure is the answer.
  while (SUCCEEDED(hr)) {
    LPSRowSet rows = nullptr;
    // With flags 0 QueryRows moves the cursor past the rows it returns, so each pass gets the next
    // batch. With 150 attachments the passes read 64, 64, 22 and then 0 rows, and the empty one
    // ends the loop.
    hr = table->QueryRows(kAttachmentCopyBatchRows, 0, &rows);
    if (FAILED(hr) || !rows) break;
    const ULONG read = rows->cRows;
    for (ULONG r = 0; r < read; ++r) {
      const SRow& row = rows->aRow[r];
      // A row whose number could not be read has another property tag in this column, so its value
      // must not be used as a number.
      if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) continue;
      LPATTACH source = nullptr;
      LPATTACH copy = nullptr;
      ULONG number = 0;
      HRESULT step = OpenAttach(static_cast<ULONG>(row.lpProps[0].Value.l), nullptr, 0, &source);
      if (SUCCEEDED(step)) step = destination->CreateAttach(nullptr, 0, &number, &copy);
      if (SUCCEEDED(step)) step = source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IAttachment, copy, 0, nullptr);
      // An event's attachments without data of their own copy what they have.
      if (step == MAPI_E_NOT_FOUND && descriptor_.GetTypeCode() == kTypeEvent && HasServerId()) step = S_OK;
      if (SUCCEEDED(step)) step = copy->SaveChanges(KEEP_OPEN_READWRITE);
      if (copy) copy->Release();
      if (source) source->Release();
      // A failed attachment does not stop the rest; only the first failure is kept.
      if (FAILED(step) && SUCCEEDED(first)) first = step;
    }
    FreeProws(rows);
    if (read == 0) break;
  }
  table->Release();
  // A failure of the table itself takes precedence over that of a single attachment, since it
  // means that rows may have been left unread.
  if (FAILED(hr)) return hr;
  return first;
}
