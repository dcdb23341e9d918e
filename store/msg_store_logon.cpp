// The store's logon: the server link, the IMsg session, the descriptor and the cache root,
// the first-time store properties, the receive and special folders, the folder structure of
// a new store and the shared counter; the display-name hook and StoreLogoff.
#include <cstdio>
#include <cstring>

#include "folders/folder_object.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/cache/mirror_file_writes.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "store/msg_store.h"
#include "store/server_uploads.h"
#include "state/profile_key.h"
#include "store/receive_folders.h"
#include "store/service_config.h"
#include "store/session_profile.h"
#include "server/entry_ids.h"
#include "support/interface_refs.h"
#include "support/resource_text.h"

namespace {

// The store's display name as the store's own cached object first gets it.
constexpr const WCHAR* kProductDisplayName = u"Vantorial";
constexpr const char* kProductDisplayNameA = "Vantorial";
constexpr const char* kServerHandleFormat = "Server-%lu";
constexpr const char* kViewsFolderName = "IPM_VIEW";

// Converts in two passes, one to measure and one to write. The length -1 makes both count the
// terminator: a four-character name in a single-byte code page needs 5 bytes, and the last resize
// brings the string back to 4. A failed measurement gives an empty string.
std::string AnsiOf(const std::u16string& text) {
  const int needed = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), needed, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(needed - 1));
  return narrow;
}

}  // namespace

// Failures return at once until the mirror batch exists. From there on they are carried in result
// instead, so that the closing steps still run.
HRESULT VNMAPIMsgStore::Logon(SessionProfile* profile, int context, ULONG flags) {
  // The two per-logon bits are cleared first, so a second logon on this object does not inherit
  // them from an earlier one; the other store flags stay.
  ULONG storeFlags = flags_.load() & ~(kStoreFlagNoDialog | kStoreFlagTemporary);
  if (flags & MDB_NO_DIALOG) storeFlags |= kStoreFlagNoDialog;
  if (flags & MDB_TEMPORARY) storeFlags |= kStoreFlagTemporary;
  flags_.store(storeFlags);

  HRESULT result = clientSettings_.Create();
  if (FAILED(result)) {
    lastError_.SetFromResource(result, IDS_CLIENT_LIBRARY_MISSING);
    return result;
  }
  result = serverLink_.Attach(&serverSide_);
  if (FAILED(result)) {
    // A cancelled dialog, or any attach failure while dialogs are forbidden, becomes
    // MAPI_E_FAILONEPROVIDER, which lets MAPI go on with the session's other providers. Other
    // failures reach the caller unchanged.
    if (result == MAPI_E_USER_CANCEL || (flags_.load() & kStoreFlagNoDialog)) {
      flags_ |= kStoreFlagFailedOneProvider;
      return MAPI_E_FAILONEPROVIDER;
    }
    return result;
  }
  // Success codes other than S_OK let the logon go on but do not mark the store as attached.
  if (result == S_OK) flags_ |= kStoreFlagServerAttached;
  clientSettings_.EnsureOptionBit0(1);

  result = OpenMsgSession();
  if (FAILED(result)) {
    lastError_.SetFromResource(result, IDS_STORE_NO_STORAGE);
    statusNotifier_.Notify(IDS_STORE_NO_STORAGE);
    return result;
  }

  char providerDll[kProviderDllNameBytes] = {};
  char profileKey[kProfileKeyChars] = {};
  if (profile) profile->GetProviderDllName(providerDll);
  if (support_) MakeProfileKeyFromSupport(support_, profileKey);
  // The setup only points at the local buffers and at config_'s data, so it is good for this Init
  // call alone. Without config_ the uid and display name go in as null.
  StoreDescriptorSetup setup;
  setup.logonKind = context;
  setup.configuredUid = config_ ? config_->GetStoreUid() : nullptr;
  setup.providerDllName = providerDll;
  setup.profileKey = profileKey;
  setup.displayName = config_ ? config_->GetShortDisplayName() : nullptr;
  result = descriptor_.Init(this, setup);
  if (FAILED(result)) {
    statusNotifier_.Notify(IDS_STORE_BAD_CONFIGURATION);
    lastError_.SetFromResource(result, IDS_STORE_NO_STORAGE);
    return result;
  }

  result = cacheRoot_.Open((flags_.load() & kStoreFlagReadOnly) ? 1 : 0, this);
  if (FAILED(result)) {
    statusNotifier_.Notify(IDS_STORE_NO_DATA_FILE);
    lastError_.SetFromResource(result, IDS_STORE_NO_STORAGE);
    return result;
  }
  const bool rootMadeHere = cacheRoot_.GetState(kCacheStateMadeHere) != 0;

  // A root just made, or one without a file, gets the full first set of properties. Any other root
  // has at most its display name rewritten, and that only in a configure call with a server id.
  if (cacheRoot_.GetState(kCacheStateMadeHere | kCacheStateNoFile)) {
    result = FirstTimeStoreProps();
    if (FAILED(result) || !(creationFlags_ & kStoreCreatedByLogon)) return result;
  } else if (context == kLogonContextConfigure && serverLink_.GetServerId() != 0) {
    result = WriteConfiguredDisplayName();
    if (FAILED(result)) return result;
  }
  // For a store without this creation flag the logon ends here, with no receive folders, no
  // standard folders and no shared counter.
  if (!(creationFlags_ & kStoreCreatedByLogon)) return S_OK;

  // A memory-mode store remakes its standard folders at each logon, saving their mirror
  // files step by step: each file is written once, with what the logon leaves in it, and
  // not at all when it holds that already.
  MirrorWriteBatch mirrorWrites(static_cast<MAPICacheStore*>(this));
  receiveFolders_ = std::make_unique<ReceiveFolderSettings>(this);
  result = receiveFolders_->OpenOrCreate(GetStoreKeyText(), rootMadeHere ? 1 : 0);
  if (FAILED(result)) {
    statusNotifier_.Notify(IDS_STORE_NO_STORAGE);
    lastError_.SetFromResource(result, IDS_STORE_NO_STORAGE);
  }
  if (SUCCEEDED(result)) result = specialFolders_.Load(*this);
  if (SUCCEEDED(result)) {
    // Folders are built only when no special folder is known and there is a server id to bind them
    // to. Otherwise the existing subtree gets a handle if it lacks one; that result is dropped, so
    // a store without a subtree still logs on.
    if (specialFolders_.IsEmpty() && serverLink_.GetServerId() != 0) {
      result = CreateRootFolders(context);
      if (FAILED(result)) {
        statusNotifier_.Notify(IDS_STORE_NO_ROOT_FOLDER);
        lastError_.SetFromResource(result, IDS_STORE_ROOT_NOT_MADE);
      } else {
        // Has to come before the Flush below, which writes what the batch still holds.
        DeferIpmSubtreeListWrite(mirrorWrites);
      }
    } else {
      StampIpmSubtreeHandle(0);
      result = S_OK;
    }
  }
  // Both run whatever happened above, Settle while the batch is still open. An earlier failure
  // keeps its code; otherwise the first of these two to fail is reported.
  const HRESULT settled = receiveFolders_->Settle();
  const HRESULT flushed = mirrorWrites.Flush();
  if (SUCCEEDED(result) && (FAILED(settled) || FAILED(flushed))) {
    result = FAILED(settled) ? settled : flushed;
    statusNotifier_.Notify(IDS_STORE_NO_STORAGE);
    lastError_.SetFromResource(result, IDS_STORE_NO_STORAGE);
  }
  if (SUCCEEDED(result)) {
    AttachSharedCounter();
    result = S_OK;
  }
  if (config_) config_->UpdateCheckinControlBit();
  return result;
}

HRESULT VNMAPIMsgStore::FirstTimeStoreProps() {
  MAPIObjectPtr handle(this);
  HRESULT result = handle.Create(nullptr, nullptr, nullptr);
  if (SUCCEEDED(result)) {
    // The store's row, the support mask and the counter.
    SPropValue values[kStoreRowMaxValues + 2] = {};
    // AppendStoreRowProps moves count past the values it adds, and the two extra array places are
    // for the mask and the counter. If it adds 5, the mask goes to index 5, the counter to index
    // 6, and 7 values are saved.
    ULONG count = 0;
    descriptor_.AppendStoreRowProps(&count, values);
    values[count].ulPropTag = PR_STORE_SUPPORT_MASK;
    values[count++].Value.l = static_cast<LONG>(GetStoreSupportMask());
    values[count].ulPropTag = kPropObjectCounter;
    values[count++].Value.l = 0;
    result = SaveFirstTimeProps(handle.Get(), count, values);
    // Only the store's creators that stop here answer the save.
    if (SUCCEEDED(result)) return (creationFlags_ & kStoreCreatedByLogon) ? S_OK : result;
  }
  if (FAILED(result)) {
    statusNotifier_.Notify(IDS_INTERNAL_ERROR);
    lastError_.SetFromResource(result, IDS_INTERNAL_ERROR);
  }
  return result;
}

// Nothing is saved unless SetProps succeeded. The success code of SaveChanges is returned as it
// is, because FirstTimeStoreProps passes it on to some callers.
HRESULT VNMAPIMsgStore::SaveFirstTimeProps(MAPIObject* cached, ULONG count, SPropValue* values) {
  const HRESULT result = cached->SetProps(count, values, nullptr);
  return FAILED(result) ? result : cached->SaveChanges(0);
}

HRESULT VNMAPIMsgStore::WriteConfiguredDisplayName() {
  SPropValue name{};
  name.ulPropTag = PR_DISPLAY_NAME_W;
  name.Value.lpszW = const_cast<WCHAR*>(config_->GetShortDisplayName());
  const HRESULT result = SetCachedProps(1, &name);
  if (FAILED(result)) {
    statusNotifier_.Notify(IDS_INTERNAL_ERROR);
    lastError_.SetFromResource(result, IDS_INTERNAL_ERROR);
  }
  return result;
}

// Makes the root and the views folder, then has MAPI's HrValidateIPMSubtree make the standard
// folders through this store's own IMsgStore interface. The views folder is optional: without it,
// its mask and identifier stay unset and the work goes on.
HRESULT VNMAPIMsgStore::CreateRootFolders(int context) {
  HeldRef<VNMAPIFolder> root(new (std::nothrow) VNMAPIFolder(static_cast<VNFolderStore*>(this)));
  if (!root) return E_OUTOFMEMORY;
  HRESULT result = root->CreateLocal(FOLDER_ROOT, u"", nullptr, 1);
  if (result == 1) {
    // The cache held the root already: the service entry's create and configure calls carry on.
    return (context & kLogonContextMadeByService) ? S_OK : E_FAIL;
  }
  if (FAILED(result)) return result;
  VNMAPIFolder* views = nullptr;
  if (SUCCEEDED(root->CreateChildFolder(FOLDER_GENERIC, kViewsFolderName, nullptr, kCreateChildNoSubfolders, &views)) &&
      views != nullptr) {
    // The identifier points into the views folder's descriptor, so SetCachedProps has to run
    // before views is released.
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_VALID_FOLDER_MASK;
    values[0].Value.l = FOLDER_VIEWS_VALID;
    values[1].ulPropTag = PR_VIEWS_ENTRYID;
    values[1].Value.bin.cb = static_cast<ULONG>(kEntryIdBytes);
    values[1].Value.bin.lpb = views->Descriptor().EntryId();
    SetCachedProps(2, values);
    MAPIDirectory* associated = nullptr;
    if (SUCCEEDED(views->OpenChildDirectory(kAssociatedMessageObjectType, true, &associated)) && associated)
      associated->Release();
    views->Release();
    // MAPI's validation reads the mask: the views folder counts from here on.
    specialFolders_.Reload(*this);
  }
  root.reset();

  // The validating state spans exactly this call. Its result is not used: a subtree that is still
  // missing shows below, where StampIpmSubtreeHandle finds no entry and returns E_FAIL.
  specialFolders_.SetValidating(true);
  HrValidateIPMSubtree(static_cast<IMsgStore*>(this), MAPI_FULL_IPM_TREE, nullptr, nullptr, nullptr);
  specialFolders_.SetValidating(false);
  // The order matters: validation sets the receive folder that is read here, Reload then takes in
  // the new identifiers, and the stamp looks the subtree up in the reloaded maps.
  RecordInboxFolder();
  specialFolders_.Reload(*this);
  return StampIpmSubtreeHandle(1);
}

// Best effort, so it returns nothing: a file whose owner cannot be opened keeps its normal place
// in the batch. Each path is handed over before the object that supplied it is released.
void VNMAPIMsgStore::DeferIpmSubtreeListWrite(MirrorWriteBatch& batch) {
  VNMAPIFolder* subtree = nullptr;
  if (FAILED(OpenIpmSubtree(&subtree))) return;
  MAPIDirectory* directory = nullptr;
  if (SUCCEEDED(subtree->OpenChildDirectory(MAPI_FOLDER, FALSE, &directory)) && directory) {
    const auto* mirrored = dynamic_cast<MAPIDirectory2*>(directory);
    if (mirrored && mirrored->GetMirrorPath()) batch.DeferPastBatch(mirrored->GetMirrorPath());
    directory->Release();
  }
  // The subtree's own file too: the logon remakes the folder without its subfolder count,
  // which the tree's first read sets again.
  MAPIObject* cached = nullptr;
  if (SUCCEEDED(subtree->OpenCachedObject(1, &cached)) && cached) {
    const auto* mirroredObject = dynamic_cast<MAPIObject3*>(cached);
    if (mirroredObject && !mirroredObject->FilePath().empty()) batch.DeferPastBatch(mirroredObject->FilePath().c_str());
    cached->Release();
  }
  subtree->Release();
}

void VNMAPIMsgStore::RecordInboxFolder() {
  // MAPI's validation makes the Inbox the store's default receive folder; the private folder
  // interface opens it as "Inbox-1".
  if (!receiveFolders_) return;
  ReceiveFolderEntry entry;
  // A lookup that ends at the root folder names no separate Inbox, so the property is left as it
  // is.
  if (FAILED(receiveFolders_->FindReceiveFolder("IPM.NOTE", &entry)) || entry.folderPath == kRootFolderPath) return;
  BYTE entryId[kEntryIdBytes] = {};
  if (FAILED(BuildEntryId(entry.folderPath.c_str(), GetStoreUid(), entryId))) return;
  SPropValue inbox{};
  inbox.ulPropTag = kPropInboxFolderEntryId;
  inbox.Value.bin.cb = static_cast<ULONG>(kEntryIdBytes);
  inbox.Value.bin.lpb = entryId;
  SetCachedProps(1, &inbox);
}

// Gives the IPM subtree the handle of the store's server: server id 7 gives "Server-7".
// CreateRootFolders forces the write for a new tree; Logon passes 0, so a subtree that already has
// a server reference is left alone.
HRESULT VNMAPIMsgStore::StampIpmSubtreeHandle(int force) {
  const SpecialFolderMaps::Entry* entry = nullptr;
  if (FAILED(specialFolders_.FindByTag(PR_IPM_SUBTREE_ENTRYID, &entry))) return E_FAIL;
  VNMAPIFolder* folder = nullptr;
  HRESULT result = OpenSpecialFolderEntry(*entry, &folder);
  if (FAILED(result)) return result;
  // Read before the write and used twice: an unbound folder also gets the handle in its in-memory
  // descriptor, while for a bound one only the property is set.
  const bool bound = !folder->Descriptor().GetServerReference().empty();
  if (force || !bound) {
    char handle[32];
    std::snprintf(handle, sizeof handle, kServerHandleFormat, static_cast<unsigned long>(GetServerId()));
    SPropValue value{};
    value.ulPropTag = kPropServerHandle;
    value.Value.lpszA = handle;
    result = folder->SetPropsAndSave(1, &value);
    if (!bound) VNObjectDescriptor::SetServerHandle(folder->Descriptor(), handle, this);
  }
  folder->Release();
  return result;
}

// Goes through the store's own OpenEntry, which takes the store lock. The reference OpenEntry
// gives is dropped here, and the caller must release the folder it receives.
HRESULT VNMAPIMsgStore::OpenSpecialFolderEntry(const SpecialFolderMaps::Entry& entry, VNMAPIFolder** folder) {
  *folder = nullptr;
  ULONG type = 0;
  LPUNKNOWN opened = nullptr;
  HRESULT result = OpenEntry(static_cast<ULONG>(kEntryIdBytes), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entry.entryId.data())),
                             &IID_IMAPIFolder, MAPI_MODIFY, &type, &opened);
  if (FAILED(result)) return result;
  *folder = GetProviderFolder(opened);
  opened->Release();
  return *folder ? S_OK : E_NOINTERFACE;
}

// Reads the identifier from the cached properties and not from specialFolders_, so the result does
// not depend on when those maps were last reloaded.
HRESULT VNMAPIMsgStore::OpenIpmSubtree(VNMAPIFolder** folder) {
  *folder = nullptr;
  SizedSPropTagArray(1, tags) = {1, {PR_IPM_SUBTREE_ENTRYID}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT result = GetCachedProps(reinterpret_cast<LPSPropTagArray>(&tags), &count, &values);
  if (FAILED(result)) return result;
  SpecialFolderMaps::Entry entry;
  result = MAPI_E_NOT_FOUND;
  // GetProps in MAPI marks a missing property by changing its type to PT_ERROR, which the tag
  // comparison rejects. The value must reach at least to the path offset, and a longer one is cut
  // to kEntryIdBytes.
  if (count == 1 && values[0].ulPropTag == PR_IPM_SUBTREE_ENTRYID && values[0].Value.bin.cb >= kEntryIdPathOffset) {
    std::memcpy(entry.entryId.data(), values[0].Value.bin.lpb, std::min<size_t>(values[0].Value.bin.cb, kEntryIdBytes));
    result = S_OK;
  }
  MAPIFreeBuffer(values);
  if (FAILED(result)) return result;
  return OpenSpecialFolderEntry(entry, folder);
}

// ---- the store's property hooks ----

HRESULT VNMAPIMsgStore::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* /*object*/) {
  return descriptor_.GetComputedProp(tag, &values, nullptr, this) == kHandled ? kHandled : kNotHandled;
}

// Answers with the configured short name where the product name was read. Only the returned value
// is replaced, not the stored one, and a display name that differs from the product name passes
// through untouched.
HRESULT VNMAPIMsgStore::AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* /*object*/) {
  if (values.Count() == 0 || !config_ || config_->GetServerId() == 0) return kNotHandled;
  const SPropValue& read = values[values.Count() - 1];
  if (read.ulPropTag != tag) return kNotHandled;
  const bool wide = tag == PR_DISPLAY_NAME_W && std::u16string_view(read.Value.lpszW) == kProductDisplayName;
  const bool narrow = tag == PR_DISPLAY_NAME_A && std::strcmp(read.Value.lpszA, kProductDisplayNameA) == 0;
  if (!wide && !narrow) return kNotHandled;
  const std::u16string name = config_->GetShortDisplayName();
  // The reference read points into values, so the comparisons have to be finished before this
  // removes the element.
  values.RemoveLast();
  const HRESULT result = wide ? values.AddStringW(tag, name.c_str()) : values.AddStringA(tag, AnsiOf(name).c_str());
  return FAILED(result) ? E_OUTOFMEMORY : kHandled;
}

HRESULT VNMAPIMsgStore::AfterSetProp(SPropValue* values, ULONG index, HRESULT /*writeResult*/,
                                     MAPIPropProblems& /*problems*/, MAPIObject* /*object*/) {
  descriptor_.AbsorbProp(values[index], this);
  return kNotHandled;
}

// The recovery of cancelled items and the status reset come before the argument check, so they run
// even when the call is refused for a null pointer.
HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::StoreLogoff(ULONG* lpulFlags) {
  uploads_.RecoverCancelledItems(this);
  status_.ResetStatusRow();
  if (lpulFlags == nullptr) return MAPI_E_INVALID_PARAMETER;
  logoffFlags_ = *lpulFlags;
  *lpulFlags = LOGOFF_COMPLETE;
  return S_OK;
}
