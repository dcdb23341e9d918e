// A folder's commit to the server: a new folder in a server collection becomes a new
// container after the desktop client's check-in dialog, a changed one updates its
// container; the folder then takes the container's identity and dates.
#include <string>

#include "folders/edit/folder_checkin.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "support/ole_holders.h"
#include "platform/ole/dates.h"
#include "storekit/server_object_base.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/object_creation.h"
#include "vnclient/server.h"
#include "vnclient/status.h"

namespace {

constexpr UINT IDS_CREATING_CONTAINER = 1186;
constexpr UINT IDS_UPDATING_CONTAINER = 1187;
constexpr UINT IDS_CONTAINER_COMMIT_FAILED = 1188;
constexpr const WCHAR* kCheckinContext = u"VNCMS.RunVnCheckinDialog";
constexpr const WCHAR* kNewObjectOperation = u"NewObject";
// The commit of a new container that the user cancelled fails as a request failure does.
constexpr LONG kCheckinRefusedStatus = -201;
// Date reads are bracketed by these options.
constexpr ULONG kDatesOn = 0x80000010;
// CommitContainer sets this as soon as both dates are read, before it asks the item for anything
// else.
constexpr ULONG kDatesOff = 0x40000010;
constexpr ULONG kPropServerHandleA = PROP_TAG(PT_STRING8, 0x6612);

// A date of 0, or one that cannot be converted, gives an all-zero FILETIME. No time zone is
// applied on the way.
FILETIME FileTimeOfDate(DATE date) {
  FILETIME time{};
  SYSTEMTIME system{};
  if (date != 0 && VariantTimeToSystemTime(date, &system)) SystemTimeToFileTime(&system, &time);
  return time;
}

}  // namespace

// Does the server half of a save, and does nothing unless the folder is marked as new or changed.
// After a failed commit both the marks and the linked item stay, so a later save finds the same
// work still to do.
HRESULT VNMAPIFolder::CommitContainerOnSave() {
  if (!(flags_ & (kFolderFlagNewContainer | kFolderFlagUpdateContainer))) return S_OK;
  // The item the written properties went to, else a fresh one.
  IItemObj* item = itemData_.LinkedItem();
  if (item) {
    // The extra reference lets the linked item and a fresh one end with the same Release below.
    item->AddRef();
  } else if (FAILED(NewServerItem(&item)) || !item) {
    return S_OK;  // nothing on the server to write
  }
  if (flags_ & kFolderFlagNewContainer) {
    BSTR name = SysAllocString(descriptor_.GetDisplayName().c_str());
    item->SetDisplayName(name);
    SysFreeString(name);
  }
  // CommitContainer does not take over the reference; the item is still released here whatever the
  // outcome.
  const HRESULT hr = CommitContainer(item, nullptr);
  item->Release();
  if (SUCCEEDED(hr)) itemData_.ReleaseLink();
  return FAILED(hr) ? hr : S_OK;
}

// Creates or updates the container, then writes the server's identity and dates back into the
// folder. The committing flag is set for the whole run, so each way out has to clear it. Failures
// come out as E_FAIL, a cancelled dialog included; the details go to lastError_.
HRESULT VNMAPIFolder::CommitContainer(IItemObj* item, const char* callerText) {
  flags_ |= kFolderFlagCommitting;
  const bool create = (flags_ & kFolderFlagNewContainer) != 0;
  HRESULT hr = S_OK;
  LONG status = 0;
  if (create) {
    // The dialog step comes first and can end the creation. A failure there takes the refused
    // status, because no request ran that could give one. An answer of 1 skips Create and leaves
    // status at 0, so the test below sees S_FALSE with that status.
    hr = RunCheckinDialog(item);
    if (FAILED(hr)) {
      status = kCheckinRefusedStatus;
    } else if (hr != 1) {
      ShowStatusNotice(IDS_CREATING_CONTAINER, GetNameA());
      AttachItemErrorObject(item);
      hr = item->Create(&status);
    }
  } else {
    ShowStatusNotice(IDS_UPDATING_CONTAINER, callerText ? callerText : GetNameA());
    AttachItemErrorObject(item);
    hr = item->Update(&status);
  }
  // A plain success needs no look at the status; S_FALSE counts as done only when the status says
  // that the request went through, wholly or in part.
  const bool done = SUCCEEDED(hr) && (hr != S_FALSE || status == vnclient::kStatusOk ||
                                      status == vnclient::kStatusOkPartial);
  if (!done) {
    TakeItemError(lastError_, item, E_FAIL, status ? status : kCheckinRefusedStatus);
    ShowStatusNotice(IDS_CONTAINER_COMMIT_FAILED, GetNameA());
    flags_ &= ~kFolderFlagCommitting;
    return E_FAIL;
  }
  TakeItemError(lastError_, item, S_OK, 0);

  // Three values at most: handle, creation time and modification time for a new container, the
  // modification time alone for an update.
  SPropValue values[3] = {};
  ULONG count = 0;
  // Declared out here because values[] points into its buffer until SetPropsAndSave has run.
  std::string handle;
  item->SetOptions(kDatesOn);
  DATE created = 0, modified = 0;
  item->GetCreationDate(&created);
  item->GetModificationDate(&modified);
  item->SetOptions(kDatesOff);
  if (create) {
    BSTR text = nullptr;
    item->GetHandle(&text);
    handle = AnsiOfWide(CountedBstrText(text));
    SysFreeString(text);
    LONG baseCode = 0, typeCode = 0;
    ULONG objectId = 0;
    item->GetBaseClassCode(&baseCode);
    item->GetClassCode(&typeCode);
    item->GetObjectId(&objectId);
    // The descriptor learns the reference and identity before the properties are saved, so the
    // save already runs on a folder that knows its container.
    descriptor_.SetServerReference(handle);
    descriptor_.SetServerIdentity(typeCode, baseCode, objectId);
    values[count].ulPropTag = kPropServerHandleA;
    values[count++].Value.lpszA = handle.data();
    values[count].ulPropTag = PR_CREATION_TIME;
    // Without a creation date from the server the current system time stands in.
    if (created != 0) {
      values[count++].Value.ft = FileTimeOfDate(created);
    } else {
      GetSystemTimeAsFileTime(&values[count++].Value.ft);
    }
  }
  values[count].ulPropTag = PR_LAST_MODIFICATION_TIME;
  values[count++].Value.ft = FileTimeOfDate(modified);
  // The bound bit is off just while the values are saved. Afterwards the state is set to that bit
  // alone, which drops any other bit it had.
  descriptorState_ &= ~kFolderStateBound;
  SetPropsAndSave(count, values);
  descriptorState_ = kFolderStateBound;
  StoreItemRecord(item);

  // The marks go only after the save, so that the next CommitContainerOnSave has nothing to do.
  // The mode flags of the drag-and-drop are left alone here and decide whether this container
  // counts as one done.
  flags_ &= ~(kFolderFlagNewContainer | kFolderFlagUpdateContainer);
  if (flags_ & (kFolderFlagCheckinMode | kFolderFlagUploadMode)) CountCheckinItemDone();
  ShowStatusNotice(0, nullptr);
  flags_ &= ~kFolderFlagCommitting;
  return S_OK;
}

// Both outputs are set to null first, so a caller may release them after any failure. After E_FAIL
// the service is still handed over and is the caller's to release.
HRESULT PrepareCheckin(IServerObject* server, IItemObj* item, IObjectCreationService** service,
                       IItemCollection** list) {
  *service = nullptr;
  *list = nullptr;
  if (FAILED(server->GetCreationService(service)) || !*service) return E_ACCESSDENIED;
  if (FAILED(CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                              reinterpret_cast<void**>(list))) ||
      !*list)
    return E_FAIL;
  VARIANT addFlags, none;
  VariantInit(&addFlags);
  VariantInit(&none);
  // The flags argument is passed as a 32-bit integer variant; the second one stays empty.
  addFlags.vt = VT_I4;
  addFlags.lVal = vnclient::kAddReference;
  (*list)->Add(item, addFlags, none);
  return S_OK;
}

// The code stays 0 unless S_OK is returned, so look at the result before the code.
HRESULT RunCheckinDialogHost(IObjectCreationService* service, const WCHAR* operation, IItemObj* target,
                             IItemCollection* list, LONG* code) {
  *code = 0;
  HeldRef<ICheckinDialogHost> dialog;
  BSTR name = SysAllocString(operation);
  HRESULT hr = service->GetDialog(name, dialog.out());
  SysFreeString(name);
  if (FAILED(hr) || !dialog) return MAPI_E_NO_SUPPORT;
  HeldRef<IDialogSettings> settings;
  HeldRef<IDialogData> data;
  if (FAILED(dialog->GetSettings(settings.out())) || FAILED(dialog->GetData(data.out())) || !settings || !data)
    return MAPI_E_NO_SUPPORT;
  // The owner, context, parent item and result list must all be set before Run, which gets nothing
  // but the place for its answer.
  settings->SetOwnerWindow(GetActiveWindow());
  BSTR context = SysAllocString(kCheckinContext);
  settings->SetContextName(context);
  SysFreeString(context);
  data->SetParentItem(target);
  data->SetResultObject(list);
  VARIANT answer;
  VariantInit(&answer);
  hr = dialog->Run(&answer);
  if (FAILED(hr)) return hr;
  // Any other type of answer may own memory, so it is cleared before it is given up.
  if (answer.vt != VT_I4) {
    VariantClear(&answer);
    return MAPI_E_UNCONFIGURED;
  }
  *code = answer.lVal;
  return S_OK;
}

// Decides whether a new container may be created. S_OK lets CommitContainer go on to Create, 1
// tells it to skip that call, and a failure ends the commit. The service is asked first; the
// dialog runs only if it wants one and the user has not turned confirmations off.
HRESULT VNMAPIFolder::RunCheckinDialog(IItemObj* item) {
  IServerObject* server = nullptr;
  if (!store_ || FAILED(store_->GetServerObject(&server)) || !server) return E_UNEXPECTED;
  HeldRef<IServerObject> heldServer(server);
  HeldRef<IObjectCreationService> service;
  HeldRef<IItemCollection> result;
  if (const HRESULT prepared = PrepareCheckin(server, item, service.out(), result.out()); FAILED(prepared))
    return prepared;

  const bool skipConfirmations = ClientSkipsConfirmations();
  VARIANT resultObject;
  VariantInit(&resultObject);
  // The variant borrows the list without a reference of its own, so it must not be cleared; result
  // releases the list.
  resultObject.vt = VT_DISPATCH;
  resultObject.pdispVal = result.get();
  LONG answer = 0;
  const LONG flags = vnclient::kNewObjectInteractive | (skipConfirmations ? vnclient::kNewObjectNoConfirmations : 0);
  HRESULT hr = service->NewObject(resultObject, vnclient::kNewObjectContainer, flags, &answer);
  if (FAILED(hr)) return hr;
  // With an answer of 0 no dialog is needed and creation goes ahead.
  if (answer == 0) return S_OK;
  // With confirmations off, a check of the item takes the place of the dialog, and a refusal
  // becomes E_ACCESSDENIED.
  if (skipConfirmations) {
    LONG refused = 0;
    item->CheckCreation(vnclient::kCreationCheckContainer, 0, 0, 0, 0, &refused);
    return refused ? E_ACCESSDENIED : S_OK;
  }

  HeldRef<IItemObj> parentItem;
  if (!parent_ || FAILED(parent_->NewServerItem(parentItem.out())) || !parentItem) return E_FAIL;
  LONG code = 0;
  hr = RunCheckinDialogHost(service.get(), kNewObjectOperation, parentItem.get(), result.get(), &code);
  if (FAILED(hr)) return hr;
  switch (code) {
    case vnclient::kCheckinAccepted:
    case vnclient::kCheckinAcceptedAndOpened: {
      // The item may carry another name after the dialog. A name that is not empty and differs is
      // saved to the folder, and the descriptor takes it only if that save succeeds; a failed save
      // does not stop the commit.
      BSTR given = nullptr;
      item->GetDisplayName(&given);
      const std::u16string name = CountedBstrText(given);
      SysFreeString(given);
      if (!name.empty() && name != descriptor_.GetDisplayName()) {
        SPropValue value{};
        value.ulPropTag = PR_DISPLAY_NAME_W;
        value.Value.lpszW = const_cast<WCHAR*>(name.c_str());
        if (SUCCEEDED(SetPropsAndSave(1, &value))) descriptor_.AbsorbProps(this, &value, 1);
      }
      return S_OK;
    }
    case vnclient::kCheckinCancelled:
      return MAPI_E_USER_CANCEL;
    case vnclient::kCheckinNothingDone:
      // This equals S_FALSE, so it passes FAILED and the caller has to compare with 1.
      return 1;
    default:
      return E_FAIL;
  }
}
