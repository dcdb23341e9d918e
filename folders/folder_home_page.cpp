/*
 * Works out a folder's web view property, which joins an enabled flag and an address, and makes,
 * stores and deletes the local home page behind it. ComputeWebViewProp chooses by folder kind: a
 * workspace gets an address on its server; other folders get the saved address, then an existing
 * page file, and the top folder finally a newly generated page. ResolveUrl or GeneratePage must
 * succeed before AppendPropValue, because they fill the fields it encodes. The property classes
 * see the folder only through HomePageFolder, which VNMAPIFolderHomePage implements over the
 * provider's folder, built anew for each call at the end of the file.
 */
#include "folders/folder_home_page.h"

#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"
#include "folders/load/folder_load_children.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_values.h"
#include "folders/folder_home_page_value.h"
#include "folders/home_page_writer.h"
#include "messages/pages/page_values.h"
#include "messages/pages/page_values_html.h"
#include "messages/pages/summary_item_reads.h"
#include "platform/win32/kernel/files.h"
#include "state/global_options.h"
#include "store/msg_store.h"
#include "state/profile_key.h"
#include "store/service_config.h"
#include "support/interface_refs.h"
#include "support/support_core.h"
#include "support/system_strings.h"
#include "support/text_encodings.h"

namespace {

constexpr const WCHAR* kPageCreator = u"VNCMS.Webview";
// Folder flag: the store's post-login object was made for this folder object.
constexpr ULONG kFolderFlagPostLoginDone = 0x8000000;
constexpr std::u16string_view kWorkspaceView = u"vnweb/View/";
// The top folder's load of the page's collections: its sub-folders, no progress window (the
// load takes it as shown, so it posts no notice of its own).
constexpr ULONG kTopCollectionsSelector = kRefreshSubfolders | kRefreshProgressShown;
// Given to the loaded collection before it is walked.
constexpr ULONG kTopCollectionsWalkOption = 0x100;

// True for a lone backslash or a drive root. In "C:\" the backslash is at index 2 and 2 + 1
// reaches the size 3; "C:" has none, npos + 1 wraps to 0, and the answer is false.
bool IsRootPath(const std::u16string& path) { return path.size() <= 3 && path.find(u'\\') + 1 >= path.size(); }

// Directories and roots do not count as files, so a page path that names one is treated as no
// page.
bool FileExists(const std::u16string& path) {
  if (path.empty() || IsRootPath(path)) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string PercentEncode(std::u16string_view text) {
  const std::string utf8 = WideToUtf8(text);
  size_t length = 0;
  // The first call only measures; the buffer then gets one more place for the terminating zero,
  // which is left out of the result.
  UrlEscape(utf8.c_str(), nullptr, 0, &length);
  std::string escaped(length + 1, '\0');
  if (!UrlEscape(utf8.c_str(), escaped.data(), escaped.size(), nullptr)) return {};
  return std::u16string(escaped.begin(), escaped.begin() + static_cast<std::ptrdiff_t>(length));
}

// Collections the page lists, taken from the folder.
class FolderCollections : public HomePageCollections {
 public:
  // Lets the page writer choose between the cached list and a server load without knowing the
  // folder. The folder is borrowed and must outlive this object.
  explicit FolderCollections(HomePageFolder& folder) : folder_(folder) {}
  HRESULT ListCached(std::vector<IItemObj*>* items) override { return folder_.ListCachedTopCollections(items); }
  HRESULT LoadFromServer(IItemCollection** children) override { return folder_.LoadTopCollectionsFromServer(children); }

 private:
  HomePageFolder& folder_;
};

}  // namespace

// On failure the folder's own error is replaced by MAPI_E_NO_SUPPORT and enabled_ keeps its old
// value.
bool FolderWebViewProp::ReadEnabled(HRESULT* result) {
  const HRESULT answer = folder_.IsHomePageDisabled();
  if (FAILED(answer)) {
    *result = MAPI_E_NO_SUPPORT;
    return false;
  }
  // The question is put the other way round: 0 means not disabled, so only 0 enables the page, and
  // a success of 1 turns it off.
  enabled_ = answer == 0;
  return true;
}

// Only the top folder has a local page, one for each server id. For other kinds the methods built
// on this find no page.
HRESULT FolderWebViewProp::GetPagePath(std::u16string* path) {
  path->clear();
  if (folder_.GetKind() != kFolderKindIpmSubtree) return MAPI_E_NOT_FOUND;
  *path = GetHomePagePath(folder_.GetServerId());
  return path->empty() ? MAPI_E_NOT_FOUND : S_OK;
}

HRESULT FolderWebViewProp::GetFolderPath(std::u16string* path) {
  path->clear();
  if (folder_.GetKind() != kFolderKindIpmSubtree) return MAPI_E_NOT_FOUND;
  // Appended, not "\\" + name: GCC 12 misreads that insert as an overlapping copy at -O3.
  path->assign(u"\\");
  path->append(folder_.GetStoreShortName());
  return S_OK;
}

// A disabled page still gets its address, since enabled_ travels beside it in the value. When no
// address is found the answer is 1, a success code, so callers must compare with S_OK and not use
// SUCCEEDED.
HRESULT FolderWebViewProp::ResolveUrl() {
  HRESULT result = S_OK;
  if (!ReadEnabled(&result)) return result;
  WebViewSettings settings(folder_.GetProfileKey(), folder_.GetServerId());
  // A saved address wins over the generated page, even if the file exists.
  url_ = settings.ReadRootUrl();
  if (!url_.empty()) return S_OK;
  std::u16string page;
  if (FAILED(GetPagePath(&page)) || !FileExists(page)) return 1;
  url_ = MakeFileUrl(page);
  return S_OK;
}

HRESULT FolderWebViewProp::AppendPropValue(ULONG, MAPIPropValues& values) {
  const std::vector<BYTE> bytes = EncodeWebViewInfo(enabled_, url_);
  return values.AddBinary(PR_FOLDER_WEBVIEWINFO, bytes.data(), static_cast<ULONG>(bytes.size()));
}

// Gathers what the writer needs, then writes the page. Each step that fails ends the call before
// the file is touched, except that a missing folder path is let through.
HRESULT FolderWebViewProp::GeneratePage() {
  if (CurrentOptions()->OptionWord2 & kOptionNoHomePageGeneration) return MAPI_E_NO_SUPPORT;
  HRESULT result = S_OK;
  if (!ReadEnabled(&result)) return result;
  std::u16string page;
  result = GetPagePath(&page);
  if (FAILED(result)) return result;
  // Set before the writing, so that after S_OK the caller can append the value at once.
  url_ = MakeFileUrl(page);
  HomePageSource source;
  GetFolderPath(&source.folderPath);
  result = folder_.GetEntryIdsHex(&source.entryIdHex, &source.storeIdHex);
  if (FAILED(result)) return result;
  HeldRef<IItemObj> item;
  result = folder_.NewServerItemWithProps(item.out());
  if (FAILED(result)) return result;
  HeldRef<IServerObject> server;
  result = folder_.GetServerObject(server.out());
  if (FAILED(result)) return result;
  // A new page is entered in the support core's list before it is written. DeletePage removes only
  // files on that list, so a page left out of it would stay on disk.
  if (!FileExists(page)) GetSupportCore().Append(page.c_str(), kPageCreator, 1);
  // The source borrows the server and the collections below; both are locals here and stay alive
  // until WriteHomePage returns.
  source.server = server.get();
  source.profileKey = folder_.GetProfileKey();
  FolderCollections collections(folder_);
  source.collections = &collections;
  result = WriteHomePage(page, source);
  if (SUCCEEDED(result)) WebViewSettings(source.profileKey, folder_.GetServerId()).MarkDirty();
  return result;
}

// Takes a written property value apart and saves its two parts in the settings ResolveUrl reads. A
// value that cannot be decoded falls back to the local page if there is one, else to a disabled
// page without an address.
HRESULT FolderWebViewProp::LoadFromValue(const SPropValue& value) {
  bool decoded = false;
  if (PROP_TYPE(value.ulPropTag) == PT_BINARY && value.Value.bin.cb > 0 && value.Value.bin.lpb)
    decoded = DecodeWebViewInfo(value.Value.bin.lpb, value.Value.bin.cb, &enabled_, &url_);
  if (!decoded) {
    // Both fields are reset because a decode that failed may already have changed them.
    enabled_ = false;
    url_.clear();
    std::u16string page;
    if (SUCCEEDED(GetPagePath(&page)) && FileExists(page)) {
      url_ = MakeFileUrl(page);
      enabled_ = true;
    }
  }
  WebViewSettings settings(folder_.GetProfileKey(), folder_.GetServerId());
  // Both values are written even if the first write fails; the flag's error is then the one
  // reported. Error 5, for example, comes back as 0x80070005.
  const LONG enabledWrite = settings.WriteIsEnabled(enabled_ ? 1 : 0);
  const LONG urlWrite = settings.WriteRootUrl(url_);
  return enabledWrite == ERROR_SUCCESS && urlWrite == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(enabledWrite ? enabledWrite : urlWrite);
}

// Answers 1 when there is nothing to delete: no page file, or a file the support core did not
// list.
HRESULT FolderWebViewProp::DeletePage() {
  if (folder_.GetKind() != kFolderKindIpmSubtree) return MAPI_E_NO_SUPPORT;
  std::u16string page;
  if (FAILED(GetPagePath(&page)) || !FileExists(page)) return 1;
  VnsupCore& core = GetSupportCore();
  const HRESULT listed = core.Contains(page.c_str());
  if (listed != S_OK) return listed == S_FALSE ? 1 : listed;
  const DWORD attributes = GetFileAttributesW(page.c_str());
  // Windows refuses to delete a read-only file, so the attribute is cleared first and the others
  // are kept.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(page.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const HRESULT deleted = core.DeleteLoggedFile(page.c_str());
  return deleted == S_FALSE ? 1 : deleted;
}

// A workspace uses neither the saved address nor a local page: its address is the server's own,
// the view path and the percent-encoded handle.
HRESULT WorkspaceWebViewProp::ResolveUrl() {
  HRESULT result = S_OK;
  if (!ReadEnabled(&result)) return result;
  HeldRef<IServerObject> server;
  result = folder_.GetServerObject(server.out());
  if (FAILED(result)) return result;
  if (!server) return E_FAIL;
  BSTR base = nullptr;
  result = server->GetUrl(&base);
  // The text is copied and the BSTR freed before the result is tested, so a failing call leaks
  // nothing.
  const std::u16string baseUrl = base ? base : u"";
  SysFreeString(base);
  if (FAILED(result)) return result;
  // No slash is put between the first two parts, so the server's address has to end with one.
  url_ = baseUrl + std::u16string(kWorkspaceView) + PercentEncode(folder_.GetServerHandle());
  return result;
}

HRESULT WorkspaceWebViewProp::AppendPropValue(ULONG propId, MAPIPropValues& values) {
  // The turn is asked for only when the page is enabled, so a disabled page does not use it up.
  // The helper's result is ignored: the property is appended even if the helper could not be made.
  if (enabled_ && folder_.TakePostLoginTurn()) folder_.CreatePostLoginHelper();
  return FolderWebViewProp::AppendPropValue(propId, values);
}

// A folder without a usable address gets an error value under the property's tag, so the reader
// still finds an answer for it.
HRESULT ComputeWebViewProp(HomePageFolder& folder, MAPIPropValues& values) {
  if (folder.GetKind() == kFolderKindWorkspace) {
    WorkspaceWebViewProp workspace(folder);
    if (workspace.ResolveUrl() != S_OK) return values.AddErrorValue(PR_FOLDER_WEBVIEWINFO);
    return workspace.AppendPropValue(PROP_ID(PR_FOLDER_WEBVIEWINFO), values);
  }
  FolderWebViewProp prop(folder);
  // Generation is tried only after ResolveUrl gave no address, and only for the top folder; this
  // is where reading a property can write a file.
  if (prop.ResolveUrl() == S_OK || (folder.GetKind() == kFolderKindIpmSubtree && prop.GeneratePage() == S_OK))
    return prop.AppendPropValue(PROP_ID(PR_FOLDER_WEBVIEWINFO), values);
  return values.AddErrorValue(PR_FOLDER_WEBVIEWINFO);
}

// --- the provider folder ---

int VNMAPIFolderHomePage::GetKind() { return folder_->GetKind(); }

ULONG VNMAPIFolderHomePage::GetServerId() {
  MAPICacheStore* store = folder_->GetStore();
  return store ? store->GetServerId() : 0;
}

std::u16string VNMAPIFolderHomePage::GetProfileKey() {
  char key[kProfileKeyChars] = {0};
  if (!folder_->GetSupport() || FAILED(MakeProfileKeyFromSupport(folder_->GetSupport(), key))) return {};
  return std::u16string(key, key + std::char_traits<char>::length(key));
}

std::u16string VNMAPIFolderHomePage::GetStoreShortName() {
  IUnknown* storeInterface = nullptr;
  if (FAILED(folder_->GetFolderStore()->QueryStoreInterface(IID_IMsgStore, reinterpret_cast<void**>(&storeInterface))) ||
      !storeInterface)
    return {};
  // The store object comes with a reference of its own, so the interface can go first; the name is
  // copied before that reference is released.
  VNMAPIMsgStore* store = GetMsgStoreObject(storeInterface);
  storeInterface->Release();
  if (!store) return {};
  std::u16string name;
  if (store->Config() && store->Config()->GetShortDisplayName()) name = store->Config()->GetShortDisplayName();
  store->Release();
  return name;
}

HRESULT VNMAPIFolderHomePage::GetServerObject(IServerObject** server) { return folder_->GetServerObject(server); }

// Both texts are written only on success. The qualified call runs the VNMAPICommon version even if
// the folder has an override.
HRESULT VNMAPIFolderHomePage::GetEntryIdsHex(std::u16string* folderHex, std::u16string* storeHex) {
  BString folderText;
  BString storeText;
  const HRESULT result = folder_->VNMAPICommon::GetEntryIdHex(folderText.Receive(), storeText.Receive());
  if (FAILED(result)) return result;
  *folderHex = folderText.GetText() ? folderText.GetText() : u"";
  *storeHex = storeText.GetText() ? storeText.GetText() : u"";
  return S_OK;
}

HRESULT VNMAPIFolderHomePage::NewServerItemWithProps(IItemObj** item) { return folder_->NewServerItemWithProps(item); }

std::u16string VNMAPIFolderHomePage::GetServerHandle() {
  const char* handle = folder_->GetServerHandle();
  return handle ? std::u16string(handle, handle + std::char_traits<char>::length(handle)) : std::u16string();
}

HRESULT VNMAPIFolderHomePage::IsHomePageDisabled() { return folder_->IsHomePageDisabled(); }

// The mark is kept on the folder because this adapter lives for one call only. It is set before
// the helper is made, so a failed attempt is not repeated for that folder object.
bool VNMAPIFolderHomePage::TakePostLoginTurn() {
  if (folder_->GetFolderFlags() & kFolderFlagPostLoginDone) return false;
  folder_->AddFolderFlags(kFolderFlagPostLoginDone);
  return true;
}

HRESULT VNMAPIFolderHomePage::CreatePostLoginHelper() {
  IUnknown* storeInterface = nullptr;
  if (FAILED(folder_->GetFolderStore()->QueryStoreInterface(IID_IMsgStore, reinterpret_cast<void**>(&storeInterface))) ||
      !storeInterface)
    return E_FAIL;
  VNMAPIMsgStore* store = GetMsgStoreObject(storeInterface);
  storeInterface->Release();
  if (!store) return E_FAIL;
  const HRESULT result = store->ServerLink().CreatePostLoginHelper();
  store->Release();
  return result;
}

// Fills the list in the directory's sorted order. The items added carry references that pass to
// the caller.
HRESULT VNMAPIFolderHomePage::ListCachedTopCollections(std::vector<IItemObj*>* items) {
  MAPIDirectory* directory = nullptr;
  // The directory is created if need be, so a folder that never cached a child yields an empty
  // list and not an error.
  HRESULT result = folder_->OpenChildDirectory(MAPI_FOLDER, TRUE, &directory);
  if (FAILED(result) || !directory) return FAILED(result) ? result : E_FAIL;
  directory->SortEntries();
  MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCount(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    VNMAPIFolder* child = nullptr;
    if (!entry || FAILED(folder_->OpenChildFolder(entry->GetName(), &child)) || !child) continue;
    // Links to containers are left out, as are local folders.
    if (child->Descriptor().IsServerContainer() && !child->Descriptor().IsLinkObject()) {
      IItemObj* item = nullptr;
      // A child whose item cannot be made still takes its place as a null, so whoever walks the
      // list must expect nulls.
      if (FAILED(child->NewServerItemWithProps(&item))) item = nullptr;
      items->push_back(item);
    }
    static_cast<IVNMapiFolder*>(child)->Release();
  }
  directory->Release();
  return S_OK;
}

HRESULT VNMAPIFolderHomePage::LoadTopCollectionsFromServer(IItemCollection** children) {
  *children = nullptr;
  // The top folder's own load of its sub-folders, without a progress window or a table: the
  // server's collections and workspaces under its root, as the folder tree lists them.
  IItemCollection* loaded = nullptr;
  const HRESULT result = folder_->LoadChildrenFromServer(kTopCollectionsSelector, nullptr, nullptr, &loaded);
  // Only S_OK with a collection counts. Other success codes become E_FAIL, so a caller never sees
  // success with a null pointer.
  if (result != S_OK || !loaded) {
    if (loaded) loaded->Release();
    return FAILED(result) ? result : E_FAIL;
  }
  loaded->SetOptions(kTopCollectionsWalkOption);
  *children = loaded;
  return S_OK;
}

HRESULT ComputeFolderWebViewProp(VNMAPIFolder* folder, MAPIPropValues& values) {
  VNMAPIFolderHomePage page(folder);
  return ComputeWebViewProp(page, values);
}

HRESULT StoreWrittenWebViewValue(VNMAPIFolder* folder, const SPropValue& value) {
  VNMAPIFolderHomePage page(folder);
  return FolderWebViewProp(page).LoadFromValue(value);
}

HRESULT DeleteFolderHomePage(VNMAPIFolder* folder) {
  VNMAPIFolderHomePage page(folder);
  return FolderWebViewProp(page).DeletePage();
}

HRESULT GenerateFolderHomePage(VNMAPIFolder* folder) {
  VNMAPIFolderHomePage page(folder);
  return FolderWebViewProp(page).GeneratePage();
}

// Reads the setting of the store's server, not of this folder; any value but 0 means the pages are
// shown.
bool StoreShowsHomePages(VNMAPIFolder* folder) {
  VNMAPIFolderHomePage page(folder);
  return ReadStoreHomePagesEnabled(page.GetProfileKey(), page.GetServerId()) != 0;
}
