// IVNMsgStore::OpenServerItem: the folder that shows the container of a desktop-client item,
// an open one when there is one, else found from the IPM subtree down the item's lineage.
#include <string>

#include "folders/folder_object.h"
#include "store/msg_store.h"
#include "server/container_lineage.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

std::string AnsiText(BSTR text) {
  AString narrow;
  narrow.AssignWide(text ? text : u"");
  return narrow.GetTextOrEmpty();
}

}  // namespace

HRESULT STDMETHODCALLTYPE VNMAPIMsgStore::OpenServerItem(ULONG ulFlags, IUnknown* object, IMAPIFolder** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = nullptr;
  if (object == nullptr) return E_INVALIDARG;
  Held<IItemObj> item;
  HRESULT result = object->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item.p));
  if (FAILED(result)) return result;
  Held<IItemObj> container;
  result = item.p->GetContainer(&container.p);
  if (FAILED(result) || container.p == nullptr) return FAILED(result) ? result : E_FAIL;
  BSTR handle = nullptr;
  result = container.p->GetHandle(&handle);
  if (FAILED(result)) return result;
  const std::string handleText = AnsiText(handle);
  SysFreeString(handle);

  EnterStoreLock();
  VNMAPICommon* open = nullptr;
  result = openFolders_.FindByHandle(handleText.c_str(), &open);
  LeaveStoreLock();
  if (SUCCEEDED(result)) {
    result = static_cast<IVNMapiFolder*>(dynamic_cast<VNMAPIFolder*>(open))
                 ->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(folder));
    open->Release();
    return result;
  }
  // The lineage query asks the server; the store stays usable by its other callers meanwhile.
  Held<IItemCollection> lineage;
  result = FetchDocumentToMessage(serverLink_, ulFlags, container.p, &lineage.p);
  if (FAILED(result)) return result;
  EnterStoreLock();
  result = OpenFolderOfLineage(lineage.p, folder);
  LeaveStoreLock();
  return result;
}

HRESULT VNMAPIMsgStore::OpenFolderOfLineage(IItemCollection* lineage, IMAPIFolder** folder) {
  VARIANT_BOOL atEnd = VARIANT_TRUE;
  lineage->AtEnd(&atEnd);
  Held<IItemObj> first;
  if (atEnd || FAILED(lineage->Next(&atEnd, &first.p)) || first.p == nullptr) return E_FAIL;
  VNMAPIFolder* current = nullptr;
  HRESULT result = OpenIpmSubtree(&current);
  if (FAILED(result)) return result;
  // The containers above the first element, from the top down: each the named child folder
  // of the one before.
  while (!atEnd) {
    Held<IItemObj> element;
    result = lineage->Next(&atEnd, &element.p);
    if (FAILED(result) || element.p == nullptr) {
      static_cast<IVNMapiFolder*>(current)->Release();
      return FAILED(result) ? result : E_FAIL;
    }
    VNMAPIFolder* child = nullptr;
    result = current->FindChildFolderByItemName(element.p, &child);
    static_cast<IVNMapiFolder*>(current)->Release();
    current = child;
    if (FAILED(result)) return result;
  }
  VNMAPIFolder* found = nullptr;
  result = current->FindChildFolderByItemName(first.p, &found);
  static_cast<IVNMapiFolder*>(current)->Release();
  if (FAILED(result)) return result;
  result = static_cast<IVNMapiFolder*>(found)->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(folder));
  static_cast<IVNMapiFolder*>(found)->Release();
  return result;
}
