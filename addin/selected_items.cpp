/*
 * Reaches the server items behind Outlook's selection through late-bound calls.
 * ForEachSelectedItem walks the selection and owns the explorer, the selection and each item; the
 * two public lookups pass it a visitor that turns an Outlook item into a provider message. One
 * stops at the first match, the other gathers the client item of every match into a list.
 * ReloadItemFromServer works on a client item alone.
 */
#include "addin/selected_items.h"

#include <functional>

#include "addin/outlook_helpers.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

HRESULT GetObjectMember(IDispatch* target, const WCHAR* name, WORD flags, VARIANT* argument, IDispatch** object) {
  *object = nullptr;
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = vnp::InvokeByName(target, name, flags, argument, argument != nullptr ? 1 : 0, &value);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *object = TakeDispatch(value);
  // Success without an object becomes E_POINTER, so callers may use and release the object after
  // any success.
  return *object != nullptr ? S_OK : E_POINTER;
}

// Calls visit with each item of the active explorer's selection, from item 1 on, until it
// answers false. kNothingSelected without an Application, an explorer or a selected item;
// a failing Outlook call's failure; else S_OK.
HRESULT ForEachSelectedItem(IDispatch* application,
                            const std::function<bool(IDispatch* explorer, IDispatch* item)>& visit) {
  if (application == nullptr) return kNothingSelected;
  IDispatch* explorer = nullptr;
  HRESULT hr = GetActiveExplorer(application, &explorer);
  if (FAILED(hr)) return hr;
  if (explorer == nullptr) return kNothingSelected;
  IDispatch* selection = nullptr;
  hr = GetObjectMember(explorer, u"Selection", DISPATCH_PROPERTYGET, nullptr, &selection);
  LONG count = 0;
  if (SUCCEEDED(hr)) {
    VARIANT value;
    VariantInit(&value);
    hr = vnp::InvokeByName(selection, u"Count", DISPATCH_PROPERTYGET, nullptr, 0, &value);
    // Converts the count to a 32-bit integer, in case the property arrives in another variant
    // type.
    if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_I4);
    if (SUCCEEDED(hr)) count = value.lVal;
    VariantClear(&value);
  }
  if (SUCCEEDED(hr) && count <= 0) hr = kNothingSelected;
  // kNothingSelected is 1, which SUCCEEDED accepts, so it has to be tested separately. Outlook's
  // collections count from 1, hence the start and the inclusive end.
  for (LONG index = 1; SUCCEEDED(hr) && hr != kNothingSelected && index <= count; ++index) {
    VARIANT position;
    VariantInit(&position);
    position.vt = VT_I4;
    position.lVal = index;
    IDispatch* item = nullptr;
    hr = GetObjectMember(selection, u"Item", DISPATCH_METHOD, &position, &item);
    if (FAILED(hr)) break;
    // The item is released straight after the visit; a visitor that wants to keep it must call
    // AddRef.
    const bool goOn = visit(explorer, item);
    item->Release();
    if (!goOn) break;
  }
  if (selection != nullptr) selection->Release();
  explorer->Release();
  return hr;
}

}  // namespace

HRESULT GetSelectedVnMessage(IDispatch* application, const WCHAR* messageClass, IVNMapiMessage** message,
                             IDispatch** outlookItem) {
  if (message == nullptr) return E_POINTER;
  *message = nullptr;
  if (outlookItem != nullptr) *outlookItem = nullptr;
  HRESULT found = kNothingSelected;
  const HRESULT walked = ForEachSelectedItem(application, [&](IDispatch* explorer, IDispatch* item) {
    found = GetVnMapiMessage(item, explorer, message, messageClass);
    // Only S_OK together with a message counts as a match. Any other pairing drops the message,
    // notes a result and moves on to the next item, so that message is null or owned by the caller
    // at the end.
    if (found != S_OK || *message == nullptr) {
      if (*message != nullptr) ReleaseAndClear(*message);
      if (found == S_OK) found = E_UNEXPECTED;
      return true;
    }
    if (outlookItem != nullptr) {
      *outlookItem = item;
      item->AddRef();
    }
    return false;
  });
  // A walk that broke off or found nothing selected outranks the lookup's own result.
  return walked == S_OK ? found : walked;
}

HRESULT CollectSelectedItemObjects(IDispatch* application, IItemCollection** items) {
  if (items == nullptr) return E_POINTER;
  *items = nullptr;
  IItemCollection* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                              reinterpret_cast<void**>(&list))) ||
      list == nullptr) {
    return E_UNEXPECTED;
  }
  HRESULT last = kNothingSelected;
  // Every lookup overwrites last, so the final item decides. A provider message followed by a
  // plain item leaves the plain item's result and the list is released; in the reverse order the
  // list is handed out with one entry.
  const HRESULT walked = ForEachSelectedItem(application, [&](IDispatch* explorer, IDispatch* item) {
    IVNMapiMessage* message = nullptr;
    last = GetVnMapiMessage(item, explorer, &message);
    if (message == nullptr) return true;
    if (IItemObj* itemObject = ClientItemOf(message)) {
      VARIANT flags;
      VariantInit(&flags);
      flags.vt = VT_I4;
      flags.lVal = kSelectedItemAddFlags;
      VARIANT extra;
      VariantInit(&extra);
      extra.vt = VT_I4;
      extra.lVal = kSelectedItemAddExtra;
      list->Add(itemObject, flags, extra);
      itemObject->Release();
    }
    message->Release();
    return true;
  });
  const HRESULT answer = walked == S_OK ? last : walked;
  if (answer == S_OK) {
    *items = list;
  } else {
    list->Release();
  }
  return answer;
}

IItemObj* ClientItemOf(IUnknown* object) {
  IItemObj* item = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item)))) {
    return nullptr;
  }
  return item;
}

HRESULT ReloadItemFromServer(IItemObj* item) {
  if (item == nullptr) return E_POINTER;
  ULONG flags = 0;
  // The reload flags are added to the item's present ones, so 0x2 becomes 0x810003; unreadable
  // flags count as 0. Flags and both masks have to be set before the fetch, which works by them.
  if (FAILED(item->GetFetchFlags(&flags))) flags = 0;
  item->SetFetchFlags(flags | kReloadFetchFlags);
  item->SetPropertyMask(kReloadPropertyMask);
  item->SetPropertyMask2(kReloadPropertyMask2);
  LONG status = 0;
  return item->FetchFromServer(kReloadFetchWhat, kReloadFetchDepth, &status);
}
