// MessageRowView: the binding of a row's view as a message made for a row read is bound
// (identity from the entry identifier, then the document from its record), the columns it
// answers, and the folder's facts its rules ask.
#include "messages/message_row_view.h"

#include <cstring>
#include <iterator>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "messages/message_object.h"
#include "state/global_options.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/directories/directory_entry.h"
#include "server/entry_ids.h"
#include "server/item_prop_record_format.h"
#include "server/object_handles.h"

namespace {

// The columns whose rules a plain document's row answers from its record, its descriptor and
// its folder alone; any other column is read through a message.
bool ViewAnswersColumn(ULONG tag) {
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_INSTANCE_KEY):
    case PROP_ID(PR_RECORD_KEY):
    case PROP_ID(PR_MESSAGE_CLASS_W):
    case PROP_ID(PR_SUBJECT_W):
    case PROP_ID(PR_SENDER_NAME_W):
    case PROP_ID(PR_DISPLAY_TO_W):
    case PROP_ID(PR_MESSAGE_DELIVERY_TIME):
    case PROP_ID(PR_CLIENT_SUBMIT_TIME):
    case PROP_ID(PR_MESSAGE_SIZE):
    case PROP_ID(PR_MESSAGE_FLAGS):
    case PROP_ID(PR_IMPORTANCE):
    case PROP_ID(PR_SENSITIVITY):
    case PROP_ID(PR_FLAG_STATUS):
    case PROP_ID(PR_ICON_INDEX):
    case PROP_ID(PR_LAST_VERB_EXECUTED):
    case PROP_ID(PR_HASATTACH):
    case PROP_ID(PR_NORMALIZED_SUBJECT_W):
    case PROP_ID(PR_CREATION_TIME):
    case PROP_ID(PR_LAST_MODIFICATION_TIME):
    case PROP_ID(PR_MSG_STATUS):
    case PROP_ID(PR_DISPLAY_NAME_W):
      return true;
    default:
      return false;
  }
}

// A document's state flags that make its rules ask the server or its stored mail file.
constexpr ULONG kServerAskingFlags = kMsgServerDocument | kMsgStoredMailFile | kMsgInternetMail |
                                     kMsgSummaryOrNotification;

}  // namespace

bool EntryKeepsNoValues(MAPICacheStore* store, const BYTE* entryId, const MAPIEntry& entry) {
  // Only a memory-mode entry keeps all of a message's stored values in itself: its property
  // image, or the side image of what a content load saved.
  if (!(CurrentOptions()->OptionWord3 & kOptions3MemoryCache) || entry.GetPropertyImage()) return false;
  StoreCacheRoot* root = store ? store->GetCacheRoot() : nullptr;
  return root && entryId && !root->MayHaveSideImage(entryId, entry);
}

MessageRowView::MessageRowView(VNMAPIFolder& folder) : folder_(folder) {}

HRESULT MessageRowView::Bind(MAPIEntry& entry, const BYTE* entryId) {
  if (!entryId || !std::memchr(entryId + kEntryIdPathOffset, 0, kObjectPathBytes)) return kRowNeedsMessage;
  descriptor_.InitWithEntryId(this, entryId);
  const BYTE* record = entry.ItemRecordBytes();
  if (!record) return kRowNeedsMessage;
  const ULONG length = entry.GetRecord().itemRecordLength;
  // The record is read where the entry keeps it: the folder's lock holds it for the read,
  // which the view does not outlive.
  if (FAILED(itemData_.Record().ViewRecordBytes(record, length))) return kRowNeedsMessage;
  // A mail's row, and a document the folder cannot read from its record alone, need the
  // message (and, for the latter, the client's item it builds from the record).
  if (item_record::ReadU16(record + item_record::kClassCodeOffset) == kTypeMailMessage) return kRowNeedsMessage;
  if (itemData_.LoadDocumentRow(folder_, record, length) != S_OK) return kRowNeedsMessage;
  if (descriptor_.GetObjectType() != MAPI_MESSAGE || (stateFlags_ & kServerAskingFlags)) return kRowNeedsMessage;
  descriptor_.GrantModifyWhenEditable();
  descriptor_.SetFlags(descriptor_.GetFlags() | kDescriptorTracking);
  return EntryKeepsNoValues(folder_.GetStore(), descriptor_.EntryId(), entry) ? S_OK : kRowNeedsMessage;
}

HRESULT MessageRowView::ReadColumns(const SPropTagArray& columns, ULONG* count, LPSPropValue* values) {
  if (!count || !values) return E_POINTER;
  *count = 0;
  *values = nullptr;
  return itemData_.ComputeColumns(columns, true, count, values);
}

bool MessageRowView::AnswersColumns(const SPropTagArray& columns) {
  for (ULONG i = 0; i < columns.cValues; ++i)
    if (!ViewAnswersColumn(columns.aulPropTag[i])) return false;
  return columns.cValues != 0;
}

int MessageRowView::GetFolderKind() const { return folder_.GetKind(); }

VNFolderStore* MessageRowView::GetFolderStore() const { return folder_.GetFolderStore(); }

HRESULT MessageRowView::GetServerObject(IServerObject** server) {
  if (!server) return E_POINTER;
  *server = nullptr;
  return folder_.GetServerObject(server);
}

const WCHAR* MessageRowView::GetParentHandleW() {
  const std::string& handle = folder_.Descriptor().GetServerReference();
  parentHandleW_.assign(handle.begin(), handle.end());
  return parentHandleW_.c_str();
}

VNDescriptorOwner* MessageRowView::GetParentOwner() { return &folder_; }

VNDescriptorStore* MessageRowView::GetDescriptorStore() { return folder_.GetDescriptorStore(); }
