/*
 * Creates an item object in process, gives it the handle text and fetches it, passing its single
 * reference to the caller.
 */
#include "server_item.h"

#include <string>

#include "vnclient/ids.h"

namespace e2etest {

IItemObj* FetchServerItem(std::u16string_view handle) {
  IItemObj* item = nullptr;
  if (CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj, reinterpret_cast<void**>(&item)) !=
          S_OK ||
      !item)
    return nullptr;
  BSTR text = SysAllocString(std::u16string(handle).c_str());
  LONG status = 0;
  // Both calls may succeed while the status still reports a failed fetch.
  const bool fetched = text && item->SetHandle(text) == S_OK && item->Fetch(&status) == S_OK && status == 0;
  SysFreeString(text);
  if (!fetched) {
    item->Release();
    return nullptr;
  }
  return item;
}

}  // namespace e2etest
