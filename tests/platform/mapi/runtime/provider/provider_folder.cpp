// The test provider's folders: tables of their messages and subfolders, message creation
// on memory storages, folder creation; copies into other folders go through MAPI's support
// object, as a provider without its own cross-store copy does.
#include <algorithm>
#include <cstring>

#include "test_provider.h"

namespace testprov {

namespace {

// Serves folders out of the store's shared data. A Folder is only a handle, a store pointer and a
// number, and looks its contents up under the data's lock on each call that needs them. Tables are
// snapshots built from copies taken under that lock. Opening a new object locks the same
// non-recursive mutex, so creating methods release it first. A message's storage belongs to its
// entry in the shared data and is released when the message or its folder is deleted.
constexpr DWORD kStorageMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// Fills an in-memory table row by row and returns one view of it. The rows are identified by the
// index column, so its value must be unique: a row with a value already present replaces the
// earlier one.
HRESULT MakeTable(ULONG indexTag, const std::vector<std::vector<SPropValue>>& rows, LPMAPITABLE* table) {
  SizedSPropTagArray(4, columns) = {4, {PR_INSTANCE_KEY, PR_ENTRYID, PR_DISPLAY_NAME_W, PR_MESSAGE_FLAGS}};
  LPTABLEDATA data = nullptr;
  HRESULT hr = CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                           TBLTYPE_SNAPSHOT, indexTag, reinterpret_cast<LPSPropTagArray>(&columns), &data);
  if (FAILED(hr)) return hr;
  for (const auto& values : rows) {
    SRow row{0, static_cast<ULONG>(values.size()), const_cast<LPSPropValue>(values.data())};
    data->HrModifyRow(&row);
  }
  hr = data->HrGetView(nullptr, nullptr, 0, table);
  // Gives up only this function's reference; the view keeps what it needs and belongs to the
  // caller. The view's result is returned after the release, so failure takes the same path.
  data->Release();
  return hr;
}

class Folder final : public IMAPIFolder {
 public:
  // Holds a reference on the store, so the store outlives each open folder. The destructor gives
  // it back.
  Folder(Store* store, ULONG number) : store_(store), number_(number) { store_->AddRef(); }
  ~Folder() { store_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMAPIContainer) ||
        IsEqualIID(riid, IID_IMAPIFolder)) {
      *object = static_cast<IMAPIFolder*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the member no longer exists once the object has
    // deleted itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    *error = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    // In MAPI a null tag array asks for all properties, which this provider does not offer.
    if (tags == nullptr) return MAPI_E_NO_SUPPORT;
    StoreData& data = store_->Data();
    std::lock_guard<std::mutex> guard(data.lock);
    const FolderData& folder = data.folders[number_];
    // Both ids are locals that the switch only points at. PropCopyMore duplicates the value into
    // the result before they go out of scope.
    const std::vector<BYTE> id = MakeEntryId(data.uid, kKindFolder, number_);
    const std::vector<BYTE> parent = MakeEntryId(data.uid, kKindFolder, folder.parent);
    LPVOID block = nullptr;
    // One block holds the array, and the strings and binaries are linked to it with
    // MAPIAllocateMore, so the caller frees everything with a single MAPIFreeBuffer.
    MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * tags->cValues), &block);
    auto* out = static_cast<LPSPropValue>(block);
    bool missing = false;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      SPropValue source{};
      source.ulPropTag = tags->aulPropTag[i];
      bool found = true;
      switch (source.ulPropTag) {
        case PR_ENTRYID:
          source.Value.bin = SBinary{static_cast<ULONG>(id.size()), const_cast<LPBYTE>(id.data())};
          break;
        case PR_PARENT_ENTRYID:
          source.Value.bin = SBinary{static_cast<ULONG>(parent.size()), const_cast<LPBYTE>(parent.data())};
          // Parent number 0 means that there is no parent, and the property is then reported as
          // missing.
          found = folder.parent != 0;
          break;
        case PR_DISPLAY_NAME_W:
          source.Value.lpszW = const_cast<LPWSTR>(folder.name.c_str());
          break;
        case PR_CONTAINER_CLASS_W:
          source.Value.lpszW = const_cast<LPWSTR>(folder.containerClass.c_str());
          // An empty class counts as not set, so the caller gets not found instead of an empty
          // string.
          found = !folder.containerClass.empty();
          break;
        case PR_OBJECT_TYPE:
          source.Value.l = MAPI_FOLDER;
          break;
        case PR_FOLDER_TYPE:
          source.Value.l = number_ == kRootNumber ? FOLDER_ROOT : FOLDER_GENERIC;
          break;
        case PR_CONTENT_COUNT:
          source.Value.l = static_cast<LONG>(folder.messages.size());
          break;
        case PR_SUBFOLDERS:
          source.Value.b = !folder.subfolders.empty();
          break;
        default:
          found = false;
      }
      if (found) {
        PropCopyMore(&out[i], &source, MAPIAllocateMore, block);
      } else {
        out[i] = SPropValue{};
        // The entry keeps the property's id and changes its type to PT_ERROR:
        // PR_CONTAINER_CLASS_W, 0x3613001F, becomes 0x3613000A.
        out[i].ulPropTag = CHANGE_PROP_TYPE(source.ulPropTag, PT_ERROR);
        out[i].Value.err = MAPI_E_NOT_FOUND;
        missing = true;
      }
    }
    *count = tags->cValues;
    *values = out;
    // The warning is a success code, so SUCCEEDED holds for it and callers must check the type of
    // each entry.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override {
    return MAPI_E_NO_SUPPORT;
  }
  // The name and the class go straight into the shared data, where other handles on the same
  // folder see them at once. That is why SaveChanges has nothing left to do.
  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    StoreData& data = store_->Data();
    std::lock_guard<std::mutex> guard(data.lock);
    for (ULONG i = 0; i < count; ++i) {
      if (values[i].ulPropTag == PR_CONTAINER_CLASS_W) data.folders[number_].containerClass = values[i].Value.lpszW;
      if (values[i].ulPropTag == PR_DISPLAY_NAME_W) data.folders[number_].name = values[i].Value.lpszW;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }

  HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG flags, LPMAPITABLE* table) override {
    StoreData& data = store_->Data();
    // Ids and flags are collected under the lock and the table is built after it, so the lock is
    // not held during calls into MAPI.
    std::vector<std::vector<BYTE>> ids;
    std::vector<ULONG> messageFlags;
    {
      std::lock_guard<std::mutex> guard(data.lock);
      for (ULONG number : data.folders[number_].messages) {
        const MessageData& message = data.messages[number];
        // Normal and associated messages are never mixed: with MAPI_ASSOCIATED only associated
        // ones pass, without it only the others.
        if (message.associated != ((flags & MAPI_ASSOCIATED) != 0)) continue;
        ids.push_back(MakeEntryId(data.uid, kKindMessage, number));
        messageFlags.push_back(message.associated ? MSGFLAG_ASSOCIATED : 0);
      }
    }
    std::vector<std::vector<SPropValue>> rows;
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<SPropValue> row(3);
      row[0].ulPropTag = PR_INSTANCE_KEY;
      row[0].Value.bin = SBinary{static_cast<ULONG>(ids[i].size()), ids[i].data()};
      row[1].ulPropTag = PR_ENTRYID;
      // The entry id doubles as the instance key. It is unique within the folder, as the table's
      // index column requires.
      row[1].Value.bin = row[0].Value.bin;
      row[2].ulPropTag = PR_MESSAGE_FLAGS;
      row[2].Value.l = static_cast<LONG>(messageFlags[i]);
      rows.push_back(std::move(row));
    }
    return MakeTable(PR_INSTANCE_KEY, rows, table);
  }
  HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG, LPMAPITABLE* table) override {
    StoreData& data = store_->Data();
    std::vector<std::vector<BYTE>> ids;
    std::vector<std::u16string> names;
    {
      std::lock_guard<std::mutex> guard(data.lock);
      for (ULONG number : data.folders[number_].subfolders) {
        ids.push_back(MakeEntryId(data.uid, kKindFolder, number));
        names.push_back(data.folders[number].name);
      }
    }
    // Starts only when ids and names are complete. The rows point into their elements, and a
    // vector that still grew could move a short string's characters and leave a row pointing at
    // freed memory.
    std::vector<std::vector<SPropValue>> rows;
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<SPropValue> row(3);
      row[0].ulPropTag = PR_INSTANCE_KEY;
      row[0].Value.bin = SBinary{static_cast<ULONG>(ids[i].size()), ids[i].data()};
      row[1].ulPropTag = PR_ENTRYID;
      row[1].Value.bin = row[0].Value.bin;
      row[2].ulPropTag = PR_DISPLAY_NAME_W;
      row[2].Value.lpszW = const_cast<LPWSTR>(names[i].c_str());
      rows.push_back(std::move(row));
    }
    return MakeTable(PR_INSTANCE_KEY, rows, table);
  }
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG* type,
                                      LPUNKNOWN* object) override {
    // The entry id carries its own kind and number, so the store can open it without knowing which
    // folder was asked.
    return store_->OpenEntry(cb, id, iid, flags, type, object);
  }
  HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }

  HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID, ULONG flags, LPMESSAGE* message) override {
    *message = nullptr;
    LPLOCKBYTES bytes = nullptr;
    // The TRUE ties the memory block to the byte array object: the block is freed with the last
    // reference to it.
    HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes);
    if (FAILED(hr)) return hr;
    IStorage* storage = nullptr;
    hr = StgCreateDocfileOnILockBytes(bytes, kStorageMode, 0, &storage);
    // The storage holds its own reference to the bytes, so this one is dropped whether or not the
    // storage was created.
    bytes->Release();
    if (FAILED(hr)) return hr;
    StoreData& data = store_->Data();
    ULONG number = 0;
    {
      std::lock_guard<std::mutex> guard(data.lock);
      number = data.nextNumber++;
      // The entry takes over the only reference to the storage. DeleteMessages and DeleteFolder
      // release it, so nothing else may do so without an AddRef of its own.
      data.messages[number] = MessageData{number, number_, (flags & MAPI_ASSOCIATED) != 0, storage};
      data.folders[number_].messages.push_back(number);
    }
    // Called after the lock is released because OpenMessageObject takes it again, which would
    // deadlock here.
    hr = OpenMessageObject(store_, number, true, message);
    // Reports the folder as changed, not the new message, and only after the message was
    // registered and opened.
    if (SUCCEEDED(hr)) store_->NotifyChanged(kKindFolder, number_);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST list, LPCIID iid, LPVOID target, ULONG_PTR ui,
                                         LPMAPIPROGRESS progress, ULONG flags) override {
    // Passes this folder as the source, and the support object does the copying through the MAPI
    // interfaces. The target may therefore belong to another store.
    return store_->Support()->CopyMessages(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), list, iid, target, ui,
                                           progress, flags);
  }
  HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    StoreData& data = store_->Data();
    {
      std::lock_guard<std::mutex> guard(data.lock);
      for (ULONG i = 0; i < list->cValues; ++i) {
        MAPIUID uid;
        ULONG kind, number;
        // Entries that do not parse, are not messages or are unknown are passed over and the rest
        // is still deleted. An id listed twice is skipped the second time, so its storage is not
        // released twice.
        if (!ParseEntryId(list->lpbin[i].cb, reinterpret_cast<LPENTRYID>(list->lpbin[i].lpb), &uid, &kind, &number) ||
            kind != kKindMessage || data.messages.count(number) == 0)
          continue;
        auto& messages = data.folders[number_].messages;
        messages.erase(std::remove(messages.begin(), messages.end(), number), messages.end());
        // Must come before the erase, because the entry holds the pointer to the storage.
        data.messages[number].storage->Release();
        data.messages.erase(number);
      }
    }
    // Sent after the lock is released, once for the whole list, and also when every entry was
    // skipped.
    store_->NotifyChanged(kKindFolder, number_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateFolder(ULONG, LPTSTR name, LPTSTR, LPCIID, ULONG flags,
                                         LPMAPIFOLDER* folder) override {
    *folder = nullptr;
    if (name == nullptr) return MAPI_E_INVALID_PARAMETER;
    StoreData& data = store_->Data();
    ULONG number = 0;
    {
      std::lock_guard<std::mutex> guard(data.lock);
      for (ULONG child : data.folders[number_].subfolders) {
        // The comparison is exact, so names that differ only in case are different folders.
        if (data.folders[child].name == name) {
          // If "Reports" exists, a second request for it gives MAPI_E_COLLISION, while with
          // OPEN_IF_EXISTS it opens the existing folder under its old number.
          if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
          number = child;
        }
      }
      // Zero stands for no match, which works only as long as no folder ever gets the number 0.
      if (number == 0) {
        number = data.nextNumber++;
        data.folders[number] = FolderData{number, number_, name, u"", {}, {}};
        data.folders[number_].subfolders.push_back(number);
      }
    }
    // The lock is released by now, as CreateFolderObject takes it for its own check. New and
    // existing folders both leave through here.
    return CreateFolderObject(store_, number, folder);
  }
  HRESULT STDMETHODCALLTYPE CopyFolder(ULONG cb, LPENTRYID id, LPCIID iid, LPVOID target, LPTSTR newName,
                                       ULONG_PTR ui, LPMAPIPROGRESS progress, ULONG flags) override {
    return store_->Support()->CopyFolder(&IID_IMAPIFolder, static_cast<IMAPIFolder*>(this), cb, id, iid, target,
                                         newName, ui, progress, flags);
  }
  HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG cb, LPENTRYID id, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    MAPIUID uid;
    ULONG kind, number;
    if (!ParseEntryId(cb, id, &uid, &kind, &number) || kind != kKindFolder) return MAPI_E_INVALID_ENTRYID;
    StoreData& data = store_->Data();
    std::lock_guard<std::mutex> guard(data.lock);
    auto& children = data.folders[number_].subfolders;
    // Only a direct child can be deleted; a valid id of a folder elsewhere in the store gives not
    // found.
    if (std::find(children.begin(), children.end(), number) == children.end()) return MAPI_E_NOT_FOUND;
    children.erase(std::remove(children.begin(), children.end(), number), children.end());
    // The loop walks the folder's list of numbers while it erases from the separate map of
    // messages, so its iterators stay valid. The folder itself goes last because it owns that
    // list.
    for (ULONG message : data.folders[number].messages) {
      data.messages[message].storage->Release();
      data.messages.erase(message);
    }
    data.folders.erase(number);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }

 private:
  // Starts at 1, the reference that CreateFolderObject hands to its caller without a further
  // AddRef.
  std::atomic<ULONG> references_{1};
  Store* store_;
  // Fixed for the life of the handle. Two Folder objects with the same number show the same data.
  const ULONG number_;
};

}  // namespace

// Checks under the lock that the number exists, so that no handle is made for an unknown folder.
// The caller owns the one reference returned and must not hold the data's lock when calling.
HRESULT CreateFolderObject(Store* store, ULONG number, LPMAPIFOLDER* out) {
  {
    std::lock_guard<std::mutex> guard(store->Data().lock);
    if (store->Data().folders.count(number) == 0) return MAPI_E_NOT_FOUND;
  }
  *out = new Folder(store, number);
  return S_OK;
}

// Takes the storage pointer under the lock and opens a message object on it after the lock is
// released. Each call makes a new object, while the storage underneath is the same one.
HRESULT OpenMessageObject(Store* store, ULONG number, bool, LPMESSAGE* out) {
  IStorage* storage = nullptr;
  {
    std::lock_guard<std::mutex> guard(store->Data().lock);
    const auto found = store->Data().messages.find(number);
    if (found == store->Data().messages.end()) return MAPI_E_NOT_FOUND;
    storage = found->second.storage;
  }
  LPMALLOC malloc = nullptr;
  CoGetMalloc(MEMCTX_TASK, &malloc);
  const HRESULT hr = OpenIMsgOnIStg(store->MessageSession(), MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                    malloc, store->Support(), storage, nullptr, 0, MAPI_UNICODE, out);
  // CoGetMalloc returned a reference of its own, which is dropped here whether the message opened
  // or not.
  if (malloc != nullptr) malloc->Release();
  return hr;
}

}  // namespace testprov
