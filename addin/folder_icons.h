// The class icons of server folders in Outlook's folder list: the provider records a folder
// when Outlook has read its sub-folders, the add-in collects the record on a timer tick and
// sets the folder's and its direct sub-folders' pictures through Folder.SetCustomIcon.
// On Outlook's thread only.
#pragma once

#include <string>

#include "addin/folder_icon_cache.h"
#include "platform/mapi.h"
#include "platform/ole.h"

struct IItemObj;

// The provider's server handle text of a folder.
inline constexpr ULONG kPropServerHandleText = PROP_TAG(PT_STRING8, 0x6612);
// The store root's handle text starts so: it keeps Outlook's own icon.
inline constexpr const char* kStoreRootHandleMark = "Server-";
// A folder that maps a server object: its pictures are the item's variant 1234.
inline constexpr const char* kMappedHandleMark = "[MAP-";
inline constexpr SHORT kMappedIconVariant = 1234;
// SetVnFolderIcon's answer for an item that shows no icon of its own.
inline constexpr HRESULT kFolderIconNone = 1;

// The desktop client's item as the cache's picture source.
class ItemIconSource final : public FolderIconSource {
 public:
  explicit ItemIconSource(IItemObj* item) : item_(item) {}
  HRESULT IconKind(SHORT variant, LONG* kind) override;
  HRESULT IconPicture(SHORT variant, LONG form, IPictureDisp** picture) override;

 private:
  IItemObj* item_;
};

// The variant a folder's pictures are asked for: 1234 for a mapped folder, else 0.
SHORT FolderIconVariant(const std::string& handleText);

// Sets the Outlook folder's icon from the source's second picture: E_INVALIDARG for an empty
// handle text or the store's root, 1 for icon kind 4, E_NOINTERFACE when no picture could be
// cached, else SetCustomIcon's answer.
HRESULT SetFolderIconFrom(IDispatch* folder, const std::string& handleText, FolderIconSource& source,
                          FolderIconCache& cache);
// The same for a provider folder: its handle text and item interface asked first (the item
// interface's failure is answered as it is).
HRESULT SetVnFolderIcon(IDispatch* folder, IMAPIProp* vnFolder, FolderIconCache& cache);

// Outlook's folder for the two hexadecimal entry identifiers: 1 without an Application.
HRESULT GetFolderFromId(IDispatch* application, const WCHAR* storeHex, const WCHAR* folderHex, IDispatch** folder);

// The icons of the Outlook folder and of its direct sub-folders that are provider folders:
// getting the provider folder's or reading the sub-folder collection's failure, else 0.
HRESULT UpdateFolderIconsOf(IDispatch* folder, FolderIconCache& cache);
