// The check-in settings of a message's commit: before an item is stored the desktop client
// may ask the user, through its check-in dialog for a new item and through its new-version
// dialog for a changed document. The user's settings in the registry shape both.
#include <string>

#include "folders/edit/folder_checkin.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "support/ole_holders.h"
#include "messages/message_object.h"
#include "state/service_settings.h"
#include "server/message_classes.h"
#include "server/object_handles.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "upload/message_uploader.h"
#include "upload/store_lock_release.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/object_creation.h"
#include "vnclient/server.h"
#include "vnclient/version_checkin.h"

namespace {

constexpr UINT IDS_USER_CANCELLED = 1193;

// "CheckinCtrlFlags" in "VNCMS\Settings": what the user's settings change in the check-in
// of a new item.
constexpr const WCHAR* kCheckinCtrlFlags = u"CheckinCtrlFlags";
constexpr DWORD kCtrlNoInteractiveFlag = 0x1;  // no dialog flag kNewObjectInteractive
constexpr DWORD kCtrlKeepPreload = 0x2;        // an accepted dialog leaves the preload flag
constexpr DWORD kCtrlSilentCheck = 0x10;       // the item's own check instead of the dialog
constexpr DWORD kCtrlNoAttachmentProps = 0x100;

// The new-version dialog's options, by the message's class family.
constexpr const WCHAR* kCheckinUiSection = u"VNCMS\\Settings\\CheckinUI";
constexpr const WCHAR* kFileVersionOptions = u"Options.FileVersion";  // documents (family 0)
constexpr const WCHAR* kMailVersionOptions = u"Options.MailVersion";  // every other item

// The check-in of a new item: its mode ("DocCheckin" for a document, else "NewObject") as the
// creation service's kind, and the dialog flags.
constexpr LONG kNewObjectDocument = 1;
constexpr LONG kNewObjectItem = 2;
constexpr LONG kNewObjectAttachmentProps = 0x100;
constexpr const WCHAR* kModeDocument = u"DocCheckin";
constexpr const WCHAR* kModeNewObject = u"NewObject";

// The attribute that tells the client to load the attachments' properties with the item.
constexpr const WCHAR* kPreloadAttachProps = u"PreloadAttachProps";

// The one check-in of a drag-and-drop of several items: its template, a sub-object of the
// folder's item named by the item's class, carries the settings the user accepted to every
// later item of the drag-and-drop.
constexpr LONG kNewObjectBulk = 4;
constexpr const WCHAR* kModeBulk = u"BulkAdd";
constexpr ULONG kCopyCheckinSettings = 0x1060E;
// The option bit that asks for the attachments' settings too, and their sub-items.
constexpr ULONG kOptionAttachmentSettings = 0x100;
constexpr ULONG kAllAttachmentChildren = 0x20001000;
// The template's stand-in attachment, which keeps the attachment settings of the dialog.
constexpr const WCHAR* kAttachmentTemplateClass = u"File";
constexpr const WCHAR* kAttachmentTemplateTitle = u"(AttachmentPropsCache)";
constexpr ULONG kAttachmentTemplateMask = 0xFFFFFFE2;
constexpr ULONG kAttachmentTemplateMask2 = 0x800002C6;
// The settings an accepted template does not pass on; with an expiry it is passed on.
constexpr ULONG kBulkTemplateMask = 0x1D;
constexpr ULONG kBulkTemplateExpiryBit = 0x40000;

VARIANT LongVariant(LONG number) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_I4;
  V_I4(&value) = number;
  return value;
}

// The first item of the list, with a reference; null when it has none.
IItemObj* FirstItemOf(IItemCollection* list) {
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  IItemObj* first = nullptr;
  if (!list || FAILED(list->Reset(&atEnd)) || atEnd != VARIANT_FALSE || list->Next(&atEnd, &first) != S_OK)
    return nullptr;
  return first;
}

// The template's settings onto the item, and, when the item asks for its attachments' too,
// the template's stand-in attachment's onto each of them.
void ApplyBulkTemplate(IItemObj* bulkTemplate, ULONG templateMask, IItemObj* item) {
  bulkTemplate->SetPropertyMask(~templateMask);
  bulkTemplate->SetPropertyMask2(~templateMask);
  bulkTemplate->CopyCheckinSettings(item, kCopyCheckinSettings);
  ULONG options = 0;
  if (FAILED(item->GetOptions(LongVariant(kOptionAttachmentSettings), &options)) ||
      !(options & kOptionAttachmentSettings))
    return;
  HeldRef<IItemCollection> templateEntries;
  HeldRef<IItemCollection> entries;
  if (FAILED(bulkTemplate->GetChildren(kAllAttachmentChildren, templateEntries.out())) ||
      FAILED(item->GetChildren(kAllAttachmentChildren, entries.out())) || !entries)
    return;
  HeldRef<IItemObj> source(FirstItemOf(templateEntries.get()));
  if (!source) return;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  entries->Reset(&atEnd);
  while (atEnd == VARIANT_FALSE) {
    HeldRef<IItemObj> entry;
    if (entries->Next(&atEnd, entry.out()) != S_OK || !entry) break;
    source->CopyCheckinSettings(entry.get(), kCopyCheckinSettings);
  }
}

// The template of a drag-and-drop for the item: the sub-object of the folder's item named by
// the item's class, with a stand-in attachment unless the user's settings leave those out;
// null when the folder's item cannot make it.
IItemObj* MakeBulkTemplate(VNMAPIFolder& folder, IItemObj* item, bool withAttachmentSettings) {
  HeldRef<IItemObj> folderItem;
  if (FAILED(folder.NewServerItemWithProps(folderItem.out())) || !folderItem) return nullptr;
  OwnedBstr className;
  if (FAILED(item->GetClassNameText(className.Out())) || !className.Get()) *className.Out() = SysAllocString(u"");
  HeldRef<IItemObj> made;
  if (FAILED(folderItem->GetSubObject(className.Get(), made.out())) || !made) return nullptr;
  if (withAttachmentSettings) {
    HeldRef<IItemCollection> entries;
    HeldRef<IItemObj> file;
    OwnedBstr fileClass(kAttachmentTemplateClass);
    if (SUCCEEDED(made->GetChildren(kAllAttachmentChildren, entries.out())) && entries &&
        SUCCEEDED(made->GetSubObject(fileClass.Get(), file.out())) && file) {
      OwnedBstr title(kAttachmentTemplateTitle);
      file->SetDisplayName(title.Get());
      file->SetPropertyMask(kAttachmentTemplateMask);
      file->SetPropertyMask2(kAttachmentTemplateMask2);
      VARIANT none;
      VariantInit(&none);
      entries->Add(file.get(), LongVariant(vnclient::kAddReference), none);
    }
  }
  return made.release();
}

// The store's server object of the message, with a reference; null when there is none. It is
// asked through the folder-store side of the store, which every store of messages has.
IServerObject* StoreServerObject(VNMAPIMessage& message) {
  VNFolderStore* store = message.GetFolderStore();
  IServerObject* server = nullptr;
  if (!store || FAILED(store->GetServerObject(&server))) return nullptr;
  return server;
}

}  // namespace

HRESULT SetPreloadAttachProps(IItemObj* item, bool preload) {
  if (!item) return E_INVALIDARG;
  VARIANT flag;
  VariantInit(&flag);
  V_VT(&flag) = VT_BOOL;
  V_BOOL(&flag) = preload ? VARIANT_TRUE : VARIANT_FALSE;
  OwnedBstr name(kPreloadAttachProps);
  return item->SetNamedAttribute(name.Get(), nullptr, flag);
}

void MessageUploader::EnsureItemTitle() {
  if (entryCount_ == 0 || !serverItem_) return;
  OwnedBstr title;
  serverItem_->GetDisplayName(title.Out());
  if (!title.Empty()) return;
  OwnedBstr name(message_->Descriptor().GetDisplayName().c_str());
  serverItem_->SetDisplayName(name.Get());
}

HRESULT MessageUploader::CheckinFailed(HRESULT hr) {
  message_->LastError().SetFromResource(hr, hr == MAPI_E_USER_CANCEL ? IDS_USER_CANCELLED : IDS_INTERNAL_ERROR);
  message_->ItemData().Loader().ForgetNamedTags();
  return hr;
}

HRESULT MessageUploader::RunCheckinDialog(bool existingItem) {
  if (!serverItem_) return E_UNEXPECTED;
  // A later item of a drag-and-drop whose check-in the user accepted takes its settings.
  if (VNMAPIFolder* folder = message_->GetFolder(); folder && folder->GetBulkCheckinTemplate()) {
    ApplyBulkTemplate(folder->GetBulkCheckinTemplate(), folder->GetBulkTemplateMask(), serverItem_);
    return S_OK;
  }
  HeldRef<IServerObject> server(StoreServerObject(*message_));
  if (!server) return E_UNEXPECTED;
  HeldRef<IObjectCreationService> service;
  HeldRef<IItemCollection> list;
  if (const HRESULT prepared = PrepareCheckin(server.get(), serverItem_, service.out(), list.out());
      FAILED(prepared))
    return prepared;
  if (!existingItem) return RunNewItemCheckin(service.get(), list.get());
  LONG base = 0;
  serverItem_->GetBaseClassCode(&base);
  if (base != kTypeDocument) return S_OK;
  return RunVersionCheckin(server.get());
}

HRESULT MessageUploader::RunVersionCheckin(IServerObject* server) {
  HeldRef<IVersionCheckinDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_VersionCheckinDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IVersionCheckinDialog,
                              reinterpret_cast<void**>(dialog.out()))) ||
      !dialog)
    return MAPI_E_NO_SUPPORT;
  dialog->SetServerObject(server);
  dialog->SetItem(serverItem_);
  OwnedBstr path;
  if (FAILED(serverItem_->GetContentFile(path.Out())) || !path.Get()) *path.Out() = SysAllocString(u"");
  dialog->SetFilePath(path.Get());
  VNClientRegistryKey settings(kCheckinUiSection);
  const WCHAR* options = message_->GetFamily() == kFamilyDocument ? kFileVersionOptions : kMailVersionOptions;
  dialog->SetOptions(settings.QueryDword(options, 0));
  LONG result = 0;
  HRESULT ran = E_FAIL;
  {
    StoreLockReleased unheld(message_);
    ran = dialog->Run(&result);
  }
  if (FAILED(ran)) return E_FAIL;
  if (result == vnclient::kVersionCheckinCancelled) return MAPI_E_USER_CANCEL;
  // Without the answer of the new-version choice the document is stored as a new version.
  HeldRef<IVersionCheckinChoice> choice;
  if (FAILED(dialog->QueryInterface(IID_IVersionCheckinChoice, reinterpret_cast<void**>(choice.out()))) || !choice)
    return S_OK;
  LONG newVersion = 0;
  if (FAILED(choice->GetNewVersion(&newVersion))) return S_OK;
  return newVersion == 0 ? 1 : S_OK;
}

HRESULT MessageUploader::RunNewItemCheckin(IObjectCreationService* service, IItemCollection* list) {
  LONG base = 0;
  serverItem_->GetBaseClassCode(&base);
  const bool document = base == kTypeDocument;
  VNClientRegistryKey settings(kServiceSettingsSection);
  const DWORD ctrl = settings.QueryDword(kCheckinCtrlFlags, 0);
  const bool silent = ClientSkipsConfirmations() || (ctrl & kCtrlSilentCheck);
  const LONG flags = (silent ? vnclient::kNewObjectNoConfirmations : 0) |
                     ((ctrl & kCtrlNoInteractiveFlag) ? 0 : vnclient::kNewObjectInteractive) |
                     ((ctrl & kCtrlNoAttachmentProps) ? 0 : kNewObjectAttachmentProps);
  // Several items of a drag-and-drop still to come: one check-in for them all, through a
  // template the later ones take their settings from.
  VNMAPIFolder* folder = message_->GetFolder();
  HeldRef<IItemObj> bulkTemplate;
  if (folder && folder->GetExpectedCheckinItems() > 1)
    *bulkTemplate.out() = MakeBulkTemplate(*folder, serverItem_, !(ctrl & kCtrlNoAttachmentProps));
  if (bulkTemplate) {
    VARIANT none;
    VariantInit(&none);
    list->Add(bulkTemplate.get(), LongVariant(vnclient::kAddReference), none);
    bulkTemplate->SetNumberValue(LongVariant(folder->GetExpectedCheckinItems() - 1));
  }
  const WCHAR* mode = bulkTemplate ? kModeBulk : document ? kModeDocument : kModeNewObject;
  const LONG kind = bulkTemplate ? kNewObjectBulk : document ? kNewObjectDocument : kNewObjectItem;
  LONG code = vnclient::kCheckinAccepted;
  const HRESULT hr = AskNewItemCheckin(service, list, mode, kind, flags, silent, &code);
  if (hr != S_OK) return hr;
  const bool accepted = code == vnclient::kCheckinAccepted || code == vnclient::kCheckinAcceptedAndOpened;
  if (!accepted) return code == vnclient::kCheckinCancelled ? MAPI_E_USER_CANCEL : code == vnclient::kCheckinNothingDone ? 1 : E_FAIL;
  // The later items of the drag-and-drop take what was accepted here; a check-in the user
  // cancelled or that failed leaves them to ask for themselves.
  if (bulkTemplate) {
    folder->KeepBulkCheckinTemplate(bulkTemplate.get());
    DATE expires = 0;
    bulkTemplate->GetExpiryDate(&expires);
    folder->SetBulkTemplateMask(kBulkTemplateMask | (expires != 0 ? kBulkTemplateExpiryBit : 0));
  }
  if (ranDialog_ && !(ctrl & kCtrlKeepPreload)) SetPreloadAttachProps(serverItem_, false);
  return S_OK;
}

HRESULT MessageUploader::AskNewItemCheckin(IObjectCreationService* service, IItemCollection* list, const WCHAR* mode,
                                           LONG kind, LONG flags, bool silent, LONG* code) {
  ranDialog_ = false;
  VARIANT listObject;
  VariantInit(&listObject);
  V_VT(&listObject) = VT_DISPATCH;
  V_DISPATCH(&listObject) = list;
  LONG needed = 0;
  HRESULT hr = service->NewObject(listObject, kind, flags, &needed);
  if (FAILED(hr)) return hr;
  if (needed == 0) return S_OK;
  if (silent) {
    LONG refused = 0;
    serverItem_->CheckCreation(1, 0, 0, 0, 0, &refused);
    return refused ? E_ACCESSDENIED : S_OK;
  }
  VNMAPIFolder* folder = message_->GetFolder();
  HeldRef<IItemObj> target;
  if (!folder || FAILED(folder->NewServerItem(target.out())) || !target) return E_FAIL;
  {
    StoreLockReleased unheld(message_);
    hr = RunCheckinDialogHost(service, mode, target.get(), list, code);
  }
  if (FAILED(hr)) return hr;
  ranDialog_ = true;
  return S_OK;
}
