// A personal collection's load: the collection's own children, then every workspace of the
// user that lives elsewhere on the server, shown as one more child of the collection.
#include "folders/load/failed_folder_loads.h"
#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_support.h"
#include "folders/folder_object.h"
#include "state/global_options.h"
#include "server/progress_ui.h"
#include "support/system_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/request.h"
#include "vnclient/server.h"
#include "vnclient/status.h"

namespace {

constexpr ULONG kWorkspaceListVersion = 0x50000;
constexpr ULONG kListOptionsValue = 0x1008B;
constexpr ULONG kListOptionsMask = 0x100FF;
constexpr LONG kWorkspaceListLimit = 100;
constexpr LONG kWorkspaceListSelector = 78;
constexpr LONG kProgressHalf = 50;
constexpr LONG kWorkspaceProgressDone = 100;
// The HRESULT form of Win32 ERROR_NO_MORE_ITEMS. Its failure bit is set, so it must be tested
// before FAILED.
constexpr HRESULT kNoMoreItems = static_cast<HRESULT>(0x80070103);

}  // namespace

// Fills one collection in two passes: LoadOwnChildren creates it, then the listed workspaces are
// added to it. Without the option bit the first pass is the whole load.
HRESULT VNMAPIFolder::LoadChildrenWithWorkspaces(ULONG selector, VNClientProgressUI* progress,
                                                 MAPITable* contentsTable, IItemCollection** children) {
  if (!(CurrentOptions()->OptionWord3 & kOptions3PcShowsWorkspace))
    return LoadOwnChildren(selector, progress, contentsTable, children);
  HRESULT hr = LoadOwnChildren(selector | kRefreshProgressHalfway, progress, contentsTable, children);
  ULONG version = 0;
  // An unreadable or lower server version is no error here: the own children are then the full
  // result, returned with the first pass's code.
  if (hr != S_OK || !*children || !(selector & kRefreshSubfolders) || ServerVersionOf(this, &version) != S_OK ||
      version < kWorkspaceListVersion)
    return hr;
  if (progress) progress->Step(kProgressHalf, kWorkspaceProgressDone);

  HeldRef<IServerObject> server;
  HeldRef<IRequestExecutor> executor;
  LONG status = 0;
  hr = GetServerObject(server.out());
  if (SUCCEEDED(hr)) hr = server->GetRequestExecutor(executor.out());
  if (SUCCEEDED(hr)) {
    ULONG previous = 0;
    server->SetListOptions(kListOptionsValue, kListOptionsMask, &previous);
    BString className;
    className.Assign(u"Workspace");
    hr = executor->ListObjects(className.GetBstr(), vnclient::kListIncludeMapped, kWorkspaceListLimit, &status);
    // S_FALSE with a non-zero status is a request that did not succeed: a cancel becomes
    // kLoadCancelled, any other status E_FAIL. S_FALSE with status 0 goes on as success.
    if (hr == S_FALSE && status != 0) hr = status == vnclient::kStatusCancelled ? kLoadCancelled : E_FAIL;
  }
  // kLoadCancelled is tested by itself because FAILED does not cover it, and E_ABORT is recorded
  // in its place. The own children stay in *children.
  if (FAILED(hr) || hr == kLoadCancelled) {
    SendLoadNotice(this, IDS_LOAD_UNKNOWN_ERROR, nullptr);
    RecordError(FAILED(hr) ? hr : E_ABORT, IDS_LOAD_UNKNOWN_ERROR);
    return hr;
  }

  VARIANT selectorValue;
  VariantInit(&selectorValue);
  V_VT(&selectorValue) = VT_I4;
  selectorValue.lVal = kWorkspaceListSelector;
  HeldRef<IItemCollection> workspaces;
  hr = executor->GetResult(selectorValue, workspaces.out());
  // Having no workspaces is a normal outcome, and the own children stand as loaded.
  if (hr == kNoMoreItems) return S_OK;
  if (FAILED(hr) || !workspaces) return FAILED(hr) ? hr : S_OK;

  const std::string ownHandle = GetServerHandle() ? GetServerHandle() : "";
  BString ownHandleText;
  ownHandleText.AssignAnsi(ownHandle.c_str());
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  workspaces->Reset(&atEnd);
  for (;;) {
    IItemObj* workspace = nullptr;
    if (FAILED(workspaces->Next(&atEnd, &workspace)) || !workspace) break;
    BString parent;
    workspace->GetParentHandle(parent.Receive());
    const char* parentText = parent.GetAnsi();
    // A workspace whose parent is this collection already came with the own children; adding it
    // again would show it twice. One without a parent handle counts as living elsewhere.
    if (!parentText || ownHandle != parentText) {
      // The parent is changed on the fetched item before Add, so the collection receives it as a
      // child of this folder.
      workspace->SetParentHandle(ownHandleText.GetBstr());
      // VariantInit leaves VT_EMPTY, so the last two arguments of Add carry no value.
      VARIANT none;
      VariantInit(&none);
      (*children)->Add(workspace, none, none);
    }
    // Gives back the reference from Next, whether or not the workspace was added.
    workspace->Release();
  }
  if (progress) progress->Step(kWorkspaceProgressDone, kWorkspaceProgressDone);
  return S_OK;
}
