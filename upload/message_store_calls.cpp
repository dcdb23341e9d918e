// The server calls of a message's commit: the check-in dialog of a new item, then the create
// or update of its server item, directly or through the background upload queue.
#include <string>

#include "folders/folder_checkin.h"
#include "folders/folder_object.h"
#include "inbound/ole_holders.h"
#include "mapi/cached_property_object.h"
#include "messages/message_item_data.h"
#include "messages/message_object.h"
#include "provider/server_object_base.h"
#include "server/object_handles.h"
#include "support/core_link.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "support/wide_strings.h"
#include "upload/message_uploader.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/object_creation.h"
#include "vnclient/server.h"
#include "vnclient/status.h"

namespace {

constexpr UINT IDS_USER_CANCELLED = 1193;
// The property-mask bit every stored item carries.
constexpr ULONG kStoredItemMask = 0x40;
// The check-in dialog of a new item: what the settings may switch off or ask for.
constexpr const WCHAR* kCheckinSettings = u"VNCMS\\Settings";
constexpr const WCHAR* kCheckinCtrlFlags = u"CheckinCtrlFlags";
constexpr DWORD kCtrlNoHideFlag = 0x1;
constexpr DWORD kCtrlSilentCheck = 0x10;
constexpr const WCHAR* kModeDocument = u"DocCheckin";
constexpr const WCHAR* kModeNewObject = u"NewObject";
// The kinds the creation service distinguishes.
constexpr LONG kNewObjectDocument = 1;
constexpr LONG kNewObjectItem = 2;

// A store call's answer: S_OK with status 0 (or a partial success) is success.
bool Stored(HRESULT hr, LONG status) {
  return hr == S_OK || (hr == S_FALSE && (status == vnclient::kStatusOk || status == vnclient::kStatusOkPartial));
}

}  // namespace

namespace {

// The desktop client's check-in of a new item: 0 store it, 1 nothing to store, else the
// failure (MAPI_E_USER_CANCEL when the user cancelled).
HRESULT RunNewItemCheckin(VNMAPIMessage& message, IItemObj* item, bool document) {
  VNMAPIFolder* folder = message.GetFolder();
  IServerObject* server = nullptr;
  if (!folder || FAILED(folder->GetServerObject(&server)) || !server) return E_UNEXPECTED;
  HeldRef<IServerObject> heldServer(server);
  HeldRef<IObjectCreationService> service;
  HeldRef<IItemCollection> list;
  if (const HRESULT prepared = PrepareCheckin(server, item, service.out(), list.out()); FAILED(prepared))
    return prepared;

  VNClientRegistryKey settings(kCheckinSettings);
  const DWORD ctrl = settings.QueryDword(kCheckinCtrlFlags, 0);
  const bool silent = ClientSkipsConfirmations() || (ctrl & kCtrlSilentCheck);
  LONG flags = (silent ? vnclient::kNewObjectNoConfirmations : 0) | ((ctrl & kCtrlNoHideFlag) ? 0 : 0x2);
  VARIANT listObject;
  VariantInit(&listObject);
  V_VT(&listObject) = VT_DISPATCH;
  V_DISPATCH(&listObject) = list.get();
  LONG needed = 0;
  HRESULT hr = service->NewObject(listObject, document ? kNewObjectDocument : kNewObjectItem, flags, &needed);
  if (FAILED(hr)) return hr;
  if (needed == 0) return S_OK;
  if (silent) {
    LONG refused = 0;
    item->CheckCreation(1, 0, 0, 0, 0, &refused);
    return refused ? E_ACCESSDENIED : S_OK;
  }
  HeldRef<IItemObj> target;
  if (FAILED(folder->NewServerItem(target.out())) || !target) return E_FAIL;
  LONG code = 0;
  hr = RunCheckinDialogHost(service.get(), document ? kModeDocument : kModeNewObject, target.get(), list.get(), &code);
  if (FAILED(hr)) return hr;
  switch (code) {
    case vnclient::kCheckinAccepted:
    case vnclient::kCheckinAcceptedAndOpened:
      return S_OK;
    case vnclient::kCheckinCancelled:
      return MAPI_E_USER_CANCEL;
    case vnclient::kCheckinNothingDone:
      return 1;
    default:
      return E_FAIL;
  }
}

}  // namespace

HRESULT MessageUploader::StoreFailed(HRESULT hr) {
  if (hr == 1 || SUCCEEDED(hr)) hr = E_FAIL;
  TakeItemError(message_->LastError(), serverItem_, hr, resultWord_);
  return hr;
}

HRESULT MessageUploader::CommitNewItem() {
  if (!serverItem_) return E_UNEXPECTED;
  LONG base = 0;
  serverItem_->GetBaseClassCode(&base);
  ULONG mask = 0;
  serverItem_->GetPropertyMask(&mask);
  serverItem_->SetPropertyMask(mask | kStoredItemMask);

  const HRESULT checked = RunNewItemCheckin(*message_, serverItem_, base == kTypeDocument);
  if (FAILED(checked)) {
    message_->LastError().SetFromResource(checked, checked == MAPI_E_USER_CANCEL ? IDS_USER_CANCELLED
                                                                                 : IDS_INTERNAL_ERROR);
    return checked;
  }
  if (checked == 1) return S_OK;

  const bool background = (message_->GetAuxFlags() & kMsgAuxNewForBackground) != 0;
  HRESULT hr = S_OK;
  resultWord_ = 0;
  AttachItemErrorObject(serverItem_);
  if (base == kTypeDocument) {
    const std::u16string& name = message_->Descriptor().GetDisplayName();
    std::string text = AnsiOfWide(name);
    if (name.empty()) {
      WString none;
      none.LoadString(VnsupGetResourceModule(), IDS_NO_SUBJECT);
      text = AnsiOfWide(none.GetTextOrEmpty());
    }
    message_->ShowStatusNotice(IDS_STORING_ITEM, text.c_str());
    hr = background ? message_->QueueServerUpdate(serverItem_, u"") : serverItem_->CreateWithContent(&resultWord_);
  } else if (base == kTypeMailMessage) {
    // A mail whose attachments went up as entries of its item is stored with them.
    const bool withEntries = (message_->ItemData().GetFlagsWord() & kItemFlagHasAttach) != 0;
    if (background) {
      hr = withEntries ? message_->QueueServerUpdate(serverItem_, u"") : message_->QueueServerCreate(serverItem_, u"");
    } else {
      hr = withEntries ? serverItem_->CreateWithContent(&resultWord_) : serverItem_->Create(&resultWord_);
    }
  } else {
    if (message_->Descriptor().GetDisplayName().empty() == false) {
      OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
      serverItem_->SetDisplayName(title.Get());
    }
    hr = background ? message_->QueueServerCreate(serverItem_, u"") : serverItem_->Create(&resultWord_);
  }
  if (!Stored(hr, resultWord_)) return StoreFailed(hr);
  if (!background) {
    OwnedBstr handle;
    serverItem_->GetHandle(handle.Out());
    if (!handle.Empty())
      VNObjectDescriptor::SetServerHandle(message_->Descriptor(), AnsiOfWide(handle.Text()).c_str(),
                                          message_->GetDescriptorStore());
  }
  return S_OK;
}

HRESULT MessageUploader::CommitItemUpdate() {
  if (!serverItem_) return E_UNEXPECTED;
  ULONG mask = 0;
  serverItem_->GetPropertyMask(&mask);
  serverItem_->SetPropertyMask(mask | kStoredItemMask);
  LONG base = 0;
  serverItem_->GetBaseClassCode(&base);
  const ULONG marks = message_->GetStateFlags();
  const bool documentContent =
      base == kTypeDocument && (message_->GetFamily() == 0 ? (marks & kMsgAttachmentChanged) != 0
                                                            : (marks & 0x330000) != 0);
  OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
  serverItem_->SetDisplayName(title.Get());
  resultWord_ = 0;
  AttachItemErrorObject(serverItem_);
  const HRESULT hr = documentContent ? serverItem_->CreateWithContent(&resultWord_) : serverItem_->Update(&resultWord_);
  if (!Stored(hr, resultWord_)) return StoreFailed(hr);
  if (base == kTypeDocument) {
    OwnedBstr empty(u"");
    serverItem_->SetLockOwner(empty.Get());
  }
  return S_OK;
}

HRESULT MessageUploader::DropCachedModificationTime(IMAPIProp* cached) {
  if (!cached) return E_INVALIDARG;
  SizedSPropTagArray(1, one) = {1, {PR_LAST_MODIFICATION_TIME}};
  return cached->DeleteProps(reinterpret_cast<LPSPropTagArray>(&one), nullptr);
}
