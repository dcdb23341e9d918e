// IVNMapiFolder as MAPI callers see it: which methods run inside the store's lock, and the
// bodies of the folder's own small methods. Methods this folder does not serve yet answer
// MAPI_E_NO_SUPPORT (inside the lock where their slot takes it).
#include <atomic>
#include <cstring>
#include <new>

#include "folders/folder_changes.h"
#include "folders/folder_home_page.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "messages/message_object.h"
#include "state/global_options.h"
#include "store/outlook_app_link.h"
#include "state/service_settings.h"
#include "support/registry_keys.h"
#include "server/object_descriptor.h"
#include "vnclient/server.h"

namespace {

// One value for the whole process, shared by all folder objects. It is atomic because the methods
// that set and clear it take no store lock.
std::atomic<LONG> processFlag{0};

// The special folders the add-in opens by name, and the store properties that name them.
constexpr const char* kInboxName = "Inbox-1";
constexpr const char* kContactsName = "Contacts-1";
constexpr ULONG kPropInboxEntryId = PROP_TAG(PT_BINARY, 0x660A);
constexpr ULONG kPropContactsEntryId = PROP_TAG(PT_BINARY, 0x660C);

// Outlook's policy that lets stores other than the default one run home pages, under the
// running Outlook's major version.
constexpr const WCHAR* kHomePagePolicyKeyFormat = u"Software\\Policies\\Microsoft\\Office\\%u.0\\Outlook\\Security";
// Read as a DWORD; a missing value counts as 0, which turns home pages off.
constexpr const WCHAR* kHomePagePolicyValue = u"NonDefaultStoreScript";
// Outlook versions up to this one have no such policy.
constexpr DWORD kLastOutlookWithoutHomePagePolicy = 11;
// The subtree's home page property, named when a shortcut changes the subtree.
constexpr ULONG kPropFolderWebViewInfo = PROP_TAG(PT_BINARY, 0x36DF);

}  // namespace

LONG GetFolderProcessFlag() { return processFlag.load(); }

// ---- Unlocked -----------------------------------------------------------------------------

HRESULT VNMAPIFolder::SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                        ULONG ulSearchFlags) {
  // Stopping a search goes ahead without a server session; any other call must get one first, and
  // its failure is returned as it is.
  if (!(ulSearchFlags & STOP_SEARCH)) {
    const HRESULT hr = EnsureServerSession();
    if (FAILED(hr)) return hr;
  }
  return SetSearchCriteriaBody(lpRestriction, lpContainerList, ulSearchFlags);
}

HRESULT VNMAPIFolder::SetSearchCriteriaBody(LPSRestriction, LPENTRYLIST, ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIFolder::GetSearchCriteria(ULONG, LPSRestriction* lppRestriction, LPENTRYLIST* lppContainerList,
                                        ULONG*) {
  // The outputs are cleared although the call fails, so a caller that frees them regardless does
  // not free garbage.
  if (lppRestriction) *lppRestriction = nullptr;
  if (lppContainerList) *lppContainerList = nullptr;
  return MAPI_E_NO_SUPPORT;
}

// The window handle and the progress object are dropped here: the body gets only the list and the
// flags.
HRESULT VNMAPIFolder::SetReadFlags(LPENTRYLIST lpMsgList, ULONG_PTR, LPMAPIPROGRESS, ULONG ulFlags) {
  return SetReadFlagsBody(lpMsgList, ulFlags);
}

HRESULT VNMAPIFolder::GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG, ULONG* lpulMessageStatus) {
  return GetMessageStatusBody(cbEntryID, lpEntryID, lpulMessageStatus);
}

HRESULT VNMAPIFolder::SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus, ULONG ulNewStatusMask,
                                       ULONG* lpulOldStatus) {
  return SetMessageStatusBody(cbEntryID, lpEntryID, ulNewStatus, ulNewStatusMask, lpulOldStatus);
}

HRESULT VNMAPIFolder::SaveContentsSort(LPSSortOrderSet, ULONG) { return E_NOTIMPL; }

HRESULT VNMAPIFolder::GetEntryIdHex(BSTR* entryIdHex, BSTR* storeEntryIdHex) {
  return VNMAPICommon::GetEntryIdHex(entryIdHex, storeEntryIdHex);
}

// Turns the name into a store property tag, the tag into an entry identifier through the
// descriptor store, and lets the store open that entry. On success the caller owns one reference
// to the folder.
HRESULT VNMAPIFolder::OpenSpecialFolder(LPCWSTR name, IVNMapiFolder** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  if (!name) return E_INVALIDARG;
  const std::string narrow = AnsiOfWide(name);
  ULONG tag = 0;
  // The match is exact and case-sensitive. Any other name leaves the tag 0, which is refused
  // below.
  if (narrow == kInboxName) tag = kPropInboxEntryId;
  if (narrow == kContactsName) tag = kPropContactsEntryId;
  VNDescriptorStore* store = GetDescriptorStore();
  const BYTE* entryId = nullptr;
  // The order matters: the lookup runs only with a known tag and a store to ask. An unknown name
  // and a folder that cannot be found both end as E_INVALIDARG.
  if (!tag || !store || FAILED(store->FindSpecialFolderByTag(tag, &entryId)) || !entryId) return E_INVALIDARG;
  ULONG objectType = 0;
  IUnknown* opened = nullptr;
  HRESULT hr = store_->OpenStoreEntry(kEntryIdBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entryId)),
                                      &IID_IVNMapiFolder, 0, &objectType, &opened);
  // A store may answer success and no object.
  if (FAILED(hr) || !opened) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
  // QueryInterface takes the caller's own reference, so the one from opening is released whether
  // or not it succeeds.
  hr = opened->QueryInterface(IID_IVNMapiFolder, reinterpret_cast<void**>(folder));
  opened->Release();
  return hr;
}

HRESULT VNMAPIFolder::DisplayMessageSummary(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) {
  // The size is checked here because the message is created from the bare pointer, with no length
  // passed along.
  if (cbEntryID != kEntryIdBytes || !lpEntryID) return E_INVALIDARG;
  VNMAPIMessage* message = nullptr;
  HRESULT hr = CreateMessageObject(reinterpret_cast<const BYTE*>(lpEntryID), kOpenMessageReadOnly, &message);
  if (FAILED(hr)) return hr;
  hr = message->DisplaySummary(ulFlags);
  // Released whatever DisplaySummary answered; its result is what the caller gets.
  message->Release();
  return hr;
}

HRESULT VNMAPIFolder::SetOutlookApplication(IUnknown* application) {
  OutlookAppLink* link = store_ ? store_->GetOutlookLink() : nullptr;
  return link ? link->SetOutlookApplication(application) : E_UNEXPECTED;
}

HRESULT VNMAPIFolder::GetOutlookFolder(IDispatch** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  OutlookAppLink* link = store_ ? store_->GetOutlookLink() : nullptr;
  if (!link) return E_UNEXPECTED;
  BSTR entryIdHex = nullptr;
  BSTR storeEntryIdHex = nullptr;
  HRESULT hr = VNMAPICommon::GetEntryIdHex(&entryIdHex, &storeEntryIdHex);
  if (SUCCEEDED(hr)) hr = link->GetOutlookFolder(entryIdHex, storeEntryIdHex, folder);
  // Both strings start as null and SysFreeString accepts null, so this cleanup serves every
  // outcome above.
  SysFreeString(entryIdHex);
  SysFreeString(storeEntryIdHex);
  return hr;
}

// Passes two gates in turn: Outlook's policy, then the store's own setting. Both answers, 0 for on
// and 1 for off, are success codes, so callers must compare the value; SUCCEEDED alone cannot tell
// them apart.
HRESULT VNMAPIFolder::IsHomePageDisabled() {
  const int kind = GetKind();
  if (kind != kFolderKindIpmSubtree && kind != kFolderKindWorkspace) return MAPI_E_NO_SUPPORT;
  const DWORD major = CurrentOptions()->OutlookMajor();
  // For major version 16 the key is "Software\Policies\Microsoft\Office\16.0\Outlook\Security";
  // version 11 skips the policy and goes straight to the store's setting.
  if (major > kLastOutlookWithoutHomePagePolicy) {
    WCHAR path[128] = {};
    wsprintfW(path, kHomePagePolicyKeyFormat, static_cast<unsigned>(major));
    RegistryKey policy(HKEY_CURRENT_USER, path);
    if (policy.QueryDword(kHomePagePolicyValue, 0) == 0) return 1;
  }
  return StoreShowsHomePages(this) ? 0 : 1;
}

// The gate GetHierarchyTable passes before it builds a table. Folder kinds ordered below the IPM
// subtree need no server and pass at once, so the numeric order of the kinds matters here.
HRESULT VNMAPIFolder::AdmitServerTable() {
  if (GetKind() < kFolderKindIpmSubtree) return S_OK;
  // Word never loads server hierarchies unless the user allows it.
  if ((CurrentOptions()->OptionWord3 & kOptions3HostIsWord) && GetSettingWordDisallowsHierarchyLoad() != 0)
    return E_NOTIMPL;
  const HRESULT hr = EnsureServerSession();
  // Other success codes of the session call are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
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
  // The scope object holds the lock until the method returns, so the whole body call in the return
  // statement runs inside it. The methods below rely on the same pattern.
  FolderLockScope lock(this);
  return SaveChangesBody(ulFlags);
}

HRESULT VNMAPIFolder::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) {
  FolderLockScope lock(this);
  return SetPropsBody(cValues, lpPropArray, lppProblems);
}

// Hands out the three folder tables as properties and leaves every other tag to FolderProps. It
// takes no lock itself; GetHierarchyTable and GetContentsTable each take it.
HRESULT VNMAPIFolder::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                   LPUNKNOWN* lppUnk) {
  const bool hierarchy = ulPropTag == PR_CONTAINER_HIERARCHY;
  const bool associated = ulPropTag == PR_FOLDER_ASSOCIATED_CONTENTS;
  if (!hierarchy && !associated && ulPropTag != PR_CONTAINER_CONTENTS)
    return FolderProps::OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
  if (!lppUnk) return E_POINTER;
  *lppUnk = nullptr;
  // The tables are objects, not values: they open only as tables.
  if (!lpiid || *lpiid != IID_IMAPITable) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  // For these tags the interface options carry the table flags. Associated contents have no getter
  // of their own: the added MAPI_ASSOCIATED makes GetContentsTable choose them.
  const ULONG tableFlags = ulInterfaceOptions | (associated ? MAPI_ASSOCIATED : 0);
  LPMAPITABLE table = nullptr;
  const HRESULT opened =
      hierarchy ? GetHierarchyTable(tableFlags, &table) : GetContentsTable(tableFlags, &table);
  // On failure *lppUnk stays null; on success the table's reference passes to the caller.
  if (FAILED(opened)) return opened;
  *lppUnk = table;
  return S_OK;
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
  // Admission comes before the table is made and may open the server session, so that happens with
  // the store's lock held. A refusal leaves *lppTable null.
  const HRESULT admitted = AdmitServerTable();
  if (FAILED(admitted)) return admitted;
  return MakeHierarchyTable(ulFlags, lppTable);
}

HRESULT VNMAPIFolder::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  FolderLockScope lock(this);
  return OpenEntryBody(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT VNMAPIFolder::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) {
  FolderLockScope lock(this);
  return CreateMessageBody(lpInterface, ulFlags, lppMessage);
}

HRESULT VNMAPIFolder::CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR ulUIParam,
                                   LPMAPIPROGRESS lpProgress, ULONG ulFlags) {
  FolderLockScope lock(this);
  return CopyMessagesBody(lpMsgList, lpInterface, lpDestFolder, ulUIParam, lpProgress, ulFlags);
}

// The progress object is not passed on, unlike in CopyMessages; the window handle is.
HRESULT VNMAPIFolder::DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS, ULONG ulFlags) {
  FolderLockScope lock(this);
  return DeleteMessagesBody(lpMsgList, ulUIParam, ulFlags);
}

HRESULT VNMAPIFolder::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                   LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER* lppFolder) {
  FolderLockScope lock(this);
  return CreateFolderWithCheckin(ulFolderType, lpszFolderName, lpszFolderComment, lpInterface, ulFlags, lppFolder);
}

HRESULT VNMAPIFolder::CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                                 LPTSTR lpszNewFolderName, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                 ULONG ulFlags) {
  FolderLockScope lock(this);
  return CopyFolderBody(cbEntryID, lpEntryID, lpInterface, lpDestFolder, lpszNewFolderName, ulUIParam, lpProgress,
                        ulFlags);
}

HRESULT VNMAPIFolder::DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR ulUIParam, LPMAPIPROGRESS,
                                   ULONG ulFlags) {
  FolderLockScope lock(this);
  return DeleteFolderBody(cbEntryID, lpEntryID, ulUIParam, ulFlags);
}

HRESULT VNMAPIFolder::EmptyFolder(ULONG_PTR ulUIParam, LPMAPIPROGRESS, ULONG ulFlags) {
  FolderLockScope lock(this);
  return EmptyFolderBody(ulUIParam, ulFlags);
}

HRESULT VNMAPIFolder::Refresh(ULONG ulFlags) {
  FolderLockScope lock(this);
  return RefreshBody(ulFlags);
}

// Makes a child folder bound to the given server object and announces it. Only the IPM subtree
// accepts shortcuts. The caller gets the new folder's reference, and *folder stays null on every
// failure after the pointer check.
HRESULT VNMAPIFolder::AddShortcutFolder(IUnknown* serverObject, LPVOID, ULONG ulFlags, IVNMapiFolder** folder) {
  FolderLockScope lock(this);
  if (!folder) return E_POINTER;
  *folder = nullptr;
  if (GetKind() != kFolderKindIpmSubtree) return MAPI_E_NO_SUPPORT;
  IServerObject* server = nullptr;
  // This query only proves that the object is a server object. Binding below uses the original
  // pointer, so the extra reference is released on each path that got it.
  if (!serverObject ||
      FAILED(serverObject->QueryInterface(IID_IServerObject, reinterpret_cast<void**>(&server))) || !server)
    return E_INVALIDARG;
  auto* shortcut = new (std::nothrow) VNMAPIFolder(this);
  if (!shortcut) {
    server->Release();
    return E_OUTOFMEMORY;
  }
  // Set before binding, so the descriptor is already marked as a link when BindToServerObject
  // runs.
  shortcut->descriptor_.SetLinkFlag(1);
  HRESULT hr = shortcut->BindToServerObject(serverObject);
  server->Release();
  if (FAILED(hr)) {
    // The caller holds this folder, not the shortcut, so the error text must be copied over before
    // the shortcut goes away. If the shortcut recorded no error, this folder's last error is left
    // alone.
    if (FAILED(shortcut->lastError_.Result())) lastError_.SetText(shortcut->lastError_.Result(), shortcut->lastError_.Text());
    static_cast<IVNMapiFolder*>(shortcut)->Release();
    return hr;
  }
  if (!(ulFlags & kShortcutKeepHomePage) && store_) {
    // The deletion's result is ignored, since having no page to delete is a normal answer and must
    // not fail the call. It comes before the notification, so a listener that reads the property
    // again does so after the deletion was tried.
    DeleteFolderHomePage(this);
    // The macro declares a one-tag array with the layout of SPropTagArray, hence the cast below.
    // Naming the tag tells listeners which property changed.
    SizedSPropTagArray(1, webView) = {1, {kPropFolderWebViewInfo}};
    store_->NotifyObjectEvent(this, reinterpret_cast<LPSPropTagArray>(&webView), fnevObjectModified);
  }
  // The count is raised before the broadcast, so receivers that ask for it see the new subfolder
  // included.
  itemData_.AdjustSubfolderCount(1);
  BroadcastChange(folder_change::kSubfolderCounts | folder_change::kSubfolderAdded,
                  static_cast<IVNMapiFolder*>(shortcut), nullptr, nullptr);
  *folder = shortcut;
  return S_OK;
}
