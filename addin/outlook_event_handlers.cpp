/*
 * Reacts to the Outlook events that the add-in's sinks forward to OnSinkEvent, which picks a
 * handler by sink kind and member number. A selection change renews selectedItem_ and itemSink_,
 * and the attachment events that follow use both to allow or cancel an action. A bulletin reply
 * passes through three events: the reply remembers the bulletin, the new inspector attaches a sink
 * to the post, and the post's write sets its message class. A folder's context menu gets a button
 * whose sink lives until the menu closes or the button is replaced.
 */
#include "addin/outlook_event_handlers.h"

#include "addin/attachment_preview.h"
#include "addin/command_extension.h"
#include "addin/outlook_helpers.h"
#include "addin/properties_dialog.h"
#include "addin/resource_string.h"
#include "addin/ribbon_state.h"
#include "addin/selected_items.h"
#include "support/drive_ui_notice.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"

namespace {

// Arguments of the events, in Outlook's order.
constexpr UINT kCancelOnlyArgument = 0;
// In these events the object comes first at 0, so the cancel flag is at 1.
constexpr UINT kCancelAfterObjectArgument = 1;
constexpr UINT kFirstArgument = 0;
constexpr UINT kSecondArgument = 1;

// The preview size limit, kept for the process once read.
std::atomic<DWORD> previewMaxFileSize{0};

// Answers a borrowed pointer, by value or through a reference. It has no AddRef, so a handler that
// keeps the object beyond the event must take its own reference.
IDispatch* DispatchArgument(const DISPPARAMS& params, UINT index) {
  const VARIANT* argument = EventArgument(params, index);
  if (argument == nullptr) return nullptr;
  if (argument->vt == VT_DISPATCH) return argument->pdispVal;
  if (argument->vt == (VT_DISPATCH | VT_BYREF) && argument->ppdispVal != nullptr) return *argument->ppdispVal;
  return nullptr;
}

LONG TypeCodeOf(IUnknown* object) { return ReadSelectedItemState(object).typeCode; }

// Takes over the value's content and clears it whatever the call answers. Callers pass a fresh
// TextValue or BoolValue and must not clear it themselves.
HRESULT PutProperty(IDispatch* target, const WCHAR* name, VARIANT value) {
  const HRESULT hr = vnp::InvokeByName(target, name, DISPATCH_PROPERTYPUT, &value, 1, nullptr);
  VariantClear(&value);
  return hr;
}

VARIANT TextValue(const WCHAR* text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(text);
  // A failed allocation becomes an empty variant, so the property put never sees a text variant
  // with a null string.
  if (value.bstrVal == nullptr) value.vt = VT_EMPTY;
  return value;
}

VARIANT BoolValue(bool state) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = state ? VARIANT_TRUE : VARIANT_FALSE;
  return value;
}

// The object a property get or a method answers (AddRef'd), or null.
IDispatch* ObjectMember(IDispatch* target, const WCHAR* name, WORD flags, VARIANT* argument = nullptr) {
  if (target == nullptr) return nullptr;
  VARIANT value;
  VariantInit(&value);
  if (FAILED(vnp::InvokeByName(target, name, flags, argument, argument != nullptr ? 1 : 0, &value))) {
    VariantClear(&value);
    return nullptr;
  }
  return TakeDispatch(value);
}

// The post interface comes with a reference that the caller releases. Null covers both a missing
// object and one that is no post item.
IDispatch* AsPostItem(IDispatch* object) {
  IDispatch* post = nullptr;
  if (object == nullptr ||
      FAILED(object->QueryInterface(vnoutlook::IID_PostItem, reinterpret_cast<void**>(&post)))) {
    return nullptr;
  }
  return post;
}

}  // namespace

std::u16string DiscussionMessageClass(const std::u16string& bulletinHandle) {
  return kDiscussionClassPrefix + bulletinHandle;
}

// Writes TRUE into a by-reference argument, which is how a handler cancels an event. It answers
// false, and changes nothing, when the argument is missing or has another type.
bool SetEventFlag(const DISPPARAMS& params, UINT index) {
  const VARIANT* argument = EventArgument(params, index);
  if (argument == nullptr) return false;
  if (argument->vt == (VT_BOOL | VT_BYREF) && argument->pboolVal != nullptr) {
    *argument->pboolVal = VARIANT_TRUE;
    return true;
  }
  if (argument->vt == (VT_VARIANT | VT_BYREF) && argument->pvarVal != nullptr) {
    // The old content is cleared first, because overwriting it would leak a string or an object
    // held there.
    VariantClear(argument->pvarVal);
    *argument->pvarVal = BoolValue(true);
    return true;
  }
  return false;
}

void CCommandExtension::OnSinkEvent(SinkKind kind, EventSinkBase* sink, DISPID member, const DISPPARAMS& params) {
  // Item kinds come through item sinks only.
  const auto itemSink = [sink] { return static_cast<ItemEventHandler*>(sink); };
  switch (kind) {
    case SinkKind::kApplication:
      if (member == kApplicationQuitEvent) Shutdown();
      if (member == kFolderContextMenuDisplayEvent) {
        OnFolderContextMenuDisplay(DispatchArgument(params, kFirstArgument), DispatchArgument(params, kSecondArgument));
      }
      if (member == kContextMenuCloseEvent) OnContextMenuClose();
      return;
    case SinkKind::kExplorer:
      if (member == kExplorerFolderSwitchEvent || member == kExplorerCloseEvent) ReleaseSelectionHandlers();
      if (member == kExplorerSelectionChangeEvent) OnSelectionChange();
      return;
    case SinkKind::kItemDocument:
      switch (member) {
        case kBeforeCheckNamesEvent:
          // The sink's locked mark is read before DropItemSink, which gives up the add-in's
          // reference to the sink.
          if (!itemSink()->locked) SetEventFlag(params, kCancelOnlyArgument);
          DropItemSink();
          return;
        case kBeforeAttachmentSaveEvent:
          if (!itemSink()->locked) SetEventFlag(params, kCancelAfterObjectArgument);
          return;
        case kBeforeAttachmentReadEvent:
          ConfirmEditOfUnlockedDocument(itemSink(), params);
          return;
        case kBeforeAttachmentPreviewEvent:
          // The mark makes ConfirmEditOfUnlockedDocument return at once, so a read that follows a
          // preview asks no question.
          itemSink()->preview = true;
          return;
        case kBeforeAttachmentWriteToTempFileEvent:
          CheckAttachmentPreview(params);
          return;
        case kAfterWriteEvent:
          DropItemSink();
          return;
        default:
          return;
      }
    case SinkKind::kItemBulletinTopic:
      if (member == kItemReplyEvent) OnBulletinTopicReply(params);
      return;
    case SinkKind::kInspectors:
      if (member == kNewInspectorEvent) {
        auto* inspectors = static_cast<InspectorsEventHandler*>(sink);
        IDispatch* bulletin = inspectors->RememberedBulletin();
        // The extra reference keeps the bulletin alive throughout OnNewInspector, even if the
        // sink's remembered one is replaced meanwhile.
        if (bulletin != nullptr) bulletin->AddRef();
        OnNewInspector(DispatchArgument(params, kFirstArgument), bulletin);
        // Forgotten after one inspector, so a window opened later for something else is not taken
        // for a reply to this bulletin.
        inspectors->SetRememberedBulletin(nullptr);
        if (bulletin != nullptr) bulletin->Release();
      }
      return;
    case SinkKind::kItemBulletinReply:
      if (member == kReplyWriteEvent) OnBulletinReplyWrite(itemSink());
      return;
    case SinkKind::kCommandBarButton:
      if (member == kButtonClickEvent) {
        ShowFolderProperties(static_cast<CommandBarButtonEventHandler*>(sink)->Folder());
        // The button's click event has its cancel flag second, after the button itself.
        SetEventFlag(params, kSecondArgument);
      }
      return;
    case SinkKind::kItem:
      return;
  }
}

void CCommandExtension::DropItemSink() {
  if (itemSink_ == nullptr) return;
  EventSinkBase* sink = itemSink_;
  // The member is emptied before Unadvise, so a nested call during the disconnect finds nothing
  // left to drop.
  itemSink_ = nullptr;
  sink->Unadvise();
  // A sink dropped from its own event lives on until its Invoke returns: it holds itself.
  sink->Release();
}

// Drops what belongs to the current selection only. Reply sinks and context menu buttons are left
// alone, since a reply may still be written after another item has been selected.
void CCommandExtension::ReleaseSelectionHandlers() {
  if (inspectorsSink_ != nullptr) {
    InspectorsEventHandler* sink = inspectorsSink_;
    inspectorsSink_ = nullptr;
    sink->Unadvise();
    sink->Release();
  }
  DropItemSink();
  ReleaseAndClear(selectedItem_);
}

void CCommandExtension::OnSelectionChange() {
  ReleaseSelectionHandlers();
  IVNMapiMessage* message = nullptr;
  IDispatch* outlookItem = nullptr;
  if (GetSelectedVnMessage(application_, nullptr, &message, &outlookItem) == S_OK && message != nullptr) {
    IItemObj* item = ClientItemOf(message);
    // The member takes over the reference from ClientItemOf; the local pointer is borrowed from it
    // for the rest of the method and is not released here.
    selectedItem_ = item;
    const LONG typeCode = TypeCodeOf(item);
    if (typeCode == kDocumentTypeCode || typeCode == kBulletinTypeCode) {
      const auto variant = typeCode == kDocumentTypeCode ? ItemEventHandler::Variant::kDocument
                                                         : ItemEventHandler::Variant::kBulletinTopic;
      ItemEventHandler* sink = ItemEventHandler::Create(variant, outlookItem, this);
      if (sink != nullptr) {
        // The creation reference passes to itemSink_ and is given back by DropItemSink.
        itemSink_ = sink;
        sink->Advise(outlookItem);
      }
      // The reload comes before the ribbon controls are invalidated below, so they are redrawn
      // after the item has been refreshed.
      if (typeCode == kDocumentTypeCode && ribbon_ != nullptr) ReloadItemFromServer(item);
    }
  }
  ReleaseAndClear(message);
  ReleaseAndClear(outlookItem);
  if (ribbon_ != nullptr) {
    for (const WCHAR* control : kSelectionControls) InvalidateRibbonControl(ribbon_, control);
  }
  // Read and reset in one step: the worker may write the word meanwhile.
  if (monitor_ != nullptr && monitor_->TakeFetchFailure()) {
    ShowAddinMessage(kMonitorFailureMessageId, MB_TOPMOST | MB_ICONWARNING);
  }
}

// Leaves the event alone for a preview, when the mode bit is off, or when the document proves to
// be locked. Otherwise the user is asked, and the read is cancelled unless the answer is OK and
// the document can still be resolved.
void CCommandExtension::ConfirmEditOfUnlockedDocument(ItemEventHandler* sink, const DISPPARAMS& params) {
  if (sink->preview || (modeFlags_ & kModeConfirmUnlockedEdit) == 0) return;
  IItemObj* item = ClientItemOf(selectedItem_);
  ReloadItemFromServer(item);
  LONG locked = 0;
  // A missing item or an unreadable lock state counts as not locked, so in doubt the question is
  // asked.
  const bool isLocked = item != nullptr && SUCCEEDED(item->GetLockState(&locked)) && locked != 0;
  ReleaseAndClear(item);
  if (isLocked) {
    // Remembered in the sink, so the later check-names and save events of the same item are not
    // cancelled either.
    sink->locked = true;
    return;
  }
  const UINT messageId =
      outlookVersion_ < kFirstFullOutlookVersion ? kUnlockedDocumentOldMessageId : kUnlockedDocumentMessageId;
  // Starts as refused, so each failure on the way cancels: with OK pressed but no active explorer,
  // for example, the flag is still set.
  bool allow = false;
  if (ShowAddinMessage(messageId, MB_OKCANCEL) == IDOK) {
    IDispatch* explorer = nullptr;
    if (application_ != nullptr && SUCCEEDED(GetActiveExplorer(application_, &explorer))) {
      IVNMapiMessage* document = nullptr;
      // Only the existence of the document counts here; its reference is released straight away.
      allow = GetVnMapiMessage(sink->Item(), explorer, &document, kDocumentMessageClass) == S_OK && document != nullptr;
      ReleaseAndClear(document);
    }
    ReleaseAndClear(explorer);
  }
  if (!allow) SetEventFlag(params, kCancelAfterObjectArgument);
}

void CCommandExtension::CheckAttachmentPreview(const DISPPARAMS& params) {
  std::u16string path;
  // A size of -1 stands for unknown, and the failure branch below restores it in case the call has
  // written something else.
  LONG size = -1;
  if (IItemObj* item = ClientItemOf(selectedItem_)) {
    BSTR file = nullptr;
    if (SUCCEEDED(item->GetContentFile(&file)) && file != nullptr) path = file;
    SysFreeString(file);
    if (FAILED(item->GetSize(&size))) size = -1;
    item->Release();
  }
  DWORD limit = 0;
  // The process-wide limit is handed over so that it can be kept once read, while the limit used
  // for this check comes back separately for the message. Reason 0 lets the preview go on.
  const UINT reason = PreviewRefusal(path, size, ReadPreviewExtensions(), previewMaxFileSize, &limit);
  if (reason == 0) return;
  // Cancelled before any text is built, so the stop does not depend on the resources or the
  // notice.
  SetEventFlag(params, kCancelAfterObjectArgument);
  WString reasonText;
  TResString reasonFormat(reason);
  if (reason == kFileTooLargeReasonId) {
    // The shift turns bytes into whole megabytes and drops the remainder, so the user sees the
    // limit rounded down.
    reasonText.Format(reasonFormat.GetTextOrEmpty(), static_cast<int>(limit >> kBytesPerMegabyteShift));
  } else {
    reasonText.Assign(reasonFormat.GetTextOrEmpty());
  }
  TResString messageFormat(kPreviewStoppedMessageId);
  TResString caption(kPreviewStoppedCaptionId);
  WString message;
  message.Format(messageFormat.GetTextOrEmpty(), path.c_str(), reasonText.GetTextOrEmpty());
  // The whole text is longer than the drive's notice takes: it would never be told.
  const std::u16string captionText = caption.GetTextOrEmpty();
  const std::u16string told = FitDriveNoticeMessage(message.GetTextOrEmpty(), captionText);
  DriveUiNotice(told.c_str(), captionText.c_str());
}

void CCommandExtension::OnBulletinTopicReply(const DISPPARAMS& params) {
  IDispatch* post = AsPostItem(DispatchArgument(params, kFirstArgument));
  if (post == nullptr) return;
  // The post was fetched only to test the reply's type. The real work waits for the inspector
  // event, so the reference is not kept.
  post->Release();
  if (TypeCodeOf(selectedItem_) != kBulletinTypeCode) return;
  // One inspectors sink serves successive replies to the same selection; a second reply only
  // replaces the remembered bulletin. If Advise fails the member returns to null, which leads to
  // the refusal at the end.
  if (inspectorsSink_ == nullptr) {
    IDispatch* inspectors = nullptr;
    if (SUCCEEDED(GetInspectors(application_, &inspectors)) && inspectors != nullptr) {
      inspectorsSink_ = InspectorsEventHandler::Create(this);
      if (inspectorsSink_ != nullptr && !inspectorsSink_->Advise(inspectors)) ReleaseAndClear(inspectorsSink_);
    }
    ReleaseAndClear(inspectors);
  }
  if (inspectorsSink_ != nullptr) {
    IDispatch* bulletin = nullptr;
    if (selectedItem_ != nullptr) selectedItem_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&bulletin));
    inspectorsSink_->SetRememberedBulletin(bulletin);
    ReleaseAndClear(bulletin);
    return;
  }
  // Without an inspectors sink the reply could not be given its message class, so it is refused
  // with a beep.
  MessageBeep(0);
  SetEventFlag(params, kSecondArgument);
}

void CCommandExtension::OnNewInspector(IDispatch* inspector, IDispatch* bulletin) {
  // No remembered bulletin means that the window was not opened by a bulletin reply, and it is
  // ignored.
  if (bulletin == nullptr) return;
  IDispatch* current = ObjectMember(inspector, u"CurrentItem", DISPATCH_PROPERTYGET);
  IDispatch* post = AsPostItem(current);
  ReleaseAndClear(current);
  if (post == nullptr) return;
  ItemEventHandler* sink =
      ItemEventHandler::Create(ItemEventHandler::Variant::kBulletinReply, post, this, post, bulletin);
  // Only a connected sink joins replySinks_. The local reference is released either way, so an
  // unconnected sink goes at once.
  if (sink != nullptr && sink->Advise(post)) replySinks_.Add(sink);
  ReleaseAndClear(sink);
  post->Release();
}

void CCommandExtension::OnBulletinReplyWrite(ItemEventHandler* sink) {
  std::u16string handle;
  if (IItemObj* bulletin = ClientItemOf(sink->BulletinItem())) {
    BSTR text = nullptr;
    if (SUCCEEDED(bulletin->GetHandle(&text)) && text != nullptr) handle = text;
    SysFreeString(text);
    bulletin->Release();
  }
  // The class is the prefix followed directly by the handle: a handle AB12 gives the prefix and
  // then AB12. If the handle cannot be read, the bare prefix is used.
  const std::u16string messageClass = DiscussionMessageClass(handle);
  PutProperty(sink->ReplyPost(), u"MessageClass", TextValue(messageClass.c_str()));
  // The class is set on the first write only; once disconnected, the sink hears no further writes.
  // The post is used before this step, while the sink is still connected.
  sink->Unadvise();
  for (int i = 0; i < replySinks_.GetCapacity(); ++i) {
    if (replySinks_.GetAt(i) == static_cast<IDispatch*>(sink)) {
      // The sink holds itself until its Invoke returns.
      replySinks_.RemoveAt(i);
      break;
    }
  }
}

void CCommandExtension::OnFolderContextMenuDisplay(IDispatch* commandBar, IDispatch* folder) {
  if (commandBar == nullptr || folder == nullptr) return;
  IVNMapiFolder* vnFolder = nullptr;
  // Only asks whether this is a provider folder; other folders keep their menu unchanged, and the
  // interface is released unused.
  if (GetVnMapiFolder(folder, &vnFolder) != S_OK) return;
  ReleaseAndClear(vnFolder);
  if (outlookVersion_ < kFirstFullOutlookVersion) return;
  IDispatch* controls = ObjectMember(commandBar, u"Controls", DISPATCH_PROPERTYGET);
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_I4;
  type.lVal = kCommandBarButtonType;
  // A null controls object passes through ObjectMember as null, so one test of the button covers
  // both failures. The type argument is a plain number and needs no clearing.
  IDispatch* button = ObjectMember(controls, u"Add", DISPATCH_METHOD, &type);
  ReleaseAndClear(controls);
  if (button == nullptr) return;
  TResString caption(kFolderPropertiesCaptionId);
  PutProperty(button, u"Caption", TextValue(caption.GetTextOrEmpty()));
  PutProperty(button, u"Enabled", BoolValue(true));
  PutProperty(button, u"BeginGroup", BoolValue(true));
  CommandBarButtonEventHandler*& slot = contextButtons_[kPropertiesButtonSlot];
  // A button left from an earlier menu is disconnected before its slot is reused; otherwise its
  // sink could still answer clicks for the earlier folder.
  if (slot != nullptr) {
    slot->Unadvise();
    ReleaseAndClear(slot);
  }
  slot = CommandBarButtonEventHandler::Create(folder, CommandBarButtonEventHandler::kPropertiesButton, this);
  if (slot != nullptr) slot->Advise(button);
  button->Release();
}

void CCommandExtension::OnContextMenuClose() {
  for (CommandBarButtonEventHandler*& slot : contextButtons_) {
    if (slot == nullptr) continue;
    CommandBarButtonEventHandler* sink = slot;
    // Emptied before Unadvise, as in DropItemSink, so the array never holds a sink that is being
    // taken down.
    slot = nullptr;
    sink->Unadvise();
    sink->Release();
  }
}
