#include "object_model/folder.h"

#include <new>

#include "object_model/collection.h"
#include "object_model/entry_id_text.h"
#include "object_model/mapi_entry.h"
#include "object_model/simulation_state.h"

namespace vnoutlook {
namespace {

constexpr DISPID kEntryId = 1;
constexpr DISPID kStoreId = 2;
constexpr DISPID kDisplay = 3;
constexpr DISPID kName = 4;
constexpr DISPID kFullFolderPath = 5;
constexpr DISPID kFolders = 6;
constexpr DISPID kItems = 7;
constexpr DISPID kMapiObject = 8;
constexpr DISPID kSetCustomIcon = 9;

constexpr unsigned kCustomIconsFrom = 14;  // the first version with Folder.SetCustomIcon
constexpr int kMaximumPathDepth = 64;      // a parent chain longer than this is taken as a loop

#define VN_FOLDER_MEMBERS                                                                                      \
  {u"EntryID", kEntryId}, {u"StoreID", kStoreId}, {u"Display", kDisplay}, {u"Name", kName},                     \
      {u"FullFolderPath", kFullFolderPath}, {u"Folders", kFolders}, {u"Items", kItems}, {u"MAPIOBJECT", kMapiObject}
const vnp::DispatchMember kFolderMembers[] = {VN_FOLDER_MEMBERS};
const vnp::DispatchMember kFolderMembersWithIcons[] = {VN_FOLDER_MEMBERS, {u"SetCustomIcon", kSetCustomIcon}};
#undef VN_FOLDER_MEMBERS
const vnp::DispatchMembers kFolderMemberTable(kFolderMembers);
const vnp::DispatchMembers kFolderMemberTableWithIcons(kFolderMembersWithIcons);

// The entry identifiers of a table's rows, in table order.
HRESULT RowIds(IMAPITable* table, std::vector<Bytes>* ids) {
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  const HRESULT hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue& value = rows->aRow[i].lpProps[0];
    if (rows->aRow[i].cValues < 1 || value.ulPropTag != PR_ENTRYID) continue;
    ids->emplace_back(value.Value.bin.lpb, value.Value.bin.lpb + value.Value.bin.cb);
  }
  FreeProws(rows);
  return S_OK;
}

class Folder final : public OutlookObject {
 public:
  // topName: the store's name for an IPM subtree shown at the top, else empty.
  Folder(HostCorePtr core, IMAPIFolder* folder, const Bytes& entryId, const Bytes& storeId, std::u16string topName)
      : OutlookObject(u"MAPIFolder", core->Major() >= kCustomIconsFrom ? kFolderMemberTableWithIcons : kFolderMemberTable,
                      core),
        folder_(folder),
        entryId_(entryId),
        storeId_(storeId),
        entryIdHex_(BytesToHex(entryId)),
        storeIdHex_(BytesToHex(storeId)),
        topName_(std::move(topName)) {
    folder_.p->AddRef();
  }

  const Bytes& EntryId() const { return entryId_; }
  const Bytes& StoreId() const { return storeId_; }

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override {
    if (member == kDisplay || member == kSetCustomIcon) {
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      if (member == kDisplay) {
        sim_state::RecordDisplay(ShownKind::kFolder, entryIdHex_, storeIdHex_);
        return S_OK;
      }
      return SetCustomIcon(call);
    }
    if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
    switch (member) {
      case kEntryId:
        return call.ReturnString(entryIdHex_.c_str());
      case kStoreId:
        return call.ReturnString(storeIdHex_.c_str());
      case kName:
        return call.ReturnString(Name().c_str());
      case kFullFolderPath: {
        std::u16string path;
        const HRESULT hr = FullPath(&path);
        return FAILED(hr) ? Raise(call, hr) : call.ReturnString(path.c_str());
      }
      case kFolders:
      case kItems:
        return Children(call, member == kFolders);
      case kMapiObject:
        return call.ReturnUnknown(folder_.p);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  std::u16string Name() const { return topName_.empty() ? TextProperty(folder_.p, PR_DISPLAY_NAME_W) : topName_; }

  // "\\<store>\<folder>\...": the names from the store's IPM subtree down.
  HRESULT FullPath(std::u16string* path) {
    Held<IMsgStore> store;
    HRESULT hr = OpenSessionStore(Core(), storeId_, store.out());
    if (FAILED(hr)) return hr;
    Bytes subtreeId;
    if (FAILED(hr = BinaryProperty(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId))) return hr;
    const std::u16string storeName = TextProperty(store.p, PR_DISPLAY_NAME_W);
    std::vector<std::u16string> names;  // from the folder up
    IMAPIFolder* current = folder_.p;
    current->AddRef();
    for (int depth = 0; depth < kMaximumPathDepth; ++depth) {
      Bytes currentId;
      Bytes parentId;
      BinaryProperty(current, PR_ENTRYID, &currentId);
      ULONG result = 1;
      const bool atTop = currentId.empty() || subtreeId.empty() ||
                         (SUCCEEDED(store.p->CompareEntryIDs(
                              static_cast<ULONG>(currentId.size()), reinterpret_cast<LPENTRYID>(currentId.data()),
                              static_cast<ULONG>(subtreeId.size()), reinterpret_cast<LPENTRYID>(subtreeId.data()), 0,
                              &result)) &&
                          result != 0);
      if (atTop || BinaryProperty(current, PR_PARENT_ENTRYID, &parentId) != S_OK || parentId == currentId) break;
      names.push_back(TextProperty(current, PR_DISPLAY_NAME_W));
      ULONG type = 0;
      IUnknown* parent = nullptr;
      hr = OpenStoreEntry(store.p, parentId, 0, &type, &parent);
      current->Release();
      current = nullptr;
      if (FAILED(hr) || type != MAPI_FOLDER) {
        if (parent != nullptr) parent->Release();
        break;
      }
      current = static_cast<IMAPIFolder*>(parent);
    }
    if (current != nullptr) current->Release();
    path->assign(u"\\\\");
    path->append(storeName);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      path->push_back(u'\\');
      path->append(*name);
    }
    return S_OK;
  }

  // Folders (the hierarchy table's rows) or Items (the contents table's), each opened when
  // asked for.
  HRESULT Children(vnp::DispatchCall& call, bool folders) {
    Held<IMAPITable> table;
    HRESULT hr = folders ? folder_.p->GetHierarchyTable(MAPI_UNICODE, table.out())
                         : folder_.p->GetContentsTable(MAPI_UNICODE, table.out());
    std::vector<Bytes> ids;
    if (SUCCEEDED(hr)) hr = RowIds(table.p, &ids);
    if (FAILED(hr)) return Raise(call, hr);
    const size_t count = ids.size();
    HostCorePtr core = Core();
    const Bytes storeId = storeId_;
    const Bytes folderId = entryId_;
    Held<IDispatch> collection(NewCollection(
        folders ? u"Folders" : u"Items", core, count,
        [core, storeId, folderId, folders, ids = std::move(ids)](size_t index, IDispatch** member) {
          return folders ? OpenOutlookFolder(core, ids[index], storeId, member)
                         : OpenOutlookItem(core, ids[index], storeId, member, folderId);
        }));
    if (collection.p == nullptr) return Raise(call, E_OUTOFMEMORY);
    return call.ReturnDispatch(collection.p);
  }

  HRESULT SetCustomIcon(vnp::DispatchCall& call) {
    HRESULT hr = call.ExpectArguments(1, 1);
    IUnknown* picture = nullptr;
    if (SUCCEEDED(hr)) hr = call.GetUnknown(0, &picture);
    if (FAILED(hr)) return hr;
    Held<IUnknown> held(picture);
    IUnknown* asPicture = nullptr;
    if (picture != nullptr && FAILED(picture->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&asPicture))))
      return Raise(call, E_INVALIDARG);
    Held<IUnknown> heldPicture(asPicture);
    if (!Core()->Attached()) return Raise(call, RPC_E_DISCONNECTED);
    Core()->SetCustomIcon(entryIdHex_, asPicture);
    return S_OK;
  }

  Held<IMAPIFolder> folder_;
  const Bytes entryId_;
  const Bytes storeId_;
  const std::u16string entryIdHex_;
  const std::u16string storeIdHex_;
  const std::u16string topName_;
};

HRESULT NewFolder(const HostCorePtr& core, IMAPIFolder* folder, const Bytes& askedId, const Bytes& storeId,
                  std::u16string topName, IDispatch** made) {
  // The folder's own identifier, as Outlook shows it, rather than the one it was asked by.
  Bytes ownId;
  if (BinaryProperty(folder, PR_ENTRYID, &ownId) != S_OK) ownId = askedId;
  *made = new (std::nothrow) Folder(core, folder, ownId, storeId, std::move(topName));
  return *made != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT OpenOutlookFolder(const HostCorePtr& core, const Bytes& entryId, const Bytes& storeId, IDispatch** folder) {
  *folder = nullptr;
  Held<IMsgStore> store;
  HRESULT hr = OpenSessionStore(core, storeId, store.out());
  if (FAILED(hr)) return hr;
  ULONG type = 0;
  Held<IUnknown> opened;
  if (FAILED(hr = OpenStoreEntry(store.p, entryId, MAPI_BEST_ACCESS, &type, opened.out()))) return hr;
  if (type != MAPI_FOLDER) return MAPI_E_NOT_FOUND;
  return NewFolder(core, static_cast<IMAPIFolder*>(opened.p), entryId, storeId, {}, folder);
}

HRESULT NewTopFolders(const HostCorePtr& core, IDispatch** folders) {
  *folders = nullptr;
  Held<IMAPISession> session(core->Session());
  if (session.p == nullptr) return RPC_E_DISCONNECTED;
  Held<IMAPITable> table;
  HRESULT hr = session.p->GetMsgStoresTable(0, table.out());
  std::vector<Bytes> storeIds;
  if (SUCCEEDED(hr)) hr = RowIds(table.p, &storeIds);
  if (FAILED(hr)) return hr;
  // Each store's IPM subtree under the store's name; a store without one is not shown.
  std::vector<IDispatch*> tops;
  for (const Bytes& storeId : storeIds) {
    Held<IMsgStore> store;
    Bytes subtreeId;
    ULONG type = 0;
    Held<IUnknown> subtree;
    IDispatch* top = nullptr;
    if (FAILED(OpenSessionStore(core, storeId, store.out())) ||
        BinaryProperty(store.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId) != S_OK ||
        FAILED(OpenStoreEntry(store.p, subtreeId, MAPI_BEST_ACCESS, &type, subtree.out())) || type != MAPI_FOLDER ||
        FAILED(NewFolder(core, static_cast<IMAPIFolder*>(subtree.p), subtreeId, storeId,
                         TextProperty(store.p, PR_DISPLAY_NAME_W), &top)))
      continue;
    tops.push_back(top);
  }
  *folders = NewHeldCollection(u"Folders", core, tops);
  for (IDispatch* top : tops) top->Release();
  return *folders != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool FolderIds(IDispatch* folder, Bytes* entryId, Bytes* storeId) {
  const Folder* own = ObjectOf<Folder>(folder);
  if (own == nullptr) return false;
  *entryId = own->EntryId();
  *storeId = own->StoreId();
  return true;
}

}  // namespace vnoutlook
