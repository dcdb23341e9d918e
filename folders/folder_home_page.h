// Folder home pages: the web view value of the IPM top folder (a URL the user chose, or the
// page generated from the home-page templates) and of workspaces (the server's own view of
// the workspace), with the per-store settings and the page file's life.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi.h"

class MAPIPropValues;
class VNMAPIFolder;
struct IItemCollection;
struct IItemObj;
struct IServerObject;

// What a home page needs of its folder and store.
class HomePageFolder {
 public:
  virtual ~HomePageFolder() = default;
  virtual int GetKind() = 0;
  virtual ULONG GetServerId() = 0;
  virtual std::u16string GetProfileKey() = 0;
  // The store's short display name (the product name, a dash and the server name).
  virtual std::u16string GetStoreShortName() = 0;
  virtual HRESULT GetServerObject(IServerObject** server) = 0;
  // The folder's and the store's entry identifiers in upper-case hexadecimal.
  virtual HRESULT GetEntryIdsHex(std::u16string* folderHex, std::u16string* storeHex) = 0;
  virtual HRESULT NewServerItemWithProps(IItemObj** item) = 0;
  // The folder's server handle text ("Workspace-42").
  virtual std::u16string GetServerHandle() = 0;
  // MAPI_E_NO_SUPPORT for folders without home pages, 1 when they are off, 0 when on.
  virtual HRESULT IsHomePageDisabled() = 0;
  // True the first time it is asked for this folder object (the post-login object is made
  // once per folder).
  virtual bool TakePostLoginTurn() = 0;
  virtual HRESULT CreatePostLoginHelper() = 0;
  // The page's top-level collections (see HomePageCollections).
  virtual HRESULT ListCachedTopCollections(std::vector<IItemObj*>* items) = 0;
  virtual HRESULT LoadTopCollectionsFromServer(IItemCollection** children) = 0;
};

class FolderWebViewProp {
 public:
  explicit FolderWebViewProp(HomePageFolder& folder) : folder_(folder) {}
  virtual ~FolderWebViewProp() = default;
  FolderWebViewProp(const FolderWebViewProp&) = delete;
  FolderWebViewProp& operator=(const FolderWebViewProp&) = delete;

  // S_OK with a URL, 1 without, MAPI_E_NO_SUPPORT for folders without home pages.
  virtual HRESULT ResolveUrl();
  // Appends the value to the array (which has room for one more).
  virtual HRESULT AppendPropValue(ULONG propId, MAPIPropValues& values);
  // Writes the page file of the IPM top folder; its URL becomes the value's.
  HRESULT GeneratePage();
  // Keeps what Outlook wrote as the store's "IsEnabled" and "RootUrl".
  HRESULT LoadFromValue(const SPropValue& value);
  // Deletes the generated page when the file-creation log lists it: S_OK, 1 when there is
  // none or it is not listed, MAPI_E_NO_SUPPORT for other folders.
  HRESULT DeletePage();
  // IPM top folder only, else MAPI_E_NOT_FOUND.
  HRESULT GetPagePath(std::u16string* path);
  HRESULT GetFolderPath(std::u16string* path);

  bool IsEnabled() const { return enabled_; }
  const std::u16string& Url() const { return url_; }

 protected:
  // Enabled from the disabled answer; false with MAPI_E_NO_SUPPORT in *result.
  bool ReadEnabled(HRESULT* result);

  HomePageFolder& folder_;
  bool enabled_ = false;
  std::u16string url_;
};

class WorkspaceWebViewProp : public FolderWebViewProp {
 public:
  using FolderWebViewProp::FolderWebViewProp;
  // "<server base URL>vnweb/View/<handle>", the handle percent-encoded.
  HRESULT ResolveUrl() override;
  // Makes the store's post-login object once per folder while home pages are on.
  HRESULT AppendPropValue(ULONG propId, MAPIPropValues& values) override;
};

// PR_FOLDER_WEBVIEWINFO as the folder's property computation gives it: the value, or the
// error value MAPI_E_NOT_FOUND.
HRESULT ComputeWebViewProp(HomePageFolder& folder, MAPIPropValues& values);

// The home page view of a provider folder.
class VNMAPIFolderHomePage : public HomePageFolder {
 public:
  explicit VNMAPIFolderHomePage(VNMAPIFolder* folder) : folder_(folder) {}
  int GetKind() override;
  ULONG GetServerId() override;
  std::u16string GetProfileKey() override;
  std::u16string GetStoreShortName() override;
  HRESULT GetServerObject(IServerObject** server) override;
  HRESULT GetEntryIdsHex(std::u16string* folderHex, std::u16string* storeHex) override;
  HRESULT NewServerItemWithProps(IItemObj** item) override;
  std::u16string GetServerHandle() override;
  HRESULT IsHomePageDisabled() override;
  bool TakePostLoginTurn() override;
  HRESULT CreatePostLoginHelper() override;
  HRESULT ListCachedTopCollections(std::vector<IItemObj*>* items) override;
  HRESULT LoadTopCollectionsFromServer(IItemCollection** children) override;

 private:
  VNMAPIFolder* folder_;
};

// The entry points the folder calls: the property computation, a value Outlook wrote, the
// page's deletion when a shortcut folder is added, its generation after a load, and whether
// the folder's store shows home pages (its "IsEnabled" setting).
HRESULT ComputeFolderWebViewProp(VNMAPIFolder* folder, MAPIPropValues& values);
HRESULT StoreWrittenWebViewValue(VNMAPIFolder* folder, const SPropValue& value);
HRESULT DeleteFolderHomePage(VNMAPIFolder* folder);
HRESULT GenerateFolderHomePage(VNMAPIFolder* folder);
bool StoreShowsHomePages(VNMAPIFolder* folder);
