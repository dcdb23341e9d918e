// The server calls of a message's commit: after the check-in settings (checkin_dialog.cpp),
// the create or update of its server item, directly or through the background upload queue,
// with the server values that the store resets written again.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "folders/folder_object.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "storekit/cache/cached_property_object.h"
#include "messages/message_item_data.h"
#include "messages/message_object.h"
#include "messages/new_message.h"
#include "storekit/server_object_base.h"
#include "store/server_uploads.h"
#include "server/message_classes.h"
#include "server/object_handles.h"
#include "support/core_link.h"
#include "support/interface_refs.h"
#include "support/wide_strings.h"
#include "upload/message_uploader.h"
#include "upload/named_prop_upload.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace {

// The property-mask bit every stored item carries.
constexpr ULONG kStoredItemMask = 0x40;
// The marks of an existing item's content: attachments added or changed, body written.
constexpr ULONG kMsgContentMarks = kMsgAttachmentAdded | kMsgAttachmentChanged | kMsgWrittenBody | kMsgWrittenRtf;
// The masks of an update that changes the subject alone.
constexpr ULONG kSubjectUpdateMask = 0xFFFFFFFD;
constexpr ULONG kSubjectUpdateMask2 = 0x0FFFFFFF;
constexpr const WCHAR* kInteractProperty = u"isInteract";
constexpr const WCHAR* kBodyProperty = u"body";

// A store call's answer: S_OK with status 0 (or a partial success) is success.
bool Stored(HRESULT hr, LONG status) {
  return hr == S_OK || (hr == S_FALSE && (status == vnclient::kStatusOk || status == vnclient::kStatusOkPartial));
}

// A server value that the store resets: read before it, written again after it when it was
// of the expected type.
class KeptServerValue {
 public:
  KeptServerValue(std::u16string name, LONG kind) : name_(std::move(name)), kind_(kind) {}
  void Read(IItemObj* item) {
    OwnedBstr name(name_.c_str());
    if (item->GetProperty(name.Get(), kind_, value_.Out()) != S_OK) VariantClear(&value_.Get());
  }
  void WriteBack(IItemObj* item, VARTYPE expected) {
    if (V_VT(&value_.Get()) != expected) return;
    OwnedBstr name(name_.c_str());
    item->SetProperty(name.Get(), kind_, value_.Get());
  }

 private:
  std::u16string name_;
  LONG kind_;
  OwnedVariant value_;
};

// A stored item's handle as the message keeps it: "<class>-<number>", a class name without
// blanks, controls or path characters and a decimal number above 0. The text comes from the
// server; anything else would become the message's server reference unchecked.
constexpr size_t kMaxObjectNumberDigits = 10;
constexpr std::u16string_view kNotInClassName = u"\\/:*?\"<>|";

bool IsClassNumberHandle(const std::u16string& text) {
  const size_t dash = text.rfind(u'-');
  if (dash == std::u16string::npos || dash == 0) return false;
  const size_t digits = text.size() - dash - 1;
  if (digits == 0 || digits > kMaxObjectNumberDigits) return false;
  for (size_t i = 0; i < dash; ++i) {
    const char16_t c = text[i];
    if (c <= u' ' || c == 0x7F || kNotInClassName.find(c) != std::u16string_view::npos) return false;
  }
  unsigned long long number = 0;
  for (size_t i = dash + 1; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    number = number * 10 + static_cast<unsigned>(text[i] - u'0');
  }
  return number > 0 && number <= 0xFFFFFFFFull;
}

// Whether the message was made by its folder's CreateMessage.
bool IsNewMessageObject(VNMAPIMessage* message) { return dynamic_cast<VNMAPIMessageNew*>(message) != nullptr; }

// The item a document's record gives says whether the document is interactive; true only
// for a VT_BOOL true.
bool RecordItemIsInteractive(VNMAPIMessage& message) {
  HeldRef<IItemObj> recorded;
  if (FAILED(message.ItemData().Record().GetItemObj(recorded.out())) || !recorded) return false;
  OwnedBstr name(kInteractProperty);
  OwnedVariant value;
  if (recorded->GetProperty(name.Get(), vnclient::kKindBool, value.Out()) != S_OK) return false;
  return V_VT(&value.Get()) == VT_BOOL && V_BOOL(&value.Get()) != VARIANT_FALSE;
}

}  // namespace

void MessageUploader::EndBulkCheckinOnFailure() {
  // The later items of a drag-and-drop whose item failed are not stored with settings the
  // user accepted for a run that did not go through.
  VNMAPIFolder* folder = message_->GetFolder();
  if (folder && folder->GetExpectedCheckinItems() != 0) folder->EndBulkCheckin();
}

HRESULT MessageUploader::StoreFailed(HRESULT hr) {
  if (hr == 1 || SUCCEEDED(hr)) hr = E_FAIL;
  TakeItemError(message_->LastError(), serverItem_, hr, resultWord_);
  return hr;
}

HRESULT MessageUploader::CommitNewItem() {
  const HRESULT hr = StoreNewItem();
  SettleDirectBackup(hr);
  return hr;
}

HRESULT MessageUploader::StoreNewItem() {
  if (!serverItem_) return E_UNEXPECTED;
  // A conversion file lives until the store call ended, whatever its result; an item the
  // queue took takes it along (one not queued leaves it here).
  struct ConvertedFileEnd {
    MessageUploader* self;
    bool handedOn = false;
    ~ConvertedFileEnd() { self->DiscardConvertedFile(handedOn); }
  } convertedFileEnd{this};
  const bool dropLocalWhenStored = std::exchange(dropLocalWhenStored_, false);
  LONG base = 0;
  serverItem_->GetBaseClassCode(&base);
  ULONG mask = 0;
  serverItem_->GetPropertyMask(&mask);
  serverItem_->SetPropertyMask(mask | kStoredItemMask);

  // The store resets the tag list and the name map that the conversion of a message of
  // another origin put on the item.
  const bool newMessageObject = IsNewMessageObject(message_);
  KeptServerValue tagList(kServerNameTagList, vnclient::kKindClientData);
  KeptServerValue nameMap(ServerPropNameOfTag(kPropNameIdMap), vnclient::kKindMultiValued | vnclient::kKindClientData);
  if (!newMessageObject) {
    tagList.Read(serverItem_);
    nameMap.Read(serverItem_);
  }

  const HRESULT checked = RunCheckinDialog(false);
  if (FAILED(checked)) return CheckinFailed(checked);
  if (checked == 1) return S_OK;

  const bool background = (message_->GetAuxFlags() & kMsgAuxNewForBackground) != 0;
  HRESULT hr = S_OK;
  resultWord_ = 0;
  AttachItemErrorObject(serverItem_);
  if (base == kTypeDocument) {
    if (message_->GetFamily() == kFamilyDocument && RecordItemIsInteractive(*message_)) {
      VARIANT interactive;
      VariantInit(&interactive);
      V_VT(&interactive) = VT_BOOL;
      V_BOOL(&interactive) = VARIANT_TRUE;
      OwnedBstr name(kInteractProperty);
      serverItem_->SetProperty(name.Get(), vnclient::kKindBool, interactive);
    }
    const std::u16string& name = message_->Descriptor().GetDisplayName();
    std::string text = AnsiOfWide(name);
    if (name.empty()) {
      WString none;
      none.LoadString(VnsupGetResourceModule(), IDS_NO_SUBJECT);
      text = AnsiOfWide(none.GetTextOrEmpty());
    }
    message_->ShowStatusNotice(IDS_STORING_ITEM, text.c_str());
    hr = background ? QueueWithBackup(kQueuedUpdate) : serverItem_->CreateWithContent(&resultWord_);
  } else if (base == kTypeMailMessage) {
    // A mail whose attachments went up as entries of its item is stored with them; one made
    // from a mail file, with that file.
    const bool withEntries =
        (message_->ItemData().GetFlagsWord() & kItemFlagHasAttach) != 0 || !convertedFile_.empty();
    if (background) {
      hr = QueueWithBackup(withEntries ? kQueuedUpdate : kQueuedCreate);
    } else {
      hr = withEntries ? serverItem_->CreateWithContent(&resultWord_) : serverItem_->Create(&resultWord_);
    }
    if (Stored(hr, resultWord_) && !newMessageObject) {
      VARIANT empty;
      VariantInit(&empty);
      OwnedBstr body(kBodyProperty);
      serverItem_->SetProperty(body.Get(), vnclient::kKindClientData, empty);
    }
  } else {
    EnsureItemTitle();
    hr = background ? QueueWithBackup(kQueuedCreate) : serverItem_->Create(&resultWord_);
  }
  if (!Stored(hr, resultWord_)) {
    message_->ItemData().Loader().ForgetNamedTags();
    EndBulkCheckinOnFailure();
    return StoreFailed(hr);
  }
  convertedFileEnd.handedOn = background;
  // A queued item belongs to the upload worker from now on: its handle comes with its upload.
  if (!background) {
    OwnedBstr handle;
    serverItem_->GetHandle(handle.Out());
    // The message becomes that server item: a handle of any other form fails the commit.
    if (!IsClassNumberHandle(handle.Text())) {
      EndBulkCheckinOnFailure();
      message_->LastError().SetFromResource(E_FAIL, IDS_INTERNAL_ERROR);
      return E_FAIL;
    }
    VNObjectDescriptor::SetServerHandle(message_->Descriptor(), AnsiOfWide(handle.Text()).c_str(),
                                        message_->GetDescriptorStore());
  }
  if (!newMessageObject) {
    tagList.WriteBack(serverItem_, VT_BSTR);
    nameMap.WriteBack(serverItem_, VT_ARRAY | VT_BSTR);
  }
  // The server holds the mail the mail file made: the save drops the local entry.
  if (dropLocalWhenStored) message_->AddStateFlags(kMsgStaleCacheObject);
  return S_OK;
}

HRESULT MessageUploader::CommitItemUpdate() {
  if (!serverItem_) return E_UNEXPECTED;
  struct ConvertedFileEnd {
    MessageUploader* self;
    ~ConvertedFileEnd() { self->DiscardConvertedFile(false); }
  } convertedFileEnd{this};
  // The update resets the server values of the importance and the sensitivity.
  KeptServerValue importance(ServerPropNameOfTag(PR_IMPORTANCE), vnclient::kKindInt);
  KeptServerValue sensitivity(ServerPropNameOfTag(PR_SENSITIVITY), vnclient::kKindInt);
  const auto listed = [this](ULONG tag) { return std::find(tags_.begin(), tags_.end(), tag) != tags_.end(); };
  const bool keepImportance = listed(PR_IMPORTANCE);
  const bool keepSensitivity = listed(PR_SENSITIVITY);
  if (keepImportance) importance.Read(serverItem_);
  if (keepSensitivity) sensitivity.Read(serverItem_);

  ULONG mask = 0;
  serverItem_->GetPropertyMask(&mask);
  serverItem_->SetPropertyMask(mask | kStoredItemMask);
  LONG base = 0;
  serverItem_->GetBaseClassCode(&base);
  const ULONG marks = message_->GetStateFlags();
  const bool fileFamily = message_->GetFamily() == kFamilyDocument;
  const bool documentContent =
      base == kTypeDocument && (fileFamily ? (marks & kMsgAttachmentChanged) != 0 : (marks & kMsgContentMarks) != 0);
  HRESULT hr = S_OK;
  if (documentContent) {
    OwnedBstr title(message_->Descriptor().GetDisplayName().c_str());
    serverItem_->SetDisplayName(title.Get());
    if (fileFamily) {
      const HRESULT checked = RunCheckinDialog(true);
      if (FAILED(checked)) return CheckinFailed(checked);
      if (checked == 1) return S_OK;
    }
    resultWord_ = 0;
    AttachItemErrorObject(serverItem_);
    hr = serverItem_->CreateWithContent(&resultWord_);
  } else {
    EnsureItemTitle();
    if (!(marks & kMsgContentMarks) && (marks & kMsgSubjectWritten)) {
      serverItem_->SetPropertyMask(kSubjectUpdateMask);
      serverItem_->SetPropertyMask2(kSubjectUpdateMask2);
    }
    resultWord_ = 0;
    AttachItemErrorObject(serverItem_);
    hr = serverItem_->Update(&resultWord_);
  }
  if (!Stored(hr, resultWord_)) return StoreFailed(hr);
  if (keepImportance) importance.WriteBack(serverItem_, VT_I4);
  if (keepSensitivity) sensitivity.WriteBack(serverItem_, VT_I4);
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
