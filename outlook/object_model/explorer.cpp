/*
 * Keeps an explorer's current folder and selection as counted references and tells event sinks
 * about changes. Late-bound calls enter through Member, which reads the state or goes through
 * Select; the user's actions come in through SwitchFolder, Select and Close. FolderSwitch and
 * SelectionChange fire once the new state is in place, so a sink reading back sees the result,
 * while Close fires with folder and selection still held. After Close, these three methods do
 * nothing.
 */
#include "object_model/explorer.h"

#include "object_model/collection.h"
#include "object_model/item.h"
#include "vnoutlook/object_model_ids.h"

namespace vnoutlook {
namespace {

constexpr DISPID kCurrentFolder = 1;
constexpr DISPID kSelection = 2;
constexpr DISPID kIsPaneVisible = 3;
constexpr DISPID kClearSelection = 4;
constexpr DISPID kAddToSelection = 5;

const vnp::DispatchMember kExplorerMembers[] = {
    {u"CurrentFolder", kCurrentFolder},     {u"Selection", kSelection},
    {u"IsPaneVisible", kIsPaneVisible},     {u"ClearSelection", kClearSelection},
    {u"AddToSelection", kAddToSelection},
};
const vnp::DispatchMembers kExplorerMemberTable(kExplorerMembers);

// OlPane: the panes an explorer shows.
constexpr LONG kOutlookBar = 1;
constexpr LONG kFolderList = 2;
constexpr LONG kNavigationPane = 4;
constexpr LONG kToDoBar = 5;

}  // namespace

Explorer::Explorer(HostCorePtr core)
    : SourceObject(u"Explorer", kExplorerMemberTable, std::move(core), DIID_ExplorerEvents) {}

Explorer::~Explorer() {
  ReleaseSelection();
  if (currentFolder_ != nullptr) currentFolder_->Release();
}

bool Explorer::PaneVisible(LONG pane) const {
  switch (pane) {
    case kReadingPane:
      return readingPane_;
    case kFolderList:
    case kNavigationPane:
      return true;
    case kOutlookBar:
    case kToDoBar:
      return false;
  }
  return false;
}

// The reference held across the firing keeps the explorer and its event source alive when a sink
// gives up the last outside reference.
void Explorer::FireEvent(DISPID event) {
  AddRef();
  Events().Fire(event, nullptr, 0);
  Release();
}

// The list is emptied before the first Release, so code that runs from a Release and reads the
// selection finds it empty.
void Explorer::ReleaseSelection() {
  std::vector<IDispatch*> selection;
  selection.swap(selection_);
  for (IDispatch* item : selection) item->Release();
}

bool Explorer::SwitchFolder(IDispatch* folder) {
  if (closed_ || folder == nullptr) return false;
  if (FireCancellable(DISPID_ExplorerBeforeFolderSwitch, {DispatchArgument(folder)})) return false;
  // The new folder is referenced before the old one is let go, so switching to the folder already
  // shown cannot free it in between.
  folder->AddRef();
  if (currentFolder_ != nullptr) currentFolder_->Release();
  currentFolder_ = folder;
  ReleaseSelection();
  FireEvent(DISPID_ExplorerFolderSwitch);
  FireEvent(DISPID_ExplorerSelectionChange);
  return true;
}

void Explorer::Select(const std::vector<IDispatch*>& items) {
  if (closed_) return;
  // New references come first because the lists may overlap: going from A, B to A, B, C, the items
  // A and B are briefly held twice, then lose the older reference.
  for (IDispatch* item : items) item->AddRef();
  ReleaseSelection();
  selection_ = items;
  FireEvent(DISPID_ExplorerSelectionChange);
}

void Explorer::Close() {
  if (closed_) return;
  // Set before the event, so a sink that calls Close again returns at once.
  closed_ = true;
  FireEvent(DISPID_ExplorerClose);
  Events().Clear();
  ReleaseSelection();
  if (currentFolder_ != nullptr) currentFolder_->Release();
  currentFolder_ = nullptr;
}

HRESULT Explorer::Member(DISPID member, vnp::DispatchCall& call) {
  switch (member) {
    case kCurrentFolder:
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      return call.ReturnDispatch(currentFolder_);
    case kSelection: {
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      Held<IDispatch> selection(NewHeldCollection(u"Selection", Core(), selection_));
      if (selection.p == nullptr) return Raise(call, E_OUTOFMEMORY);
      return call.ReturnDispatch(selection.p);
    }
    case kIsPaneVisible: {
      HRESULT hr = call.ExpectArguments(1, 1);
      LONG pane = 0;
      if (SUCCEEDED(hr)) hr = call.GetLong(0, &pane);
      if (FAILED(hr)) return hr;
      return call.ReturnBool(PaneVisible(pane));
    }
    case kClearSelection:
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      if (FAILED(call.ExpectArguments(0, 0))) return DISP_E_BADPARAMCOUNT;
      Select({});
      return S_OK;
    case kAddToSelection: {
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      HRESULT hr = call.ExpectArguments(1, 1);
      IDispatch* item = nullptr;
      if (SUCCEEDED(hr)) hr = call.GetDispatch(0, &item);
      if (FAILED(hr)) return hr;
      Held<IDispatch> held(item);
      // Only an item can be selected.
      if (ObjectOf<Item>(item) == nullptr) return Raise(call, E_INVALIDARG);
      // Works on a copy, because Select empties selection_ before it stores the new list. An item
      // already selected is added again, with a second reference.
      std::vector<IDispatch*> items = selection_;
      items.push_back(item);
      Select(items);
      return S_OK;
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace vnoutlook
