// IMsgStore and IVNMsgStore of the message store: its COM identity, its properties on its
// own cached object, notifications, entry identifiers and receive folders.
#include <cstring>

#include "folders/folder_object.h"
#include "folders/load/failed_folder_loads.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "state/global_options.h"
#include "store/msg_store.h"
#include "store/receive_folders.h"
#include "store/store_entry_ids.h"
#include "server/entry_ids.h"
#include "vnclient/server.h"

namespace {

// The server-map-store and server-object interfaces of the desktop client.
constexpr IID kServerMapStoreIid = {0xEBCBF10F, 0x4D75, 0x11D3, {0xBF, 0x99, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
constexpr IID kServerObjectIid = {0xEBCBF111, 0x4D75, 0x11D3, {0xBF, 0x99, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

// RefreshFolder without an identifier: flag 4 reads the global options again.
constexpr ULONG kRefreshReloadOptions = 0x4;

// Tags the store answers from its descriptor without opening its cache.
constexpr ULONG kFastStoreTags[] = {PR_ENTRYID, PR_STORE_SUPPORT_MASK, PR_MDB_PROVIDER, PROP_TAG(PT_LONG, 0xA00D),
                                    PROP_TAG(PT_LONG, 0xA00E), PROP_TAG(PT_LONG, 0xA00F), PROP_TAG(PT_BOOLEAN, 0xA010)};

// The whole tag is compared, type bits included. PR_ENTRYID's identifier asked for with
// PT_UNSPECIFIED as its type therefore does not match, and such a request takes the slower way
// through the cache.
bool IsFastStoreTag(ULONG tag) {
  for (ULONG fast : kFastStoreTags)
    if (fast == tag) return true;
  return false;
}

// The store's lock for one interface call.
class StoreCall {
 public:
  // The constructor enters the lock and the destructor leaves it, so each early return in a method
  // that declares a StoreCall still unlocks. It keeps only a reference, so the store must outlive
  // it. Copying is deleted because a copy would leave the lock a second time for one entry.
  explicit StoreCall(VNMAPIMsgStore& store) : store_(store) { store_.EnterStoreLock(); }
  ~StoreCall() { store_.LeaveStoreLock(); }
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;

 private:
  VNMAPIMsgStore& store_;
};

}  // namespace

// ---- COM identity ----

int VNMAPIMsgStore::IsInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_ProviderObject)) {
    *object = providerObject_.Get();
    return 1;
  }
  // The cast to IVNMsgStore comes before the conversion to void*, because a void pointer keeps no
  // type and must already hold the address of that interface part of the object, not the address
  // of the whole object.
  if (IsEqualIID(riid, IID_IMAPIProp)) {
    *object = static_cast<IVNMsgStore*>(this);
    return 1;
  }
  return MyIUnknownImpl3::IsInterface(riid, object);
}

// The result pointer is cleared first, so a failed creation or an unknown identifier leaves null
// behind. Each branch fetches into a typed local and stores it only on success. The error of the
// failed call is passed on, not turned into E_NOINTERFACE.
HRESULT VNMAPIMsgStore::QueryOtherInterface(REFIID riid, void** object) {
  *object = nullptr;
  if (IsEqualIID(riid, kServerMapStoreIid)) {
    IServerMapStore* map = nullptr;
    const HRESULT result = CreateServerMapStore(&map);
    if (SUCCEEDED(result)) *object = map;
    return result;
  }
  if (IsEqualIID(riid, kServerObjectIid)) {
    IServerObject* server = nullptr;
    const HRESULT result = serverLink_.GetServerObject(&server);
    if (FAILED(result)) return result;
    *object = server;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// ---- properties ----

HRESULT VNMAPIMsgStore::FailCachedCall(HRESULT result) {
  // Only a failure is recorded, so a later success does not wipe out the error kept from an
  // earlier call. The code itself passes through unchanged, which lets callers end with this call
  // whatever their result.
  if (FAILED(result)) lastError_.SetFromResource(result, IDS_INTERNAL_ERROR);
  return result;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return GetMAPIError(hResult, ulFlags, lppMAPIError);
}

// SetProps and DeleteProps call SaveChanges on the cached object themselves, so there is nothing
// left to write here and the flags are ignored.
HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::SaveChanges(ULONG) {
  StoreCall call(*this);
  return S_OK;  // the store's properties are saved as they are set
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                                   LPSPropValue* lppPropArray) {
  StoreCall call(*this);
  // An empty tag list is refused, while a null list is accepted and goes to the cached object,
  // where MAPI takes it to mean all properties.
  if (lpPropTagArray && lpPropTagArray->cValues == 0) return E_INVALIDARG;
  if (lpcValues == nullptr || lppPropArray == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lpcValues = 0;
  *lppPropArray = nullptr;
  if (lpPropTagArray) {
    // The shortcut is all or nothing. With PR_ENTRYID and PR_MDB_PROVIDER the descriptor answers
    // both; add PR_DISPLAY_NAME and the loop stops with fast false, so the cached object answers
    // all three. That keeps the returned array in one piece and in the order of the request.
    bool fast = true;
    for (ULONG i = 0; i < lpPropTagArray->cValues && fast; ++i) fast = IsFastStoreTag(lpPropTagArray->aulPropTag[i]);
    if (fast) {
      MAPIPropValues values(lpPropTagArray->cValues);
      // A listed tag may still go unhandled by the descriptor. The loop then ends, the values
      // gathered so far are not handed out, and the full request falls through to the cached
      // object.
      for (ULONG i = 0; i < lpPropTagArray->cValues && fast; ++i)
        fast = descriptor_.GetComputedProp(lpPropTagArray->aulPropTag[i], &values, nullptr, this) == kHandled;
      if (fast) {
        values.Detach(lpcValues, lppPropArray);
        return S_OK;
      }
    }
  }
  MAPIObject* object = nullptr;
  // The first argument is 1 in calls that only read and 0 in those that may write, as in SetProps,
  // DeleteProps and OpenProperty with MAPI_MODIFY. The opened object is owned here and must be
  // released once on every path after a successful open.
  HRESULT result = OpenOwnCacheObject(1, this, &object);
  if (SUCCEEDED(result)) {
    result = object->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    object->Release();
  }
  return FailCachedCall(result);
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) {
  StoreCall call(*this);
  MAPIObject* object = nullptr;
  HRESULT result = OpenOwnCacheObject(1, this, &object);
  if (SUCCEEDED(result)) {
    result = object->GetPropList(ulFlags, lppPropTagArray);
    object->Release();
  }
  return FailCachedCall(result);
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                                       ULONG ulFlags, LPUNKNOWN* lppUnk) {
  StoreCall call(*this);
  MAPIObject* object = nullptr;
  // MAPI_MODIFY decides how the cached object is opened, since the property's interface comes from
  // that object and a caller who means to write needs it opened for writing.
  HRESULT result = OpenOwnCacheObject((ulFlags & MAPI_MODIFY) ? 0 : 1, this, &object);
  if (SUCCEEDED(result)) {
    result = object->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
    object->Release();
  }
  return FailCachedCall(result);
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                                   LPSPropProblemArray* lppProblems) {
  StoreCall call(*this);
  MAPIObject* object = nullptr;
  HRESULT result = OpenOwnCacheObject(0, this, &object);
  if (SUCCEEDED(result)) {
    result = object->SetProps(cValues, lpPropArray, lppProblems);
    // The save runs on any success code, so a warning about single properties still keeps those
    // that were set. It must come before Release, while the object holding the changes is still in
    // hand.
    if (SUCCEEDED(result)) result = object->SaveChanges(0);
    object->Release();
  }
  // Success codes other than S_OK are folded into S_OK here; the problem array is what tells the
  // caller about single properties.
  return FAILED(result) ? FailCachedCall(result) : S_OK;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::DeleteProps(LPSPropTagArray lpPropTagArray,
                                                      LPSPropProblemArray* lppProblems) {
  StoreCall call(*this);
  MAPIObject* object = nullptr;
  HRESULT result = OpenOwnCacheObject(0, this, &object);
  if (SUCCEEDED(result)) {
    result = object->DeleteProps(lpPropTagArray, lppProblems);
    // Unlike SetProps, the save needs exactly S_OK. Any other success code skips it and is
    // returned to the caller as it is.
    if (result == S_OK) result = object->SaveChanges(0);
    object->Release();
  }
  return FailCachedCall(result);
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID,
                                                 LPVOID, ULONG, LPSPropProblemArray*) {
  StoreCall call(*this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                                    LPSPropProblemArray*) {
  StoreCall call(*this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid,
                                                          ULONG ulFlags, ULONG* lpcPropNames,
                                                          LPMAPINAMEID** lpppPropNames) {
  StoreCall call(*this);
  MAPIObject* object = nullptr;
  HRESULT result = OpenOwnCacheObject(1, this, &object);
  // Failures in the two name mapping methods are returned directly, without FailCachedCall, so
  // lastError_ is not touched by them here.
  if (FAILED(result)) return result;
  result = object->GetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
  object->Release();
  return result;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                                          LPSPropTagArray* lppPropTags) {
  StoreCall call(*this);
  if (lppPropTags == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (cPropNames != 0 && lppPropNames != nullptr) {
    // Names of the fixed tables map without the cache.
    MAPINameIdMapsReadOnly fixed(nullptr, nullptr, nullptr, cPropNames, lppPropNames);
    MAPIPropTagList tags(cPropNames);
    ULONG errors = 0;
    // The fixed tables count only when they map every name. If one of three names is not found
    // there, the whole list goes to the cached object, so the tags come from one source and keep
    // the order of the names.
    if (fixed.MapNamesToIds(MAPI_STORE, &tags, &errors, nullptr) == S_OK && errors == 0) {
      tags.Detach(lppPropTags);
      // Detach hands the array to the caller; a null array after it is reported as lack of memory.
      return *lppPropTags ? S_OK : E_OUTOFMEMORY;
    }
  }
  // MAPI_CREATE can add new names to the mapping, so the object is opened for writing and saved
  // below. A plain lookup opens it for reading and saves nothing.
  const bool create = (ulFlags & MAPI_CREATE) != 0;
  MAPIObject* object = nullptr;
  HRESULT result = OpenOwnCacheObject(create ? 0 : 1, this, &object);
  if (FAILED(result)) return result;
  result = object->GetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
  if (create && SUCCEEDED(result)) {
    const HRESULT saved = object->SaveChanges(KEEP_OPEN_READWRITE);
    // If the new names could not be saved, the tags are freed and cleared, so the caller never
    // holds identifiers whose mapping was not stored. The save's error replaces the earlier
    // success.
    if (FAILED(saved)) {
      MAPIFreeBuffer(*lppPropTags);
      *lppPropTags = nullptr;
      result = saved;
    }
  }
  object->Release();
  return result;
}

// ---- notifications ----

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                                 LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) {
  // The connection is zeroed before any check, so a failed call leaves no stale number that could
  // later be passed to Unadvise.
  if (lpulConnection) *lpulConnection = 0;
  if (cbEntryID != kEntryIdBytes || lpEntryID == nullptr) return MAPI_E_INVALID_ENTRYID;
  if (supportForCalls_ == nullptr) return E_UNEXPECTED;
  LPNOTIFKEY key = nullptr;
  // The key is built from the path inside the identifier, as NotifyObjectEvent and
  // NotifyFolderGone do. The three must build it alike, or a change would not reach the sinks
  // subscribed to that path. The key is needed only for the Subscribe call and goes back through
  // freeBuffer_, the partner of allocateBuffer_.
  HRESULT result = BuildPathNotifyKey(
      reinterpret_cast<const char*>(reinterpret_cast<const BYTE*>(lpEntryID) + kEntryIdPathOffset), allocateBuffer_,
      &key);
  if (FAILED(result)) return result;
  result = supportForCalls_->Subscribe(key, ulEventMask, 0, lpAdviseSink, lpulConnection);
  freeBuffer_(key);
  return result;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::Unadvise(ULONG ulConnection) {
  if (supportForCalls_ == nullptr) return E_UNEXPECTED;
  return supportForCalls_->Unsubscribe(ulConnection);
}

HRESULT VNMAPIMsgStore::NotifyObjectEvent(VNMAPICommon* object, LPSPropTagArray tags, ULONG eventType) {
  if (object == nullptr) return E_INVALIDARG;
  if (supportForCalls_ == nullptr) return E_UNEXPECTED;
  SBinary entryId{};
  object->GetEntryId(&entryId);
  // The identifier starts out zeroed, so an object that supplies none has a size of 0 and is
  // turned away here, before the path offset is added to a null pointer.
  if (entryId.cb != kEntryIdBytes) return E_INVALIDARG;
  LPNOTIFKEY key = nullptr;
  HRESULT result =
      BuildPathNotifyKey(reinterpret_cast<const char*>(entryId.lpb + kEntryIdPathOffset), allocateBuffer_, &key);
  if (FAILED(result)) return result;
  NOTIFICATION notification{};
  notification.ulEventType = eventType;
  OBJECT_NOTIFICATION& change = notification.info.obj;
  change.cbEntryID = entryId.cb;
  change.lpEntryID = reinterpret_cast<LPENTRYID>(entryId.lpb);
  // Only the low four bits are kept: a type of 0x13 would be reported as 3, which is MAPI_FOLDER.
  change.ulObjType = object->GetObjectType() & 0xF;
  SBinary parentId{};
  // An object without a parent is still announced; its parent fields stay zero from the
  // initialised notification.
  if (VNMAPICommon* parent = object->GetParent()) {
    parent->GetEntryId(&parentId);
    change.cbParentID = parentId.cb;
    change.lpParentID = reinterpret_cast<LPENTRYID>(parentId.lpb);
  }
  change.lpPropTagArray = tags;
  ULONG flags = 0;
  result = supportForCalls_->Notify(key, 1, &notification, &flags);
  freeBuffer_(key);
  return result;
}

// Works from the raw identifier alone, so no folder object is needed. The caller must pass a full
// identifier of kEntryIdBytes bytes, as its size is neither passed nor checked.
HRESULT VNMAPIMsgStore::NotifyFolderGone(const BYTE* entryId) {
  if (supportForCalls_ == nullptr) return E_UNEXPECTED;
  const char* path = reinterpret_cast<const char*>(entryId + kEntryIdPathOffset);
  LPNOTIFKEY key = nullptr;
  HRESULT result = BuildPathNotifyKey(path, allocateBuffer_, &key);
  if (FAILED(result)) return result;
  NOTIFICATION notification{};
  notification.ulEventType = fnevObjectDeleted;
  OBJECT_NOTIFICATION& gone = notification.info.obj;
  gone.cbEntryID = static_cast<ULONG>(kEntryIdBytes);
  gone.lpEntryID = reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId));
  gone.ulObjType = MAPI_FOLDER;
  // The parent: the path after the first '-', its extension from its first '.' made ".fld".
  BYTE parentId[kEntryIdBytes] = {};
  // For the path "7-12-3.fld" the text after the first '-' is "12-3.fld"; cut at the '.' and
  // extended again it gives "12-3.fld" as the parent. For "7-12.a.fld" it gives "12.fld". Without
  // a '-', or if the identifier cannot be built, the deletion is announced with no parent.
  if (const char* dash = std::strchr(path, '-')) {
    std::string parentPath(dash + 1);
    parentPath = parentPath.substr(0, parentPath.find('.')) + ".fld";
    if (SUCCEEDED(BuildEntryId(parentPath.c_str(), entryId + kEntryIdUidOffset, parentId))) {
      // This must follow BuildEntryId, which fills the buffer, because it replaces the bytes ahead
      // of the UID with those of the deleted folder's identifier.
      std::memcpy(parentId, entryId, kEntryIdUidOffset);  // the flags stay the caller's
      gone.cbParentID = static_cast<ULONG>(kEntryIdBytes);
      gone.lpParentID = reinterpret_cast<LPENTRYID>(parentId);
    }
  }
  ULONG flags = 0;
  result = supportForCalls_->Notify(key, 1, &notification, &flags);
  freeBuffer_(key);
  return result;
}

// ---- entry identifiers ----

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                          LPENTRYID lpEntryID2, ULONG, ULONG* lpulResult) {
  if (lpulResult == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lpulResult = FALSE;
  // A null identifier is accepted when its length is 0 and refused when a length is claimed for
  // it. The result was already set to FALSE, so a refusal also reads as not equal.
  if ((lpEntryID1 == nullptr && cbEntryID1 != 0) || (lpEntryID2 == nullptr && cbEntryID2 != 0))
    return MAPI_E_UNKNOWN_ENTRYID;
  ProviderEntryId first;
  ProviderEntryId second;
  first.Set(cbEntryID1, reinterpret_cast<const BYTE*>(lpEntryID1));
  second.Set(cbEntryID2, reinterpret_cast<const BYTE*>(lpEntryID2));
  *lpulResult = CompareProviderEntryIds(first.length, first.length ? first.copy : nullptr, second.length,
                                        second.length ? second.copy : nullptr, GetStoreUid()) == 0;
  return S_OK;
}

// ---- receive folders ----

// The class texts are narrow unless MAPI_UNICODE says they are wide.
HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::SetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID,
                                                           LPENTRYID lpEntryID) {
  // The store offers receive folders only when receiveFolders_ is set. The cast below changes just
  // the pointer type, not the text, so ulFlags must be passed along for the callee to know the
  // character width.
  if (!receiveFolders_) return MAPI_E_NO_SUPPORT;
  return receiveFolders_->SetReceiveFolder(reinterpret_cast<LPSTR>(lpszMessageClass), ulFlags, cbEntryID, lpEntryID);
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG* lpcbEntryID,
                                                           LPENTRYID* lppEntryID, LPTSTR* lppszExplicitClass) {
  if (!receiveFolders_) return MAPI_E_NO_SUPPORT;
  return receiveFolders_->GetReceiveFolder(reinterpret_cast<LPSTR>(lpszMessageClass), ulFlags, lpcbEntryID, lppEntryID,
                                           reinterpret_cast<LPSTR*>(lppszExplicitClass));
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  if (lppTable) *lppTable = nullptr;
  if (!receiveFolders_) return MAPI_E_NO_SUPPORT;
  return receiveFolders_->GetReceiveFolderTable(ulFlags, lppTable);
}

// ---- what the store does not do ----

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::AbortSubmit(ULONG, LPENTRYID, ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetOutgoingQueue(ULONG, LPMAPITABLE* lppTable) {
  if (lppTable) *lppTable = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::SetLockState(LPMESSAGE, ULONG) {
  StoreCall call(*this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::FinishedMsg(ULONG, ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::NotifyNewMail(LPNOTIFICATION) { return MAPI_E_NO_SUPPORT; }

// ---- IVNMsgStore ----

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::RefreshFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) {
  StoreCall call(*this);
  // Without an identifier the call acts on the whole process: the list of failed loads is cleared
  // whatever the flags, and no folder is opened or refreshed.
  if (lpEntryID == nullptr || cbEntryID == 0) {
    if (ulFlags & kRefreshReloadOptions) LoadGlobalOptions();
    // Every folder whose load failed loads again at its next read.
    FailedFolderLoadList::Process().Clear();
    return E_NOTIMPL;
  }
  if (cbEntryID != kEntryIdBytes) return E_INVALIDARG;
  ULONG type = 0;
  LPUNKNOWN opened = nullptr;
  HRESULT result = OpenEntry(cbEntryID, lpEntryID, nullptr, 0, &type, &opened);
  if (FAILED(result)) return result;
  IVNMapiFolder* folder = nullptr;
  // The type is tested first, so QueryInterface runs only on a folder. Anything else that opened,
  // such as a message, gives E_INVALIDARG, and the opened object is released on both branches.
  if (type == MAPI_FOLDER && SUCCEEDED(opened->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(&folder)))) {
    result = folder->Refresh(ulFlags);
    folder->Release();
  } else {
    result = E_INVALIDARG;
  }
  opened->Release();
  return result;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) {
  if (entryIdHex == nullptr) return E_POINTER;
  HRESULT result = VNMAPICommon::GetEntryIdHex(entryIdHex);
  if (SUCCEEDED(result) && storeEntryIdHex) {
    // The store is its own store, so both texts come from the same identifier, each in its own
    // string that the caller frees. If the second fails, the first is freed and cleared, so the
    // caller gets both or neither.
    result = VNMAPICommon::GetEntryIdHex(storeEntryIdHex);
    if (FAILED(result)) {
      SysFreeString(*entryIdHex);
      *entryIdHex = nullptr;
    }
  }
  return result;
}

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::SetOutlookApplication(IUnknown* application) {
  return outlookLink_.SetOutlookApplication(application);
}
