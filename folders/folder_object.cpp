/*
 * Binds a MAPI folder object to its entry in the store's object cache and looks after its
 * identity, its references and its recorded errors. A folder is constructed on a store or a
 * parent, then bound by OpenFromCacheEntry, CreateLocal or LoadFromServerItem. Each of these sets
 * up the descriptor first, because the cache steps after it work with its identifier, and marks
 * the folder bound only once the rest has succeeded. OpenFromCacheEntry and OpenParentFolder call
 * each other to rebuild the chain of parents, in which each child holds a reference on its parent.
 */
#include "folders/folder_object.h"

#include <atomic>
#include <cstring>
#include <new>

#include "folders/folder_changes.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/provider_object.h"
#include "state/lib_control_data.h"
#include "store/open_object_list.h"
#include "server/entry_ids.h"
#include "server/object_handles.h"
#include "server/object_numbers.h"
#include "support/variant_values.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace {

// The folder's load columns, in this order (FolderItemData reads positions 8 to 13).
constexpr ULONG kLoadColumnCount = 14;
const SizedSPropTagArray(kLoadColumnCount, kLoadColumns) = {
    kLoadColumnCount,
    {PR_OBJECT_TYPE, PR_RECORD_KEY, PR_FOLDER_TYPE, PR_ENTRYID, PR_PARENT_ENTRYID, kPropServerReference,
     PR_DISPLAY_NAME_W, PR_CONTAINER_CLASS_A, PR_SUBFOLDERS, PR_STATUS, PR_CONTENT_COUNT, PR_CONTENT_UNREAD,
     PR_ASSOC_CONTENT_COUNT, kPropSubfolderCount}};
// Positions in kLoadColumns counted from 0: PR_FOLDER_TYPE is the third tag and PR_ENTRYID the
// fourth. They must change with the list.
constexpr ULONG kLoadColumnFolderType = 2;
constexpr ULONG kLoadColumnEntryId = 3;

// The cache entry of a folder is opened without creating one that is missing.
constexpr ULONG kOpenExistingOnly = kOpenObjectReadOnlyGate | kOpenObjectNoCreate;

// Error words for RecordClientError, which puts them into the text of IDS_FOLDER_CLIENT_ERROR.
constexpr const WCHAR* kTooManyNestLevels = u"TOO-MANY-NEST-LEVEL";
constexpr const WCHAR* kCircularReference = u"CIRCULAR-REFERENCE";

// A server folder's values: its hierarchy row, the parent, subfolders, status, comment and
// the two dates.
constexpr ULONG kServerItemValues = 16;

// Dates are read from an item in this form, switched on around the read.
constexpr ULONG kItemDateFormOn = vnclient::kOptionsSet | vnclient::kOptionDateForm;
constexpr ULONG kItemDateFormOff = vnclient::kOptionsClear | vnclient::kOptionDateForm;

// A date of the item as a FILETIME; false when the item has none (0).
bool ReadItemDate(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*read)(DATE*), FILETIME* time) {
  DATE date = 0;
  // The option stays set on the item until it is cleared, so it is switched off straight after the
  // read, before the result is looked at; a failed read leaves no changed option behind.
  item->SetOptions(kItemDateFormOn);
  const HRESULT hr = (item->*read)(&date);
  item->SetOptions(kItemDateFormOff);
  return SUCCEEDED(hr) && date != 0 && VariantTimeToFileTime(date, time);
}

// The per-process folder sequence.
std::atomic<ULONG> folderSequence{0};

// The path field of an identifier has kObjectPathBytes bytes and must hold a terminating zero,
// since GetObjectPath hands it out as a C string. A field filled to its last byte is refused.
bool PathIsTerminated(const BYTE* entryId) {
  return std::memchr(entryId + kEntryIdPathOffset, 0, kObjectPathBytes) != nullptr;
}

}  // namespace

// Tolerates a null store, and a store without a cache store: the support object is then null too.
VNMAPIFolder::VNMAPIFolder(VNFolderStore* store, FolderTableNotices* notices)
    : VNMAPICommon(store && store->GetCacheStore() ? store->GetCacheStore()->GetSupport() : nullptr,
                   store ? store->GetProviderOwner() : nullptr),
      store_(store),
      tableNotices_(notices ? notices : &FolderTableNotices::OfTables()) {
  Init();
}

VNMAPIFolder::VNMAPIFolder(VNMAPIFolder* parent, FolderTableNotices* notices)
    : VNMAPICommon(parent ? parent->GetSupport() : nullptr, parent ? parent->GetOwner() : nullptr),
      store_(parent ? parent->store_ : nullptr),
      parent_(parent),
      tableNotices_(notices ? notices : parent ? parent->tableNotices_ : &FolderTableNotices::OfTables()) {
  // The reference is counted through the IVNMapiFolder face, and the destructor gives it back
  // through the same face.
  if (parent_) static_cast<IVNMapiFolder*>(parent_)->AddRef();
  Init();
}

// Shared end of both constructors: takes the store reference, numbers the folder and enters it in
// the store's open-folder list. The counter is raised before it is read, so the first folder of
// the process gets 1.
void VNMAPIFolder::Init() {
  if (store_) store_->AddRef();
  sequence_ = ++folderSequence;
  OpenObjectList* open = store_ ? store_->GetOpenFolders() : nullptr;
  // Only an Add that answers 1 counts as listed; the destructor removes the folder from the list
  // only in that case.
  listed_ = open && open->Add(static_cast<IVNMapiFolder*>(this)) == 1;
}

// The store goes last: the open-folder list is reached through it. A listed folder has a store for
// certain, so the first line needs no null test.
VNMAPIFolder::~VNMAPIFolder() {
  if (listed_) store_->GetOpenFolders()->Remove(static_cast<IVNMapiFolder*>(this));
  ReleaseHeldCacheObject(TRUE);
  if (parent_) static_cast<IVNMapiFolder*>(parent_)->Release();
  if (store_) store_->Release();
}

// ---- Identity ---------------------------------------------------------------------------

VNMAPICommon* VNMAPIFolder::GetParent() { return parent_; }

const char* VNMAPIFolder::GetObjectPath() {
  return reinterpret_cast<const char*>(descriptor_.EntryId() + kEntryIdPathOffset);
}

MAPICacheStore* VNMAPIFolder::GetStore() { return store_ ? store_->GetCacheStore() : nullptr; }

// The next call assigns the member again, so a caller must not keep an earlier pointer across it
// or beyond the folder's life.
const char* VNMAPIFolder::GetNameA() {
  // Kept in a member so that the text outlives the call.
  nameA_ = descriptor_.GetDisplayNameA();
  return nameA_.c_str();
}

// Null rather than an empty text when the folder has no server reference. The pointer goes into
// the descriptor's own string and holds only as long as that string is unchanged.
const char* VNMAPIFolder::GetServerHandle() {
  const std::string& handle = descriptor_.GetServerReference();
  return handle.empty() ? nullptr : handle.c_str();
}

VNDescriptorOwner* VNMAPIFolder::GetParentOwner() { return parent_; }

VNDescriptorStore* VNMAPIFolder::GetDescriptorStore() { return store_ ? store_->GetDescriptorStore() : nullptr; }

// ---- COM --------------------------------------------------------------------------------

int VNMAPIFolder::IsInterface(REFIID riid, void** object) {
  // The base interfaces of IMAPIFolder are answered with the IVNMapiFolder face. The cast matters:
  // with several base classes, the address of the whole object is not necessarily that of the
  // interface.
  if (IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMAPIContainer)) {
    *object = static_cast<IVNMapiFolder*>(this);
    return 1;
  }
  return MyIUnknownImpl3::IsInterface(riid, object);
}

// Answers the interfaces that other objects serve: the provider and table faces, the store, and
// the client's item and server object. Without a store, IID_IVNMsgStore gives E_NOINTERFACE.
HRESULT VNMAPIFolder::QueryOtherInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_ProviderObject)) return providerObject_.Hand(object);
  if (IsEqualIID(riid, IID_TableFolderObject)) return HandTableFace(object);
  if (IsEqualIID(riid, IID_IVNMsgStore)) return store_ ? store_->QueryStoreInterface(riid, object) : E_NOINTERFACE;
  // The desktop client's objects behind the folder: its item and its server object.
  if (IsEqualIID(riid, IID_IItemObj)) return NewServerItemWithProps(reinterpret_cast<IItemObj**>(object));
  if (IsEqualIID(riid, IID_IServerObject)) return GetServerObject(reinterpret_cast<IServerObject**>(object));
  return E_NOINTERFACE;
}

VNMAPIFolder* GetProviderFolder(IUnknown* object) {
  VNMAPICommon* common = GetProviderObject(object);
  if (!common) return nullptr;
  // Other provider objects of this module (the store, messages) answer the interface too.
  VNMAPIFolder* folder = dynamic_cast<VNMAPIFolder*>(common);
  // GetProviderObject's reference is dropped here when the object is no folder; otherwise it
  // passes to the caller.
  if (!folder) common->Release();
  return folder;
}

// ---- The table owner --------------------------------------------------------------------

void VNMAPIFolder::EnterStoreLock() {
  if (store_) store_->EnterStoreLock();
}

void VNMAPIFolder::LeaveStoreLock() {
  if (store_) store_->LeaveStoreLock();
}

// Both identifiers are borrowed from the descriptors, so nothing is freed here. Without a store
// descriptor the store's identifier stays empty (cb 0).
HRESULT VNMAPIFolder::AddPostedItemRecord() {
  SBinary storeEntryId{};
  VNDescriptorStore* store = GetDescriptorStore();
  VNObjectDescriptor* storeDescriptor = store ? store->GetStoreDescriptor() : nullptr;
  if (storeDescriptor) {
    storeEntryId.cb = storeDescriptor->EntryIdHolder().GetSize();
    storeEntryId.lpb = const_cast<BYTE*>(storeDescriptor->EntryIdHolder().GetData());
  }
  SBinary folderEntryId{};
  GetEntryId(&folderEntryId);
  // The qualifier is needed: inside the class the plain name finds this method, which takes no
  // arguments.
  return ::AddPostedItemRecord(storeEntryId, folderEntryId);
}

// ---- Errors -----------------------------------------------------------------------------

HRESULT VNMAPIFolder::RecordClientError(HRESULT result, const WCHAR* errorWord) {
  lastError_.SetFromResourceWithArg(result, IDS_FOLDER_CLIENT_ERROR, errorWord);
  return result;
}

HRESULT VNMAPIFolder::RecordError(HRESULT result, UINT stringId) {
  lastError_.SetFromResource(result, stringId);
  return result;
}

// ---- The cached object ------------------------------------------------------------------

HRESULT VNMAPIFolder::OpenCached(int readOnly, bool withHooks, MAPIObject** object) {
  *object = nullptr;
  // The object comes from the one the folder already holds, else from the cache root, and the
  // caller must release it. E_UNEXPECTED means there is no cache to open it from.
  MAPICacheStore* cache = GetStore();
  if (!cache || !cache->GetCacheRoot()) return E_UNEXPECTED;
  if (SUCCEEDED(VNMAPICommon::GetHeldCacheObject(object)) && *object) {
    // A held object is used in the mode it was opened in. A writable one also serves a read-only
    // request, but a held read-only one cannot serve a write: its reference is returned and the
    // caller gets E_ACCESSDENIED.
    if ((*object)->IsReadOnly() && !readOnly) {
      (*object)->Release();
      *object = nullptr;
      return E_ACCESSDENIED;
    }
  } else {
    // Both modes carry kOpenObjectNoCreate. The flags are in a local variable because OpenObject
    // takes their address.
    ULONG flags = readOnly ? kOpenExistingOnly : (kOpenExistingOnly | kOpenObjectPassed | kOpenObjectPassed2);
    const HRESULT opened = cache->GetCacheRoot()->OpenObject(descriptor_.EntryId(), &flags, nullptr, object);
    // Callers see a missing cache file as the MAPI code for a missing object; other failures pass
    // unchanged.
    if (FAILED(opened)) return opened == STG_E_FILENOTFOUND ? MAPI_E_NOT_FOUND : opened;
    (*object)->SetOwner(MAPI_FOLDER, GetObjectKind());
  }
  // Without hooks the processor is left as it is, not cleared: a held object that already has one
  // keeps it.
  if (withHooks) (*object)->SetProcessor(this);
  return S_OK;
}

HRESULT VNMAPIFolder::OpenCachedObject(int readOnly, MAPIObject** object) {
  if (!object) return E_POINTER;
  return OpenCached(readOnly, true, object);
}

// The number is compared only after the type, so a message with the folder's number does not
// match.
bool VNMAPIFolder::IsOwnCachedObject(MAPIObject* object) {
  return object && object->ObjectType() == MAPI_FOLDER && object->ObjectNumber() == GetObjectNumber();
}

// The values are one allocation that the caller frees with MAPIFreeBuffer. A column without a
// value still takes its position, with an error tag, so readers must check the tag before the
// value.
HRESULT VNMAPIFolder::ReadLoadColumns(MAPIObject* cached, ULONG* count, LPSPropValue* values) {
  return cached->GetProps(reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
                              reinterpret_cast<const SPropTagArray*>(&kLoadColumns))),
                          MAPI_UNICODE, count, values);
}

// ---- Binding ----------------------------------------------------------------------------

HRESULT VNMAPIFolder::OpenFromCacheEntry(const BYTE* entryId) {
  // Tested before the descriptor takes the identifier, so that no path without an end is read as a
  // string. A null identifier stands for the root and skips the test.
  if (entryId && !PathIsTerminated(entryId)) return RecordClientError(E_HANDLE, kTooManyNestLevels);
  HRESULT hr = descriptor_.InitWithEntryId(this, entryId);
  if (hr == E_HANDLE) return RecordClientError(hr, kTooManyNestLevels);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);

  MAPIObject* cached = nullptr;
  hr = OpenCached(TRUE, false, &cached);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = ReadLoadColumns(cached, &count, &values);
  cached->Release();
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);

  // The entry must carry this very identifier: anything else is another object's storage.
  const SPropValue& storedId = values[kLoadColumnEntryId];
  // The count is tested first, so a shorter array is not read, and the size before memcmp, so the
  // comparison stays within the stored bytes.
  if (count != kLoadColumnCount || storedId.ulPropTag != PR_ENTRYID || storedId.Value.bin.cb != kEntryIdBytes ||
      std::memcmp(storedId.Value.bin.lpb, descriptor_.EntryId(), kEntryIdBytes) != 0) {
    MAPIFreeBuffer(values);
    return RecordError(MAPI_E_NOT_FOUND, IDS_INTERNAL_ERROR);
  }
  const SPropValue& storedType = values[kLoadColumnFolderType];
  // A folder other than the root (FOLDER_ROOT is 0) needs its parent. One constructed on the store
  // alone opens it here, and that parent opens its own in the same way, up to the root. If any of
  // them fails, this folder fails with E_HANDLE.
  if (storedType.ulPropTag == PR_FOLDER_TYPE && storedType.Value.l != 0 && !parent_) {
    VNMAPIFolder* parent = nullptr;
    if (FAILED(OpenParentFolder(store_, descriptor_.EntryId(), &parent))) {
      MAPIFreeBuffer(values);
      return RecordError(E_HANDLE, IDS_INTERNAL_ERROR);
    }
    // Takes over the reference OpenParentFolder handed out, so there is no AddRef; the destructor
    // releases it.
    parent_ = parent;
  }
  descriptor_.AbsorbProps(this, values, count);
  // Clears a success code other than S_OK that reading the columns may have left, such as the
  // warning for missing columns. OpenParentFolder takes anything but S_OK as a failure.
  hr = S_OK;
  switch (descriptor_.GetFolderType()) {
    case FOLDER_SEARCH:
      // The code is positive, so it passes the FAILED test below and the folder still becomes
      // bound; callers must compare with S_OK to notice it.
      hr = kOpenedSearchFolder;
      break;
    case -1:
      hr = E_UNEXPECTED;
      break;
    case FOLDER_ROOT:
      break;
    default:
      itemData_.LoadCountsFromRow(values, count);
      break;
  }
  MAPIFreeBuffer(values);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // Assigned, not added: a kFolderStateReread mark set earlier is dropped, since the values have
  // just been read.
  descriptorState_ = kFolderStateBound;
  return hr;
}

HRESULT VNMAPIFolder::WriteLocalProps(MAPIObject* cached, const WCHAR* comment, ULONG hasSubfolders) {
  // Up to five values are added below (parent, comment, subfolders, status, creation time), so the
  // descriptor may append at most seven of the twelve. A new property here needs a larger array.
  SPropValue values[12] = {};
  ULONG count = 0;
  descriptor_.AppendHierarchyRowProps(&count, values);
  if (parent_) {
    values[count].ulPropTag = PR_PARENT_ENTRYID;
    values[count].Value.bin.cb = kEntryIdBytes;
    values[count++].Value.bin.lpb = parent_->descriptor_.EntryId();
  }
  if (comment) {
    values[count].ulPropTag = PR_COMMENT_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(comment);
  }
  itemData_.SetHasSubfolders(hasSubfolders);
  values[count].ulPropTag = PR_SUBFOLDERS;
  values[count++].Value.b = static_cast<unsigned short>(itemData_.GetHasSubfolders());
  values[count].ulPropTag = PR_STATUS;
  values[count++].Value.l = static_cast<LONG>(itemData_.GetStatus());
  values[count].ulPropTag = PR_CREATION_TIME;
  // A folder made again over the file a former process left keeps its first creation time.
  if (!cached->KeptFileTime(PR_CREATION_TIME, &values[count].Value.ft)) GetSystemTimeAsFileTime(&values[count].Value.ft);
  ++count;
  HRESULT hr = cached->SetProps(count, values, nullptr);
  // The values point into the descriptors and the caller's comment, which must stay alive until
  // SetProps returns. A failed SetProps is not saved.
  if (SUCCEEDED(hr)) hr = cached->SaveChanges(0);
  return hr;
}

HRESULT VNMAPIFolder::CreateLocal(ULONG folderType, const WCHAR* name, const WCHAR* comment, ULONG hasSubfolders) {
  HRESULT hr = descriptor_.InitLocal(this, static_cast<int>(folderType), name ? name : u"");
  if (hr == E_HANDLE) return RecordClientError(hr, kTooManyNestLevels);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);

  // Created without a directory: the entry stands alone in the cache. The handle is released
  // before the result is tested, so a failure leaves nothing open.
  MAPIObjectPtr handle(this);
  hr = handle.Create(nullptr, nullptr, nullptr);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  hr = WriteLocalProps(handle.Get(), comment, hasSubfolders);
  handle.Release();
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  descriptorState_ = kFolderStateBound;
  flags_ |= kFolderFlagCreatedHere;
  // A positive status of the cache's save goes to the caller.
  return hr;
}

// Needs a parent, which LoadFromServerItem checks beforehand. It only sets the values; the caller
// saves them.
HRESULT VNMAPIFolder::WriteServerItemProps(IItemObj* item, MAPIObject* cached) {
  // At most six values are added to the descriptor's own, which leaves it ten of the sixteen
  // places.
  SPropValue values[kServerItemValues] = {};
  ULONG count = 0;
  descriptor_.AppendHierarchyRowProps(&count, values);
  values[count].ulPropTag = PR_PARENT_ENTRYID;
  values[count].Value.bin.cb = kEntryIdBytes;
  values[count++].Value.bin.lpb = parent_->descriptor_.EntryId();
  values[count].ulPropTag = PR_SUBFOLDERS;
  values[count++].Value.b = static_cast<unsigned short>(itemData_.GetHasSubfolders());
  values[count].ulPropTag = PR_STATUS;
  values[count++].Value.l = static_cast<LONG>(itemData_.GetStatus());
  BSTR description = nullptr;
  std::string comment;
  if (SUCCEEDED(item->GetDescription(&description)) && description && *description) {
    // The value points into this string, so the string is declared outside the block and lives
    // until SetProps. The BSTR can be freed right after the conversion, and SysFreeString accepts
    // null.
    comment = AnsiOfWide(description);
    values[count].ulPropTag = PR_COMMENT_A;
    values[count++].Value.lpszA = comment.data();
  }
  SysFreeString(description);
  values[count].ulPropTag = PR_CREATION_TIME;
  if (!ReadItemDate(item, &IItemObj::GetCreationDate, &values[count].Value.ft))
    GetSystemTimeAsFileTime(&values[count].Value.ft);
  ++count;
  values[count].ulPropTag = PR_LAST_MODIFICATION_TIME;
  // The count is raised only when the item has the date; otherwise the prepared slot stays outside
  // the count and no modification time is written.
  if (ReadItemDate(item, &IItemObj::GetModificationDate, &values[count].Value.ft)) ++count;
  return cached->SetProps(count, values, nullptr);
}

HRESULT VNMAPIFolder::LoadFromServerItem(IItemObj* item, MAPIDirectory* directory, ULONG) {
  if (!parent_) return E_UNEXPECTED;
  if (!item) return E_INVALIDARG;
  HRESULT hr = descriptor_.InitFromServerObject(this, item);
  if (hr == E_HANDLE) return RecordClientError(hr, kTooManyNestLevels);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // A folder that shows its own parent would nest without end.
  if (descriptor_.GetServerReference() == parent_->descriptor_.GetServerReference())
    return RecordClientError(E_HANDLE, kCircularReference);

  // Has to come before WriteServerItemProps, which writes PR_SUBFOLDERS from this item data. Types
  // not named here are taken to have subfolders before any child has been listed.
  switch (descriptor_.GetBaseTypeCode()) {
    case kTypeCalendar:
    case kTypeWeblog:
      itemData_.SetHasSubfolders(0);
      break;
    case kTypeBulletinBoard:
      itemData_.SetHasSubfolders(0);
      itemData_.ReadExpire(item);
      break;
    default:
      itemData_.SetHasSubfolders(1);
      break;
  }

  VARIANT record;
  VariantInit(&record);
  const BYTE* block = nullptr;
  // Only a by-reference byte record is used. The VARIANT does not own those bytes, so the block is
  // good only while its owner keeps them; in any other case it stays null.
  if (SUCCEEDED(item->GetPropRecord(&record)) && V_VT(&record) == (VT_UI1 | VT_BYREF)) block = record.pbVal;
  MAPIObjectPtr handle(this);
  // The record goes along only with a directory, whose entry keeps it; without one the object is
  // created alone.
  hr = handle.Create(directory, directory ? block : nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = WriteServerItemProps(item, handle.Get());
  // Saved in a directory too: the child is released after the load, and the table that
  // lists the directory opens it again from the cache by its entry identifier. What it holds
  // was learnt from the server: a memory-mode root keeps it for its next commit, as it keeps
  // the sync's other fetched values, rather than one commit of the whole root per child.
  if (SUCCEEDED(hr)) hr = handle.Get()->SaveChanges(kSaveFetchedValues);
  handle.Release();
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // The next property access reads the new values.
  ReleaseHeldCacheObject(TRUE);
  descriptorState_ = kFolderStateBound;
  return S_OK;
}

namespace {

// A child's object path from its entry name and the folder's own path ("12.msg" in 3-0.fld
// gives 12-3-0.msg); E_HANDLE when it would not fit an entry identifier.
HRESULT ChildObjectPath(const char* entryName, const char* ownPath, std::string* path) {
  // The entry name needs a dot with something before it. For "12.msg" in "3-0.fld" the dot is at
  // 2, the folder's stem is 3 characters long, and the pieces "12", "-", "3-0" and ".msg" make the
  // path. A folder path without a dot is used whole.
  const char* dot = std::strchr(entryName, '.');
  if (!dot || dot == entryName) return E_INVALIDARG;
  const char* ownDot = std::strchr(ownPath, '.');
  const size_t ownStem = ownDot ? static_cast<size_t>(ownDot - ownPath) : std::strlen(ownPath);
  path->assign(entryName, static_cast<size_t>(dot - entryName));
  *path += '-';
  path->append(ownPath, ownStem);
  *path += dot;
  // A length equal to kObjectPathBytes is already too long, because the terminating zero needs a
  // byte: the longest path has kObjectPathBytes - 1 characters.
  return path->size() >= kObjectPathBytes ? E_HANDLE : S_OK;
}

}  // namespace

// The result is null when the path cannot be made; on success the caller frees it with
// MAPIFreeBuffer.
HRESULT VNMAPIFolder::NewChildEntryId(const char* entryName, BYTE** entryId) {
  if (!entryName || !entryId) return E_INVALIDARG;
  *entryId = nullptr;
  std::string path;
  const HRESULT hr = ChildObjectPath(entryName, GetObjectPath(), &path);
  return FAILED(hr) ? hr : AllocEntryIdForPath(GetDescriptorStore(), path.c_str(), entryId);
}

HRESULT VNMAPIFolder::WriteChildEntryId(const char* entryName, BYTE* entryId) {
  if (!entryName || !entryId) return E_INVALIDARG;
  std::string path;
  const HRESULT hr = ChildObjectPath(entryName, GetObjectPath(), &path);
  // When the path cannot be made, the caller's buffer is left untouched.
  return FAILED(hr) ? hr : WriteEntryIdForPath(GetDescriptorStore(), path.c_str(), entryId);
}

HRESULT OpenParentFolder(VNFolderStore* store, const BYTE* entryId, VNMAPIFolder** folder) {
  if (!store || !entryId || !folder) return E_INVALIDARG;
  *folder = nullptr;
  BYTE* parentId = nullptr;
  HRESULT hr = AllocParentEntryId(store->GetDescriptorStore(), entryId, &parentId);
  if (FAILED(hr)) return hr;
  // An object is at the top when its parent path is empty or equal to its own. Without this test a
  // folder of a type other than the root would open itself as its parent again and again through
  // OpenFromCacheEntry.
  const bool topLevel = parentId[kEntryIdPathOffset] == 0 || std::strncmp(reinterpret_cast<const char*>(parentId + kEntryIdPathOffset),
                                     reinterpret_cast<const char*>(entryId + kEntryIdPathOffset),
                                     kObjectPathBytes) == 0;
  if (topLevel) {
    MAPIFreeBuffer(parentId);
    return MAPI_E_NOT_FOUND;
  }
  // Constructed on the store alone, so OpenFromCacheEntry finds the next parent up by itself.
  auto* parent = new (std::nothrow) VNMAPIFolder(store);
  hr = parent ? parent->OpenFromCacheEntry(parentId) : E_OUTOFMEMORY;
  MAPIFreeBuffer(parentId);
  if (!parent) return hr;
  // Any code but S_OK is refused, the positive one too. A search folder's 1 becomes E_FAIL because
  // OpenFromCacheEntry tests this result with FAILED and would otherwise go on with a null parent.
  if (hr != S_OK) {
    static_cast<IVNMapiFolder*>(parent)->Release();
    // A search folder is no parent of anything.
    return hr == kOpenedSearchFolder ? E_FAIL : hr;
  }
  *folder = parent;
  return S_OK;
}
