/*
 * Reads items through the desktop client's COM objects and turns them into plain structs and text.
 * ReadServerDocument and ListServerContainer both begin with FetchItem, which makes a new item
 * object for the handle and fetches it, and then query that object. Unreadable texts come out
 * empty and a failed size call is passed over, while failures of the lock, version and contents
 * calls go back to the caller.
 */
#include "tools/vnshell/server_items.h"

#include "tools/vnshell/console_text.h"
#include "tools/vnshell/held_interface.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace vnshell {
namespace {

// A BSTR the holder frees.
struct HeldText {
  BSTR p = nullptr;
  HeldText() = default;
  explicit HeldText(const std::u16string& text) : p(SysAllocString(text.c_str())) {}
  // Copying is barred because two holders would free the same BSTR.
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;
  ~HeldText() { SysFreeString(p); }
  std::u16string Text() const { return p != nullptr ? std::u16string(p) : std::u16string(); }
};

// The item of the handle, fetched anew from the server.
HRESULT FetchItem(const std::u16string& handle, IItemObj** item) {
  *item = nullptr;
  Held<IItemObj> fetched;
  HRESULT hr = CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj, fetched.out_void());
  if (FAILED(hr)) return hr;
  const HeldText text(handle);
  if (FAILED(hr = fetched.p->SetHandle(text.p))) return hr;
  LONG status = 0;
  if (FAILED(hr = fetched.p->Fetch(&status))) return hr;
  // The call can succeed and still report a nonzero status; callers see that as an item not found.
  if (status != 0) return MAPI_E_NOT_FOUND;
  *item = fetched.p;
  // The caller now owns the reference; clearing the holder keeps it from releasing the item on
  // return.
  fetched.p = nullptr;
  return S_OK;
}

// Taking the getter as a member pointer lets one helper read names, handles, class names and lock
// owners. A failed getter and an empty property look the same to the caller.
std::u16string TextOf(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*getter)(BSTR*)) {
  HeldText text;
  return SUCCEEDED((item->*getter)(&text.p)) ? text.Text() : std::u16string();
}

}  // namespace

HRESULT ReadServerDocument(const std::u16string& handle, ServerDocument* document) {
  *document = ServerDocument();
  Held<IItemObj> item;
  HRESULT hr = FetchItem(handle, item.out());
  if (FAILED(hr)) return hr;
  document->name = TextOf(item.p, &IItemObj::GetDisplayName);
  // The result is not checked: a size that cannot be read does not fail the whole document, and
  // the field starts at -1.
  item.p->GetSize(&document->size);
  LONG locked = 0;
  if (FAILED(hr = item.p->GetLockState(&locked))) return hr;
  document->locked = locked != 0;
  // The owner is asked for only under a lock, so lockOwner stays empty otherwise.
  if (document->locked) document->lockOwner = TextOf(item.p, &IItemObj::GetLockOwner);
  Held<IItemCollection> versions;
  if (FAILED(hr = item.p->GetCollection(vnclient::kCollectionVersions, versions.out()))) return hr;
  return versions.p->GetCount(&document->versions);
}

HRESULT ListServerContainer(const std::u16string& handle, std::vector<ServerChild>* children) {
  children->clear();
  Held<IItemObj> container;
  HRESULT hr = FetchItem(handle, container.out());
  if (FAILED(hr)) return hr;
  LONG status = 0;
  if (FAILED(hr = container.p->FetchChildren(vnclient::kFetchChildrenProps, &status))) return hr;
  if (status != 0) return MAPI_E_CALL_FAILED;
  Held<IItemCollection> contents;
  if (FAILED(hr = container.p->GetChildren(vnclient::kChildrenContents, contents.out()))) return hr;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // Reset also tells whether the collection is already at its end, so an empty container skips the
  // loop.
  contents.p->Reset(&atEnd);
  while (atEnd == VARIANT_FALSE) {
    Held<IItemObj> child;
    // Next sets atEnd along with the child, and the flag is tested only after the child is
    // appended, so a last child that arrives with the end flag is kept. On a failure, children
    // keeps the entries read so far.
    if (FAILED(hr = contents.p->Next(&atEnd, child.out()))) return hr;
    if (child.p == nullptr) break;
    ServerChild shown;
    shown.handle = TextOf(child.p, &IItemObj::GetHandle);
    shown.name = TextOf(child.p, &IItemObj::GetDisplayName);
    shown.className = TextOf(child.p, &IItemObj::GetClassNameText);
    child.p->GetSize(&shown.size);
    children->push_back(std::move(shown));
  }
  return S_OK;
}

std::u16string FolderHandle(IMAPIFolder* folder) {
  LPSPropValue value = nullptr;
  std::u16string handle;
  if (SUCCEEDED(HrGetOneProp(folder, kFolderHandleTag, &value))) handle = value->Value.lpszW;
  // The text was copied into handle above, so the buffer can go; when the property was not read,
  // value is null, which MAPIFreeBuffer accepts.
  MAPIFreeBuffer(value);
  return handle;
}

std::string ServerDocumentText(const std::u16string& handle, const ServerDocument& document) {
  std::string text = Shown(handle) + " \"" + Shown(document.name) + "\": " + std::to_string(document.versions) +
                     (document.versions == 1 ? " version, " : " versions, ") + std::to_string(document.size) +
                     " bytes, ";
  text += document.locked ? "locked by " + Shown(document.lockOwner) : std::string("not locked");
  return text;
}

}  // namespace vnshell
