/*
 * Brings what Outlook shows for the selected item up to date, after checking that the UiRequest's
 * texts belong to that item. One path reloads the item, redraws two ribbon controls and compares
 * the lock state with the expected one. The other takes two calls: ReselectItem clears the
 * selection and parks the explorer and item in a SelectionReplay, and ReplaySelection later adds
 * the item back and empties the replay.
 */
#include "addin/deferred_ui_work.h"

#include "addin/outlook_helpers.h"
#include "addin/ribbon_state.h"
#include "addin/selected_items.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"

namespace {

// The selected item's client item object (AddRef'd), or null.
IItemObj* ItemObjectOf(IUnknown* selectedItem) {
  IItemObj* item = nullptr;
  if (selectedItem == nullptr ||
      FAILED(selectedItem->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(&item)))) {
    return nullptr;
  }
  return item;
}

// Takes over the BSTR: the text is copied and the original freed, so the caller must not use it
// afterwards. Null gives an empty string.
std::u16string TakeText(BSTR text) {
  std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  return copy;
}

std::u16string HandleTextOf(IItemObj* item) {
  BSTR handle = nullptr;
  if (FAILED(item->GetHandle(&handle))) handle = nullptr;
  return TakeText(handle);
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Whether text begins with prefix, ASCII letters compared without regard to case.
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
  // Keeps text[i] in range below; an empty prefix matches any text.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

bool ReadingPaneVisible(IDispatch* explorer) {
  VARIANT pane;
  VariantInit(&pane);
  pane.vt = VT_I4;
  pane.lVal = kReadingPane;
  VARIANT visible;
  VariantInit(&visible);
  const HRESULT hr = vnp::InvokeByName(explorer, u"IsPaneVisible", DISPATCH_METHOD, &pane, 1, &visible);
  // Converted in place, as the answer may come in another type. VARIANT_TRUE is -1, hence the test
  // against VARIANT_FALSE. A failed call counts as hidden.
  const bool shown = SUCCEEDED(hr) && VariantChangeType(&visible, &visible, 0, VT_BOOL) == S_OK &&
                     visible.boolVal != VARIANT_FALSE;
  VariantClear(&visible);
  return shown;
}

// The single item of the explorer's selection (AddRef'd): E_POINTER when the selection gives
// no item, E_UNEXPECTED for another count.
HRESULT SingleSelectedItem(IDispatch* explorer, IDispatch** item) {
  *item = nullptr;
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = vnp::InvokeByName(explorer, u"Selection", DISPATCH_PROPERTYGET, nullptr, 0, &value);
  if (FAILED(hr)) return hr;
  IDispatch* selection = TakeDispatch(value);
  if (selection == nullptr) return E_POINTER;
  hr = vnp::InvokeByName(selection, u"Count", DISPATCH_PROPERTYGET, nullptr, 0, &value);
  // Brings any numeric type to VT_I4 before lVal is read; counts of 0 and 2 both end as
  // E_UNEXPECTED.
  if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_I4);
  if (SUCCEEDED(hr) && value.lVal != 1) hr = E_UNEXPECTED;
  VariantClear(&value);
  if (SUCCEEDED(hr)) {
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    // Outlook's collections count from 1.
    index.lVal = 1;
    hr = vnp::InvokeByName(selection, u"Item", DISPATCH_METHOD, &index, 1, &value);
    if (SUCCEEDED(hr)) {
      *item = TakeDispatch(value);
      if (*item == nullptr) hr = E_POINTER;
    }
    VariantClear(&value);
  }
  selection->Release();
  return hr;
}

}  // namespace

void SplitReselectText(const std::u16string& text, std::u16string (&texts)[3]) {
  // The backslash is looked for only after the last slash: "a/b/c\d\e" gives "a/b/", "c" and
  // "d\e".
  const size_t slash = text.rfind(u'/');
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  texts[0] = text.substr(0, start);
  const size_t backslash = text.find(u'\\', start);
  if (backslash == std::u16string::npos) {
    texts[1] = text.substr(start);
    // The array is the caller's and may still hold an earlier text.
    texts[2].clear();
  } else {
    texts[1] = text.substr(start, backslash - start);
    texts[2] = text.substr(backslash + 1);
  }
}

HRESULT RefreshLockStateControls(IUnknown* selectedItem, IRibbonUI* ribbon, const UiRequest& request) {
  if (ribbon == nullptr) return E_UNEXPECTED;
  IItemObj* item = ItemObjectOf(selectedItem);
  if (item == nullptr) return E_UNEXPECTED;
  HRESULT hr = E_INVALIDARG;
  // Another item leaves hr at E_INVALIDARG and is neither reloaded nor redrawn.
  if (HandleTextOf(item) == request.texts[2]) {
    ReloadItemFromServer(item);
    InvalidateRibbonControl(ribbon, kLockStateButton);
    InvalidateRibbonControl(ribbon, kLockOwnerEdit);
    LONG locked = 0;
    if (FAILED(item->GetLockState(&locked))) locked = 0;
    // With value 1 and locked 0 the answer is kLockStateNotYet. That is 1, which SUCCEEDED
    // accepts, so callers must compare with S_OK.
    const bool expected = request.value != 0 ? locked != 0 : locked == 0;
    hr = expected ? S_OK : kLockStateNotYet;
  }
  item->Release();
  return hr;
}

// The struct has no destructor, so its owner must call this or ReplaySelection to give the two
// references back.
void SelectionReplay::Clear() {
  stamp = 0;
  ReleaseAndClear(item);
  ReleaseAndClear(explorer);
}

HRESULT ReselectItem(IUnknown* selectedItem, IRibbonUI* ribbon, IDispatch* application, const UiRequest& request,
                     SelectionReplay& replay) {
  if (ribbon == nullptr) return E_UNEXPECTED;
  IItemObj* item = ItemObjectOf(selectedItem);
  if (item == nullptr) return E_UNEXPECTED;
  // The handle must match exactly; the URL is fetched only then and needs just to begin with
  // texts[0], in any ASCII case.
  bool matches = HandleTextOf(item) == request.texts[2];
  if (matches) {
    BSTR url = nullptr;
    if (FAILED(item->GetUrl(&url))) url = nullptr;
    matches = StartsWithNoCase(TakeText(url), request.texts[0]);
  }
  item->Release();
  if (!matches) return E_INVALIDARG;

  IDispatch* explorer = nullptr;
  if (GetActiveExplorer(application, &explorer) != S_OK || explorer == nullptr) {
    ReleaseAndClear(explorer);
    return E_INVALIDARG;
  }
  // This S_OK leaves the replay as it was, so only its stamp shows whether a re-selection is
  // pending.
  if (!ReadingPaneVisible(explorer)) {
    explorer->Release();
    return S_OK;
  }
  IDispatch* selected = nullptr;
  // Fetched before ClearSelection, after which the selection could no longer supply it.
  HRESULT hr = SingleSelectedItem(explorer, &selected);
  if (SUCCEEDED(hr)) {
    DISPID clear = DISPID_UNKNOWN;
    hr = vnp::GetDispatchId(explorer, u"ClearSelection", &clear);
    if (SUCCEEDED(hr)) hr = vnp::InvokeById(explorer, clear, DISPATCH_METHOD, nullptr, 0, nullptr);
  }
  if (FAILED(hr)) {
    ReleaseAndClear(selected);
    explorer->Release();
    return hr;
  }
  // Releases a pair left from an earlier request. Both new references then pass to the replay, so
  // neither is released here.
  replay.Clear();
  replay.explorer = explorer;
  replay.item = selected;
  replay.stamp = request.stamp;
  return S_OK;
}

void ReplaySelection(SelectionReplay& replay) {
  // Zeroed before the calls into Outlook, so the replay already reads as none while they run.
  replay.stamp = 0;
  if (replay.explorer != nullptr && replay.item != nullptr && ReadingPaneVisible(replay.explorer)) {
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_DISPATCH;
    // Borrows the replay's reference: no VariantClear here, because Clear releases it below.
    item.pdispVal = replay.item;
    vnp::InvokeByName(replay.explorer, u"AddToSelection", DISPATCH_METHOD, &item, 1, nullptr);
  }
  replay.Clear();
}
