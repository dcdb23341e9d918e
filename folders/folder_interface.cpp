// IVNMapiFolder as MAPI callers see it: which methods run inside the store's lock, and the
// bodies of the folder's own small methods. Methods this folder does not serve yet answer
// MAPI_E_NO_SUPPORT (inside the lock where their slot takes it).
#include <atomic>
#include <cstring>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "server/object_descriptor.h"

namespace {

std::atomic<LONG> processFlag{0};

// The special folders the add-in opens by name, and the store properties that name them.
constexpr const char* kInboxName = "Inbox-1";
constexpr const char* kContactsName = "Contacts-1";
constexpr ULONG kPropInboxEntryId = PROP_TAG(PT_BINARY, 0x660A);
constexpr ULONG kPropContactsEntryId = PROP_TAG(PT_BINARY, 0x660C);

}  // namespace

LONG GetFolderProcessFlag() { return processFlag.load(); }

// ---- Unlocked -----------------------------------------------------------------------------

HRESULT VNMAPIFolder::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return GetMAPIError(hResult, ulFlags, lppMAPIError);
}

HRESULT VNMAPIFolder::SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIFolder::GetSearchCriteria(ULONG, LPSRestriction* lppRestriction, LPENTRYLIST* lppContainerList,
                                        ULONG*) {
  if (lppRestriction) *lppRestriction = nullptr;
  if (lppContainerList) *lppContainerList = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIFolder::GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIFolder::SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIFolder::SaveContentsSort(LPSSortOrderSet, ULONG) { return E_NOTIMPL; }

HRESULT VNMAPIFolder::GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) {
  return VNMAPICommon::GetEntryIdHex(entryIdHex, storeEntryIdHex);
}

HRESULT VNMAPIFolder::OpenSpecialFolder(LPCWSTR name, IVNMapiFolder** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  if (!name) return E_INVALIDARG;
  const std::string narrow = AnsiOfWide(name);
  ULONG tag = 0;
  if (narrow == kInboxName) tag = kPropInboxEntryId;
  if (narrow == kContactsName) tag = kPropContactsEntryId;
  VNDescriptorStore* store = GetDescriptorStore();
  const BYTE* entryId = nullptr;
  if (!tag || !store || FAILED(store->FindSpecialFolderByTag(tag, &entryId)) || !entryId) return E_INVALIDARG;
  ULONG objectType = 0;
  IUnknown* opened = nullptr;
  HRESULT hr = store_->OpenStoreEntry(kEntryIdBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId)),
                                      &IID_IVNMapiFolder, 0, &objectType, &opened);
  if (FAILED(hr)) return hr;
  hr = opened->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(folder));
  opened->Release();
  return hr;
}

HRESULT VNMAPIFolder::DisplayMessageSummary(ULONG, LPENTRYID, ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIFolder::SetOutlookApplication(IUnknown*) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIFolder::GetOutlookFolder(IDispatch** folder) {
  if (folder) *folder = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::SetProcessFlag(LONG value) {
  processFlag = value;
  return S_OK;
}

HRESULT VNMAPIFolder::ClearProcessFlag() {
  processFlag = 0;
  return S_OK;
}

// ---- Locked -------------------------------------------------------------------------------

HRESULT VNMAPIFolder::SaveChanges(ULONG ulFlags) {
  FolderLockScope lock(this);
  return SaveChangesBody(ulFlags);
}

HRESULT VNMAPIFolder::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                               LPSPropValue* lppPropArray) {
  FolderLockScope lock(this);
  return GetPropsBody(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

HRESULT VNMAPIFolder::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) {
  FolderLockScope lock(this);
  return SetPropsBody(cValues, lpPropArray, lppProblems);
}

HRESULT VNMAPIFolder::GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  FolderLockScope lock(this);
  if (!lppTable) return E_POINTER;
  *lppTable = nullptr;
  return (ulFlags & MAPI_ASSOCIATED) ? MakeAssociatedContentsTable(ulFlags, lppTable)
                                     : MakeContentsTable(ulFlags, lppTable);
}

HRESULT VNMAPIFolder::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  FolderLockScope lock(this);
  if (!lppTable) return E_POINTER;
  *lppTable = nullptr;
  return MakeHierarchyTable(ulFlags, lppTable);
}

HRESULT VNMAPIFolder::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  FolderLockScope lock(this);
  return OpenEntryBody(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT VNMAPIFolder::CreateMessage(LPCIID, ULONG, LPMESSAGE* lppMessage) {
  FolderLockScope lock(this);
  if (lppMessage) *lppMessage = nullptr;
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  FolderLockScope lock(this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  FolderLockScope lock(this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                   LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER* lppFolder) {
  FolderLockScope lock(this);
  return CreateFolderBody(ulFolderType, lpszFolderName, lpszFolderComment, lpInterface, ulFlags, lppFolder);
}

HRESULT VNMAPIFolder::CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  FolderLockScope lock(this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  FolderLockScope lock(this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  FolderLockScope lock(this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::Refresh(ULONG) {
  FolderLockScope lock(this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT VNMAPIFolder::AddShortcutFolder(IUnknown*, LPVOID, ULONG, IVNMapiFolder** folder) {
  FolderLockScope lock(this);
  if (folder) *folder = nullptr;
  return MAPI_E_NO_SUPPORT;
}
