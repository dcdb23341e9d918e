/*
 * Gives attachments, recipients and folder-associated messages their identity, access rights and
 * few own properties. A new object gets an identifier built under its parent's path by InitNew; a
 * known one takes it from InitWithEntryId, and AbsorbProps then fills in its cached columns. After
 * that GetComputedProp answers single properties, the Append methods write table rows, and for
 * attachments and recipients SaveOrLoadIdentity exchanges identity with the cached object. For
 * those two the low 16 bits of the record number, the attach or row number and the row id are tied
 * together, so a change to one must keep the others in step.
 */
#include "server/contained_descriptors.h"

#include "storekit/properties/prop_values.h"
#include "server/object_numbers.h"
#include "vnclient/item.h"

namespace {

constexpr LONG kAccessReadDelete = MAPI_ACCESS_READ | MAPI_ACCESS_DELETE;
constexpr LONG kAccessModifyDelete = MAPI_ACCESS_MODIFY | MAPI_ACCESS_DELETE;
constexpr LONG kAccessModifyReadDelete = MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE;

// These are complete tags, type included, and AreAssociatedColumnsServed compares them whole:
// PR_DISPLAY_NAME_W is served, but a request for the narrow form of the same property is not.
constexpr ULONG kAssociatedColumns[] = {
    PR_OBJECT_TYPE, PR_ENTRYID, PR_RECORD_KEY, PR_SEARCH_KEY, PR_MESSAGE_CLASS_W, PR_DISPLAY_NAME_W,
    PR_INSTANCE_KEY, PR_ACCESS_LEVEL, PR_ACCESS, PR_ROW_TYPE, PR_ROWID, PR_DEPTH, PR_PARENT_ENTRYID,
    PR_PARENT_DISPLAY_W, PR_FOLDER_TYPE,
};

// Drops the message's share of the number: own number 3 in message 7 is 7 × 65536 + 3 = 458755,
// and the low 16 bits give 3 back.
LONG LowNumber(ULONG recordNumber) { return static_cast<LONG>(recordNumber & kChildNumberBits); }

// The path of the owner's parent (a message or a folder).
const BYTE* ParentEntryIdOf(VNDescriptorOwner* owner) {
  // The descriptor comes from the parent of the owner passed in, not from that owner. A gap
  // anywhere in the chain gives null, which the InitNew methods turn into E_INVALIDARG.
  VNDescriptorOwner* parent = owner ? owner->GetParentOwner() : nullptr;
  return parent && parent->GetDescriptor() ? parent->GetDescriptor()->EntryId() : nullptr;
}

// A std::u16string cannot be built from a null pointer, so null becomes an empty string. The text
// is read up to its terminator, not by BSTR length, which is why AbsorbProp can pass plain wide
// strings too.
std::u16string Bstr(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

// --- attachment ---

void VNObjectDescriptorAttachment::GrantAttachmentModify() {
  // An attachment with a server object id does not gain the modify right here. objectId_ must
  // therefore be filled in before this runs, as InitNew does by reading the item first.
  if (objectId_ != 0) return;
  access_ |= MAPI_ACCESS_MODIFY;
  accessLevel_ = 1;
}

HRESULT VNObjectDescriptorAttachment::InitNew(VNDescriptorOwner* message, LONG attachNumber, IItemObj* item) {
  const BYTE* messageId = ParentEntryIdOf(message);
  VNDescriptorStore* store = message ? message->GetDescriptorStore() : nullptr;
  if (!messageId || !store) return E_INVALIDARG;
  attachNumber_ = attachNumber;
  MAPIObjectStorePath messagePath(messageId);
  if (HRESULT hr = BuildChildEntryId(store->GetStoreUid(), static_cast<ULONG>(attachNumber), MAPI_ATTACH,
                                     messagePath.GetPath(), entryId_);
      FAILED(hr)) {
    // entryId_ was handed to BuildChildEntryId directly instead of going through SetEntryId, so
    // the write is reported on the failure path as well as on success.
    NoteEntryIdWritten();
    return hr;
  }
  NoteEntryIdWritten();
  // With numberingFlag_ clear, attach number 3 gives row id 2; with it set, row id 3.
  // SetRowIdIsAttachNumber has to come before InitNew to affect this value.
  rowId_ = RowIdOfAttachNumber();
  recordKey_.SetValue(RecordNumberOfEntryId(entryId_));
  instanceKey_.AssignNewUid(store->GetSupport());
  SetAccess(0, kAccessReadDelete);
  if (item) {
    attachMethod_ = kAttachByValue;
    LONG base = 0, type = 0;
    item->GetBaseClassCode(&base);
    item->GetClassCode(&type);
    item->GetObjectId(&objectId_);
    baseTypeCode_ = base;
    typeCode_ = type;
    BSTR text = nullptr;
    if (SUCCEEDED(item->GetHandle(&text))) serverReference_ = AnsiOfWide(Bstr(text));
    SysFreeString(text);
    // Reset because the first string is already freed: if GetDisplayName left text untouched, the
    // second SysFreeString would free it again. SysFreeString accepts null.
    text = nullptr;
    if (SUCCEEDED(item->GetDisplayName(&text))) displayName_ = Bstr(text);
    SysFreeString(text);
  }
  GrantAttachmentModify();
  return S_OK;
}

void VNObjectDescriptorAttachment::InitWithEntryId(VNDescriptorOwner* message, const BYTE* entryId, bool readOnly) {
  SetEntryId(entryId);
  VNDescriptorStore* store = message ? message->GetDescriptorStore() : nullptr;
  instanceKey_.AssignNewUid(store ? store->GetSupport() : nullptr);
  SetAccess(0, MAPI_ACCESS_READ);
  if (!readOnly) {
    access_ = kAccessReadDelete;
    GrantAttachmentModify();
  }
}

void VNObjectDescriptorAttachment::AbsorbProps(VNDescriptorOwner* message, const SPropValue* values, ULONG count) {
  ULONG rowIds = 0;
  // PR_ROWID columns are counted because rowId_ alone cannot show whether the row supplied a row
  // id or the member still holds an older value.
  for (ULONG i = 0; i < count; ++i) {
    AbsorbProp(values[i], message);
    rowIds += values[i].ulPropTag == PR_ROWID;
  }
  // A cached column without a value comes back with an error type in its tag, so the whole tag is
  // compared before the string pointer is used. The long file name only stands in when absorbing
  // the columns left no display name.
  if (displayName_.empty() && count > kAttachmentColumnLongFileName &&
      values[kAttachmentColumnLongFileName].ulPropTag == PR_ATTACH_LONG_FILENAME_W &&
      values[kAttachmentColumnLongFileName].Value.lpszW)
    displayName_ = values[kAttachmentColumnLongFileName].Value.lpszW;
  if (count <= kAttachmentColumnAttachNum || values[kAttachmentColumnAttachNum].ulPropTag != PR_ATTACH_NUM)
    attachNumber_ = LowNumber(GetRecordNumber()) - 1;
  // The stored row id reveals how the row was numbered: row id 4 with attach number 4 sets the
  // flag, row id 3 with attach number 4 does not. This has to happen after the attach number is
  // settled and before the next line overwrites rowId_.
  if (rowIds > 0 && rowId_ == attachNumber_) numberingFlag_ = true;
  rowId_ = RowIdOfAttachNumber();
  GrantAttachmentModify();
}

int VNObjectDescriptorAttachment::GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                                                  VNDescriptorOwner* owner) {
  // Without values the caller only asks whether the property would be answered, so nothing may be
  // written on that path.
  const bool query = values == nullptr;
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_ATTACH_NUM):
      if (!query) values->AddValue(PR_ATTACH_NUM, PT_LONG, static_cast<ULONG>(attachNumber_));
      return kHandled;
    case PROP_ID(PR_ATTACH_METHOD):
      if (!query) values->AddValue(PR_ATTACH_METHOD, PT_LONG, static_cast<ULONG>(attachMethod_));
      return kHandled;
    case PROP_ID(PR_RENDERING_POSITION):
      if (PROP_TYPE(tag) != PT_LONG) break;
      // A query reports a missing position as not handled, while a read adds an error entry and
      // counts as handled, so the parent is not asked for a position in either case.
      if (query) return renderingPosition_ == kNoRenderingPosition ? kNotHandled : kHandled;
      if (renderingPosition_ == kNoRenderingPosition) {
        values->AddErrorValue(tag);
      } else {
        values->AddValue(tag, PT_LONG, static_cast<ULONG>(renderingPosition_));
      }
      return kHandled;
    default:
      break;
  }
  return ComputeOrAskParent(tag, values, caller, owner);
}

int VNObjectDescriptorAttachment::AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) {
  // The base class goes first; a tag it handles never reaches the switch below.
  if (VNObjectDescriptor::AbsorbProp(value, folder) == kHandled) return kHandled;
  switch (value.ulPropTag) {
    case PR_ATTACH_NUM:
      attachNumber_ = value.Value.l;
      return kHandled;
    case PR_ATTACH_METHOD:
      attachMethod_ = value.Value.l;
      return kHandled;
    case PR_RENDERING_POSITION:
      renderingPosition_ = value.Value.l;
      return kHandled;
    case PR_ATTACH_LONG_FILENAME_A:
    case PR_ATTACH_LONG_FILENAME_W: {
      const std::u16string name = value.ulPropTag == PR_ATTACH_LONG_FILENAME_W
                                      ? Bstr(value.Value.lpszW)
                                      : WideOfAnsi(value.Value.lpszA ? value.Value.lpszA : "");
      // The change flag is raised only for a different name, so absorbing the same row again does
      // not mark the descriptor as renamed.
      if (name != displayName_) {
        displayName_ = name;
        flags_ |= kDescriptorNameChanged;
      }
      return kHandled;
    }
    default:
      return kNotHandled;
  }
}

HRESULT VNObjectDescriptorAttachment::SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) {
  if (!cached) return E_INVALIDARG;
  // Saving wins when both flags are given, because every path through this branch returns before
  // the load test.
  if (flags & kIdentitySave) {
    if (HRESULT hr = VNObjectDescriptor::SaveOrLoadIdentity(cached, flags); FAILED(hr)) return hr;
    const LONG own = LowNumber(GetRecordNumber());
    // With numberingFlag_ set, the attach number is left alone even if it differs from the number
    // in the path.
    if (attachNumber_ == own || numberingFlag_) return S_OK;
    // The attach number follows the number in the path again.
    attachNumber_ = own;
    SPropValue fixes[2] = {};
    ULONG count = 0;
    fixes[count].ulPropTag = PR_ATTACH_NUM;
    fixes[count++].Value.l = attachNumber_;
    // With path number 6, attach number 4 and row id 3, both properties are written, as 6 and 5.
    // If the row id is already 5, only the attach number goes out.
    if (rowId_ != attachNumber_ - 1) {
      rowId_ = attachNumber_ - 1;
      fixes[count].ulPropTag = PR_ROWID;
      fixes[count++].Value.l = rowId_;
    }
    return cached->SetProps(count, fixes, nullptr);
  }
  if (flags & kIdentityLoad) {
    static const SizedSPropTagArray(3, kLoadTags) = {3, {PR_ATTACH_METHOD, PR_RENDERING_POSITION, PR_SEARCH_KEY}};
    LoadIdentityProps(cached, reinterpret_cast<const SPropTagArray*>(&kLoadTags), nullptr);
  }
  return S_OK;
}

// The attach number and numberingFlag_ are not copied here, as they belong to the target's own
// place in its message.
void VNObjectDescriptorAttachment::CopyAttachmentTo(VNObjectDescriptorAttachment& target) {
  target.attachMethod_ = attachMethod_;
  target.renderingPosition_ = renderingPosition_;
  VNObjectDescriptor::CopyTo(target, false);
}

void VNObjectDescriptorAttachment::AppendAttachmentRowProps(ULONG* count, SPropValue* row) {
  ULONG n = *count;
  AppendRowIdentity(n, row);
  AppendRowSearchKey(n, row);
  // The row id is worked out again instead of taken from rowId_, so a later SetRowIdIsAttachNumber
  // shows in the row.
  row[n].ulPropTag = PR_ROWID;
  row[n++].Value.l = RowIdOfAttachNumber();
  row[n].ulPropTag = PR_ATTACH_NUM;
  row[n++].Value.l = attachNumber_;
  row[n].ulPropTag = PR_ATTACH_METHOD;
  row[n++].Value.l = attachMethod_;
  row[n].ulPropTag = PR_RENDERING_POSITION;
  row[n++].Value.l = renderingPosition_;
  AppendRowDisplayName(n, row);
  AppendRowServerReference(n, row);
  *count = n;
}

// --- recipient ---

HRESULT VNObjectDescriptorRecipient::InitNew(VNDescriptorOwner* message, LONG rowNumber) {
  const BYTE* messageId = ParentEntryIdOf(message);
  VNDescriptorStore* store = message ? message->GetDescriptorStore() : nullptr;
  if (!messageId || !store) return E_INVALIDARG;
  // The row number goes into the path and the row id is one less: row number 3 has row id 2.
  rowNumber_ = rowNumber;
  rowId_ = rowNumber - 1;
  MAPIObjectStorePath messagePath(messageId);
  if (HRESULT hr = BuildChildEntryId(store->GetStoreUid(), static_cast<ULONG>(rowNumber), MAPI_MAILUSER,
                                     messagePath.GetPath(), entryId_);
      FAILED(hr)) {
    NoteEntryIdWritten();
    return hr;
  }
  NoteEntryIdWritten();
  recordKey_.SetValue(RecordNumberOfEntryId(entryId_));
  instanceKey_.AssignNewUid(store->GetSupport());
  SetAccess(1, kAccessModifyDelete);
  return S_OK;
}

void VNObjectDescriptorRecipient::InitWithEntryId(VNDescriptorOwner* message, const BYTE* entryId, bool readOnly) {
  SetEntryId(entryId);
  VNDescriptorStore* store = message ? message->GetDescriptorStore() : nullptr;
  instanceKey_.AssignNewUid(store ? store->GetSupport() : nullptr);
  if (readOnly) {
    SetAccess(0, MAPI_ACCESS_READ);
  } else {
    SetAccess(1, kAccessModifyDelete);
  }
}

void VNObjectDescriptorRecipient::AbsorbProps(VNDescriptorOwner* message, const SPropValue* values, ULONG count) {
  // While this flag is set, AbsorbProp takes PR_ENTRYID and PR_SEARCH_KEY as the recipient's
  // address data instead of passing them to the base class. The flags are replaced and then
  // zeroed, so none set before or during the loop survives.
  flags_ = kDescriptorRecipientImport;
  for (ULONG i = 0; i < count; ++i) AbsorbProp(values[i], message);
  flags_ = 0;
  if (count <= kRecipientColumnRowId || values[kRecipientColumnRowId].ulPropTag != PR_ROWID)
    rowId_ = static_cast<LONG>(GetRecordNumber()) + 1;
  rowNumber_ = rowId_ + 1;
}

int VNObjectDescriptorRecipient::GetComputedProp(ULONG tag, MAPIPropValues* values, const ProviderEntryId* caller,
                                                 VNDescriptorOwner* owner) {
  const bool query = values == nullptr;
  if (PROP_ID(tag) == PROP_ID(PR_RECIPIENT_TYPE) && PROP_TYPE(tag) == PT_LONG) {
    if (!query) values->AddValue(tag, PT_LONG, static_cast<ULONG>(recipientType_));
    return kHandled;
  }
  if (PROP_ID(tag) == PROP_ID(PR_ENTRYID)) {
    // The provider's own identifier is never a recipient's address entry identifier.
    const bool own = entryIdHolder_.GetOwnedSize() > 0;
    // A query without an address entry identifier answers not handled; a read puts in an error
    // entry and returns handled. Either way ComputeOrAskParent is not reached for this property.
    if (query) return own ? kHandled : kNotHandled;
    if (own) {
      values->AddBinary(PR_ENTRYID, entryIdHolder_.GetOwnedBytes(), entryIdHolder_.GetOwnedSize());
    } else {
      values->AddErrorValue(PR_ENTRYID);
    }
    return kHandled;
  }
  return ComputeOrAskParent(tag, values, caller, owner);
}

int VNObjectDescriptorRecipient::AbsorbProp(const SPropValue& value, VNDescriptorOwner* folder) {
  if ((flags_ & kDescriptorRecipientImport) && (value.ulPropTag == PR_ENTRYID || value.ulPropTag == PR_SEARCH_KEY)) {
    MyBinaryData& holder = value.ulPropTag == PR_ENTRYID ? static_cast<MyBinaryData&>(entryIdHolder_) : searchKey_;
    // Equal bytes are left in place, so the holder is rewritten only when the value differs.
    if (holder.Compare(value.Value.bin.lpb, value.Value.bin.cb) != 0) holder.Assign(value.Value.bin.lpb, value.Value.bin.cb);
    return kHandled;
  }
  if (VNObjectDescriptor::AbsorbProp(value, folder) == kHandled) return kHandled;
  if (value.ulPropTag == PR_RECIPIENT_TYPE) {
    recipientType_ = value.Value.l;
    return kHandled;
  }
  return kNotHandled;
}

HRESULT VNObjectDescriptorRecipient::SaveOrLoadIdentity(IMAPIProp* cached, ULONG flags) {
  if (!cached) return E_INVALIDARG;
  // Both numbers are taken from the path before either flag is looked at, so saving and loading
  // start from the same values: path number 3 gives row number 3 and row id 2.
  rowNumber_ = LowNumber(GetRecordNumber());
  rowId_ = rowNumber_ - 1;
  if (flags & kIdentitySave) {
    SPropValue values[3] = {};
    // The provider's own identifier is saved under kPropRawEntryId, which leaves PR_ENTRYID free
    // for the recipient's address entry. The binary values point into this descriptor, not at
    // copies.
    values[0].ulPropTag = kPropRawEntryId;
    values[0].Value.bin = {static_cast<ULONG>(kEntryIdBytes), entryId_};
    values[1].ulPropTag = PR_RECORD_KEY;
    values[1].Value.bin = {recordKey_.GetValueSize(), const_cast<BYTE*>(recordKey_.GetValueBytes())};
    values[2].ulPropTag = PR_ROWID;
    values[2].Value.l = rowId_;
    return cached->SetProps(3, values, nullptr);
  }
  if (flags & kIdentityLoad) {
    static const SizedSPropTagArray(5, kLoadTags) = {
        5, {PR_OBJECT_TYPE, PR_SEARCH_KEY, PR_ENTRYID, PR_INSTANCE_KEY, PR_RECIPIENT_TYPE}};
    LoadIdentityProps(cached, reinterpret_cast<const SPropTagArray*>(&kLoadTags), nullptr);
  }
  return S_OK;
}

void VNObjectDescriptorRecipient::CopyRecipientTo(VNObjectDescriptorRecipient& target) {
  target.recipientType_ = recipientType_;
  VNObjectDescriptor::CopyTo(target, false);
}

// The binary values point straight at the descriptor's members, so the descriptor must stay alive
// and unchanged while the row is in use. count is both the first free position and, on return, the
// next one.
void VNObjectDescriptorRecipient::AppendRecipientRowProps(ULONG* count, SPropValue* row) {
  ULONG n = *count;
  row[n].ulPropTag = PR_OBJECT_TYPE;
  row[n++].Value.l = static_cast<LONG>(objectType_);
  row[n].ulPropTag = kPropRawEntryId;
  row[n++].Value.bin = {static_cast<ULONG>(kEntryIdBytes), entryId_};
  row[n].ulPropTag = PR_RECORD_KEY;
  row[n++].Value.bin = {recordKey_.GetValueSize(), const_cast<BYTE*>(recordKey_.GetValueBytes())};
  AppendRowSearchKey(n, row);
  row[n].ulPropTag = PR_ROWID;
  row[n++].Value.l = rowId_;
  row[n].ulPropTag = PR_RECIPIENT_TYPE;
  row[n++].Value.l = recipientType_;
  AppendRowDisplayName(n, row);
  *count = n;
}

// --- associated message ---

HRESULT VNObjectDescriptorAssociatedMessage::InitNew(VNDescriptorOwner* associated) {
  flags_ |= kDescriptorTracking;
  const BYTE* folderId = ParentEntryIdOf(associated);
  VNDescriptorStore* store = associated ? associated->GetDescriptorStore() : nullptr;
  if (!folderId || !store) return E_INVALIDARG;
  MAPIObjectStorePath folderPath(folderId);
  ULONG number = 0;
  const HRESULT hr = NewEntryIdInFolder(store, folderPath.GetPath(), ObjectTypeExtension(kObjectTypeAssociatedMessage),
                                        entryId_, &number);
  // Reported before the check below, because entryId_ was passed out for writing whatever the
  // result.
  NoteEntryIdWritten();
  // The path decides here, not hr: an empty one ends the call with an error even if hr reports
  // success. With a path present the remaining fields are filled in and hr is returned at the end
  // as it is.
  if (entryId_[kEntryIdPathOffset] == 0) return FAILED(hr) ? hr : E_HANDLE;
  recordKey_.SetValue(number);
  // Unlike attachments and recipients, these messages use the full record number as row id, not
  // its low 16 bits less one.
  rowId_ = static_cast<LONG>(number);
  instanceKey_.AssignNewUid(store->GetSupport());
  return hr;
}

void VNObjectDescriptorAssociatedMessage::InitWithEntryId(VNDescriptorOwner* associated, const BYTE* entryId) {
  SetEntryId(entryId);
  rowId_ = static_cast<LONG>(GetRecordNumber());
  // Without an owner there is nothing to say read-only, so the message gets modify and delete
  // rights.
  if (associated && associated->IsReadOnly()) {
    SetAccess(0, MAPI_ACCESS_READ);
  } else {
    SetAccess(1, kAccessModifyDelete);
  }
  VNDescriptorStore* store = associated ? associated->GetDescriptorStore() : nullptr;
  instanceKey_.AssignNewUid(store ? store->GetSupport() : nullptr);
}

void VNObjectDescriptorAssociatedMessage::AbsorbProps(VNDescriptorOwner* associated, const SPropValue* values,
                                                      ULONG count) {
  for (ULONG i = 0; i < count; ++i) AbsorbProp(values[i], associated);
}

int VNObjectDescriptorAssociatedMessage::GetComputedProp(ULONG tag, MAPIPropValues* values,
                                                         const ProviderEntryId* caller, VNDescriptorOwner* owner) {
  return ComputeOrAskParent(tag, values, caller, owner);
}

void VNObjectDescriptorAssociatedMessage::AppendContentsRowProps(ULONG* count, SPropValue* row) {
  ULONG n = *count;
  AppendRowIdentity(n, row);
  AppendRowSearchKey(n, row);
  // An empty class leaves the column out, so the row's length varies. Another call assigns
  // wideClass_ again and can invalidate the class pointer in a row filled earlier.
  if (!class_.empty()) {
    // The wide form of the class, kept with the descriptor the row points into.
    wideClass_ = WideOfAnsi(class_);
    row[n].ulPropTag = PR_MESSAGE_CLASS_W;
    row[n++].Value.lpszW = const_cast<WCHAR*>(wideClass_.c_str());
  }
  AppendRowDisplayName(n, row);
  *count = n;
}

int AreAssociatedColumnsServed(const SPropTagArray* tags) {
  if (!tags) return 0;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    bool served = false;
    for (ULONG column : kAssociatedColumns) served = served || column == tags->aulPropTag[i];
    if (!served) return 0;
  }
  return 1;
}
