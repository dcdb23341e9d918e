/*
 * Puts the provider's class pictures on folders in Outlook's list. UpdateFolderIconsOf finds the
 * provider folder behind an Outlook folder, hands both to SetVnFolderIcon, and repeats this for
 * the direct sub-folders. SetVnFolderIcon reads the handle text and wraps the folder's item in an
 * ItemIconSource; SetFolderIconFrom then gets a picture through the caller's cache and passes it
 * to Outlook by a late-bound call. GetFolderFromId stands apart and turns a pair of entry
 * identifiers into a folder object.
 */
#include "addin/folder_icons.h"

#include <cstring>

#include "addin/outlook_helpers.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"

namespace {

constexpr LONG kNoIconKind = vnclient::kIconNone;

// The folder's handle text; empty when it has none.
std::string HandleTextOf(IMAPIProp* folder) {
  LPSPropValue value = nullptr;
  if (FAILED(HrGetOneProp(folder, kPropServerHandleText, &value)) || value == nullptr) return {};
  std::string text;
  // The returned tag is compared before the union is read, because a value of another type would
  // not hold a string pointer. The text is copied here, before MAPIFreeBuffer takes the memory
  // away.
  if (value->ulPropTag == kPropServerHandleText && value->Value.lpszA != nullptr) text = value->Value.lpszA;
  MAPIFreeBuffer(value);
  return text;
}

// The argument only borrows the caller's picture reference, so it is not cleared after the call;
// VariantClear would release a reference this function does not own.
HRESULT SetCustomIcon(IDispatch* folder, IPictureDisp* picture) {
  DISPID member = DISPID_UNKNOWN;
  HRESULT hr = vnp::GetDispatchId(folder, u"SetCustomIcon", &member);
  if (FAILED(hr)) return hr;
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_DISPATCH;
  argument.pdispVal = picture;
  VARIANT result;
  VariantInit(&result);
  hr = vnp::InvokeById(folder, member, DISPATCH_METHOD, &argument, 1, &result);
  VariantClear(&result);
  return hr;
}

// Initialises the value without clearing it first, so a VARIANT used again must have been emptied
// or had its object taken. After a failure it is already cleared and the caller has nothing to
// free.
HRESULT GetDispatchValue(IDispatch* target, const WCHAR* name, WORD flags, VARIANT* arguments, UINT count,
                         VARIANT* value) {
  VariantInit(value);
  const HRESULT hr = vnp::InvokeByName(target, name, flags, arguments, count, value);
  if (FAILED(hr)) VariantClear(value);
  return hr;
}

}  // namespace

HRESULT ItemIconSource::IconKind(SHORT variant, LONG* kind) {
  if (item_ == nullptr) return E_POINTER;
  return item_->GetIconKind(variant, kind);
}

HRESULT ItemIconSource::IconPicture(SHORT variant, LONG form, IPictureDisp** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  if (item_ == nullptr) return E_POINTER;
  VARIANT asked;
  VariantInit(&asked);
  asked.vt = VT_I2;
  asked.iVal = variant;
  IUnknown* object = nullptr;
  HRESULT hr = item_->GetIconPicture(asked, form, &object);
  if (FAILED(hr) || object == nullptr) return hr;  // no picture: the cache tells it apart
  hr = object->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(picture));
  object->Release();
  return hr;
}

SHORT FolderIconVariant(const std::string& handleText) {
  return handleText.find(kMappedHandleMark) != std::string::npos ? kMappedIconVariant : 0;
}

HRESULT SetFolderIconFrom(IDispatch* folder, const std::string& handleText, FolderIconSource& source,
                          FolderIconCache& cache) {
  if (handleText.empty() || handleText.find(kStoreRootHandleMark) != std::string::npos) return E_INVALIDARG;
  int index = 0;
  cache.Lookup(source, FolderIconVariant(handleText), false, true, &index);
  // The kind is asked only for a non-zero index, as 0 means the lookup found no entry.
  // kFolderIconNone is 1, which SUCCEEDED accepts although no icon was set.
  if (index != 0 && cache.KindOf(index) == kNoIconKind) return kFolderIconNone;
  IPictureDisp* picture = nullptr;
  if (index == 0 || FAILED(cache.GetPicture(index, false, &picture))) return E_NOINTERFACE;
  const HRESULT hr = SetCustomIcon(folder, picture);
  picture->Release();
  return hr;
}

HRESULT SetVnFolderIcon(IDispatch* folder, IMAPIProp* vnFolder, FolderIconCache& cache) {
  if (folder == nullptr || vnFolder == nullptr) return E_POINTER;
  const std::string handleText = HandleTextOf(vnFolder);
  // Tested here as well as in SetFolderIconFrom, so that the store's root is turned away before
  // its item interface is asked for.
  if (handleText.empty() || handleText.find(kStoreRootHandleMark) != std::string::npos) return E_INVALIDARG;
  IItemObj* item = nullptr;
  const HRESULT hr = vnFolder->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item));
  if (FAILED(hr)) return hr;
  if (item == nullptr) return E_NOINTERFACE;
  ItemIconSource source(item);
  const HRESULT set = SetFolderIconFrom(folder, handleText, source, cache);
  // The source keeps a plain pointer without a reference, so the item may go only after
  // SetFolderIconFrom has returned.
  item->Release();
  return set;
}

HRESULT GetFolderFromId(IDispatch* application, const WCHAR* storeHex, const WCHAR* folderHex, IDispatch** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = nullptr;
  if (application == nullptr) return kNoOutlookObject;
  IDispatch* outlook = nullptr;
  HRESULT hr = application->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&outlook));
  if (FAILED(hr)) return hr;
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = SysAllocString(u"MAPI");
  VARIANT value;
  hr = GetDispatchValue(outlook, u"GetNameSpace", DISPATCH_METHOD, &argument, 1, &value);
  VariantClear(&argument);
  outlook->Release();
  if (FAILED(hr)) return hr;
  IDispatch* nameSpace = TakeDispatch(value);
  if (nameSpace == nullptr) return E_NOINTERFACE;
  VARIANT ids[2];
  for (VARIANT& id : ids) VariantInit(&id);
  ids[0].vt = VT_BSTR;
  ids[0].bstrVal = SysAllocString(folderHex != nullptr ? folderHex : u"");
  ids[1].vt = VT_BSTR;
  ids[1].bstrVal = SysAllocString(storeHex != nullptr ? storeHex : u"");
  // SysAllocString answers null only when memory runs out here, since a null identifier was
  // replaced by an empty text. The clean-up below suits both branches, as clearing a null BSTR
  // does nothing.
  if (ids[0].bstrVal == nullptr || ids[1].bstrVal == nullptr) {
    hr = E_OUTOFMEMORY;
  } else {
    hr = GetDispatchValue(nameSpace, u"GetFolderFromID", DISPATCH_METHOD, ids, 2, &value);
    if (SUCCEEDED(hr)) *folder = TakeDispatch(value);
  }
  for (VARIANT& id : ids) VariantClear(&id);
  nameSpace->Release();
  return hr;
}

HRESULT UpdateFolderIconsOf(IDispatch* folder, FolderIconCache& cache) {
  IVNMapiFolder* vnFolder = nullptr;
  HRESULT hr = GetVnMapiFolder(folder, &vnFolder);
  if (FAILED(hr)) return hr;
  // The answer is dropped on purpose of the loop below: a folder that gets no icon still has its
  // sub-folders updated.
  SetVnFolderIcon(folder, vnFolder, cache);
  vnFolder->Release();
  VARIANT value;
  hr = GetDispatchValue(folder, u"Folders", DISPATCH_PROPERTYGET, nullptr, 0, &value);
  if (FAILED(hr)) return hr;
  IDispatch* folders = TakeDispatch(value);
  if (folders == nullptr) return E_NOINTERFACE;
  hr = GetDispatchValue(folders, u"Count", DISPATCH_PROPERTYGET, nullptr, 0, &value);
  LONG count = 0;
  // Converted in place so that lVal can be read whatever numeric type came back. On failure the
  // count stays 0 and the error leaves by the last line.
  if (SUCCEEDED(hr) && FAILED(VariantChangeType(&value, &value, 0, VT_I4))) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) count = value.lVal;
  VariantClear(&value);
  // Outlook's collections count from 1, so a count of 3 asks for items 1, 2 and 3. Nothing in the
  // loop changes hr: a child that cannot be read, or is no provider folder, is passed over without
  // ending the run.
  for (LONG i = 1; SUCCEEDED(hr) && i <= count; ++i) {
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    position.lVal = i;
    if (FAILED(GetDispatchValue(folders, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &position, 1, &value))) {
      continue;
    }
    IDispatch* child = TakeDispatch(value);
    if (child == nullptr) continue;
    IVNMapiFolder* childFolder = nullptr;
    if (SUCCEEDED(GetVnMapiFolder(child, &childFolder))) {
      SetVnFolderIcon(child, childFolder, cache);
      childFolder->Release();
    }
    child->Release();
  }
  folders->Release();
  return SUCCEEDED(hr) ? S_OK : hr;
}
