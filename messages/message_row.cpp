// What the tables read of a message behind a row: its texts, size and delivery time, and the
// item data's single rules computed into the descriptor's store of values.
#include "folders/folder_object.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_object.h"

// Widens the class one char to one WCHAR, with no code page conversion. The pointer is into
// textOut_, which GetNormalizedSubject overwrites too, so use or copy it before calling either
// again.
const WCHAR* VNMAPIMessage::GetMessageClassText() {
  const std::string& text = descriptor_.GetClass();
  textOut_.assign(text.begin(), text.end());
  return textOut_.c_str();
}

const WCHAR* VNMAPIMessage::GetSubjectText() { return descriptor_.GetDisplayName().c_str(); }

const WCHAR* VNMAPIMessage::GetParentFolderName() {
  return folder_ ? folder_->Descriptor().GetDisplayName().c_str() : nullptr;
}

// An empty subject comes back as null, not as an empty string, so callers must test the pointer.
const WCHAR* VNMAPIMessage::GetNormalizedSubject() {
  textOut_ = descriptor_.GetNormalizedSubject();
  return textOut_.empty() ? nullptr : textOut_.c_str();
}

// Runs one item data rule through a member pointer and hands its value to the descriptor; the
// caller gets only a status.
HRESULT VNMAPIMessage::ComputeIntoExtra(ULONG tag, HRESULT (MessageItemData::*rule)(ULONG, MAPIPropValues&)) {
  MAPIPropValues value(1);
  const HRESULT answer = (itemData_.*rule)(tag, value);
  // Any answer but S_OK, success codes included, goes back unchanged and stores nothing.
  if (answer != S_OK) return answer == 0 ? 1 : answer;
  // A rule may succeed yet leave no value; the 1 returned then is S_FALSE, which passes SUCCEEDED,
  // so compare with S_OK.
  if (value.Count() != 1) return 1;
  return descriptor_.SetExtraProp(value[0]);
}

HRESULT VNMAPIMessage::GetDefaultedProp(ULONG tag) { return ComputeIntoExtra(tag, &MessageItemData::GetDefaultedProp); }
HRESULT VNMAPIMessage::GetPostedDate(ULONG tag) { return ComputeIntoExtra(tag, &MessageItemData::GetPostedDate); }
HRESULT VNMAPIMessage::GetSenderName(ULONG tag) { return ComputeIntoExtra(tag, &MessageItemData::GetSenderName); }
HRESULT VNMAPIMessage::GetDisplayTo(ULONG tag) { return ComputeIntoExtra(tag, &MessageItemData::GetDisplayTo); }
HRESULT VNMAPIMessage::GetReceivedDate(ULONG tag) { return ComputeIntoExtra(tag, &MessageItemData::GetReceivedDate); }
// Unlike its neighbours, this runs a rule of another name, GetHasAttachRow.
HRESULT VNMAPIMessage::GetHasAttach(ULONG tag) { return ComputeIntoExtra(tag, &MessageItemData::GetHasAttachRow); }
HRESULT VNMAPIMessage::GetCalendarProp(ULONG tag) { return ComputeIntoExtra(tag, &MessageItemData::GetCalendarProp); }
