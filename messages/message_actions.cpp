// The message's own operations for the add-in: the document lock, the server item command
// and the message's Outlook item; DisplaySummary's own checks.
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "support/ole_holders.h"
#include "support/interface_refs.h"
#include "storekit/directories/object_directory.h"
#include "messages/message_object.h"
#include "messages/message_table_notices.h"
#include "messages/pages/summary_message.h"
#include "state/alt_server_store.h"
#include "store/outlook_app_link.h"
#include "server/object_handles.h"
#include "support/core_link.h"
#include "support/message_boxes.h"
#include "support/outlook_automation.h"
#include "support/system_strings.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace {

// What the lock question's status fetch asks of the item.
constexpr ULONG kLockFetchFlag = vnclient::kFetchChildrenProps;
constexpr ULONG kLockFetchClearedOptions = 0x420;  // the options outside mask 0xFFFFFBDF
// DisplaySummary: bit 0 asks for the summary.
constexpr ULONG kDisplaySummaryShow = 0x1;

// The item's lock owner as text ("" when none).
std::u16string LockOwnerOf(IItemObj* item) {
  OwnedBstr owner;
  item->GetLockOwner(owner.Out());
  return owner.Text();
}

}  // namespace

HRESULT VNMAPIMessage::DisplaySummaryBody(ULONG flags) {
  // Only bit 0 is tested; other bits in the flags neither help nor hinder.
  if (!(flags & kDisplaySummaryShow)) return E_INVALIDARG;
  return DisplayItemSummary(this);
}

// Works with two items: one built from the stored record, which tells the last known lock state,
// and a new one that talks to the server. The mode chooses the target state directly, by asking
// the user, or by reversing the recorded state. After a successful change the server's owner is
// copied back into the record.
HRESULT VNMAPIMessage::SetLockBody(LONG mode) {
  HeldRef<IItemObj> recordItem;
  HRESULT hr = itemData_.Record().GetItemObj(recordItem.out());
  if (FAILED(hr)) return hr;
  HeldRef<IItemObj> fresh;
  hr = NewServerItem(fresh.out());
  if (FAILED(hr)) return hr;
  // Only a document that already has an object id can be locked. Both items are made before this
  // test, so a failure to make them is reported first.
  if (descriptor_.GetBaseTypeCode() != kTypeDocument || descriptor_.GetObjectId() == 0) return E_NOTIMPL;

  // This is an equality and not a bit test: any mode other than exactly kLockModeLock starts as
  // unlock, and only the toggle branches change that.
  LONG lock = mode == kLockModeLock ? 1 : 0;
  if ((mode & kLockModeToggle) && (mode & kLockModeAsk)) {
    ULONG fetchFlags = 0;
    fresh->GetFetchFlags(&fetchFlags);
    // The flag is added to those already set, so the item's other fetch settings stay in force.
    fresh->SetFetchFlags(fetchFlags | kLockFetchFlag);
    fresh->SetOptions(vnclient::kOptionsClear | kLockFetchClearedOptions);
    LONG status = 0;
    // Comparing with S_OK also turns S_FALSE into a failure, so the question is never asked about
    // a state that was not fetched.
    if (fresh->Fetch(&status) != S_OK) return E_FAIL;
    LONG locked = 0;
    fresh->GetLockState(&locked);
    WString state;
    if (locked) {
      state.FormatResource(IDS_LOCK_LOCKED_BY, LockOwnerOf(fresh.get()).c_str());
    } else {
      state.LoadString(VnsupGetResourceModule(), IDS_LOCK_NOT_LOCKED);
    }
    WString text;
    text.FormatResource(IDS_LOCK_QUESTION, descriptor_.GetDisplayName().c_str(), state.GetText() ? state.GetText() : u"");
    WString title;
    title.LoadString(VnsupGetResourceModule(), kQuestionBoxTitleId);
    VnsupMessageBox box;
    box.Text().Assign(text.GetText());
    box.Title().Assign(title.GetText());
    box.SetOwner(GetActiveWindow());
    box.SetStyle(MB_YESNOCANCEL | MB_ICONQUESTION);
    const int answer = box.Show();
    // Cancel, or a box that could not be shown, ends here before anything is sent to the server,
    // so the lock stays as it was.
    if (answer != IDYES && answer != IDNO) return MAPI_E_USER_CANCEL;
    // Yes means lock and No means unlock, whatever the present state: No on an unlocked document
    // still sends an unlock.
    lock = answer == IDYES ? 1 : 0;
  } else if (mode & kLockModeToggle) {
    LONG locked = 0;
    // Without a question the server is not asked first: the recorded state is reversed, so a
    // recorded 1 sends 0.
    recordItem->GetLockState(&locked);
    lock = locked ? 0 : 1;
  }

  LONG status = 0;
  hr = fresh->SetLock(lock, &status);
  if (hr == S_OK) {
    OwnedBstr owner;
    fresh->GetLockOwner(owner.Out());
    // The record must be updated and stored before the tables are told, or they could redraw the
    // row with the old owner.
    recordItem->SetLockOwner(owner.Get());
    StoreItemRecord(recordItem.get(), nullptr, TRUE);
    NotifyMessageTables(folder_, this, kTableNoticeRowChanged);
  } else if (hr == S_FALSE) {
    // S_FALSE passes a FAILED test as success, so it is changed into a real error; other failures
    // keep their code.
    hr = E_FAIL;
  }
  return hr;
}

HRESULT VNMAPIMessage::RunItemCommandBody() {
  if (descriptor_.GetFamily() != kFamilyDocument || descriptor_.GetObjectId() == 0) return E_INVALIDARG;
  WCHAR alternative[kAltServerStoreChars] = {};
  // A nonzero answer refuses the command before a server item is made.
  if (ReadAltServerStore(alternative)) return E_ACCESSDENIED;
  IItemObj* item = nullptr;
  if (FAILED(NewServerItemWithProps(&item)) || !item) return E_UNEXPECTED;
  OwnedBstr command(u"");
  OwnedVariant argument;
  LONG status = 0;
  HRESULT hr = item->RunCommand(command.Get(), argument.Get(), &status);
  item->Release();
  // S_FALSE only says that the command did not go through; the status tells an unsupported command
  // (E_NOTIMPL) from other causes (E_FAIL).
  if (hr == S_FALSE) hr = status == vnclient::kStatusNotImplemented ? E_NOTIMPL : E_FAIL;
  return hr;
}

HRESULT VNMAPIMessage::GetOutlookItemBody(IDispatch** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  // The Application the store's link hands out on this thread: the one the add-in
  // registered, Outlook's running instance, or a new one.
  VNFolderStore* store = GetFolderStore();
  OutlookAppLink* link = store ? store->GetOutlookLink() : nullptr;
  HeldRef<IDispatch> application;
  // A missing store, link or application gives the same code as a null output pointer, so callers
  // cannot tell these cases apart.
  if (!link || FAILED(link->GetApplication(application.out())) || !application) return E_POINTER;
  BSTR entryHex = nullptr;
  BSTR storeHex = nullptr;
  // From here on both strings belong to this method, so the later paths all run down to the two
  // frees at the end instead of returning early.
  HRESULT hr = VNMAPICommon::GetEntryIdHex(&entryHex, &storeHex);
  if (FAILED(hr)) return hr;
  OwnedBstr mapi(u"MAPI");
  IDispatch* nameSpace = nullptr;
  if (FAILED(DispGetNameSpace(application.get(), mapi.Get(), &nameSpace)) || !nameSpace) {
    hr = E_UNEXPECTED;
  } else {
    // The registration must be undone whatever the call answers, so the result is judged only
    // after UnregisterOpenBody.
    RegisterOpenBody(0);
    hr = DispCallWithTwoBstr(nameSpace, u"GetItemFromID", entryHex, storeHex, item);
    UnregisterOpenBody();
    // Success without an item also counts as failure, and the original error code is replaced by
    // E_UNEXPECTED.
    hr = (hr == S_OK && *item) ? S_OK : E_UNEXPECTED;
    nameSpace->Release();
  }
  SysFreeString(entryHex);
  SysFreeString(storeHex);
  return hr;
}
