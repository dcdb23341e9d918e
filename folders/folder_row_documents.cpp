// A document's record as the message a page read makes takes it without the client's item:
// building that item from the record (and the stored item it is looked up by) cost most of a
// large folder's page-through. The record tells the name, file, class, times and size as the
// row keys read them. The sender text is the client's name of the document's owner (else of
// its last modifier), which the record holds only as references: the text a message made
// from the client's item answered is kept per pair of references, and a document whose pair
// was not seen yet is made from the client's item, which teaches the folder its text. So is
// the class name the client's handles of a class begin with (the message's server reference
// and the address built from it), which the store's own name of the class need not be. The
// client names the people as the server does at the time, so the kept texts are forgotten
// when the contents are synced or refreshed and when their rows are dropped.
#include "folders/folder_object.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "folders/server_item_row_record.h"
#include "server/item_prop_record_format.h"
#include "server/object_handles.h"

namespace {

// How many owner and modifier pairs a folder keeps the sender text of; a folder of more
// makes the messages of the rest from the client's item.
constexpr size_t kKeptDocumentRowSenders = 64;
// How many document classes a folder keeps the handles' class name of.
constexpr size_t kKeptDocumentRowHandleClasses = 16;
// What stands between a handle's class name and its object's number.
constexpr char kHandleNumberSeparator = '-';

// The bytes of an entry's values (their length fields included), within the record; empty
// when it has none.
std::string_view ValueBytes(const item_record::EntryView& entry) {
  if (!entry.found || !entry.values.present || !entry.values.first) return {};
  const BYTE* end = entry.values.first;
  for (size_t i = 0; i < entry.values.count; ++i) end += sizeof(int32_t) + item_record::ReadU32(end);
  return {reinterpret_cast<const char*>(entry.values.first), static_cast<size_t>(end - entry.values.first)};
}

}  // namespace

HRESULT VNMAPIFolder::ReadDocumentRowRecord(const BYTE* record, ULONG length, ServerItemRowRecord* read,
                                            std::u16string* sender, std::string* handleClass) {
  if (!record || !read || !sender || !handleClass || documentRowSenders_.empty()) return S_FALSE;
  if (ReadServerItemRecord(record, length, read, true) != S_OK) return S_FALSE;
  // A plain document of a class the store names itself, with both its times read to the
  // second and told apart (its creation time is the record's, its modification time the
  // stored item's) and a file whose class is of the document family (a note's class, whose
  // message counts its attachments on the client's item, is not).
  if (read->base != kTypeDocument || !*VNXITEM_NumericHandle::BuiltInClassName(read->classCode)) return S_FALSE;
  if (!read->plainDates || (read->created.dwLowDateTime == 0 && read->created.dwHighDateTime == 0) ||
      (read->modified.dwLowDateTime == 0 && read->modified.dwHighDateTime == 0))
    return S_FALSE;
  if (!read->fileName || !*read->fileName) return S_FALSE;
  const DocumentRowHandleClass* handled = FindDocumentRowHandleClass(read->classCode);
  if (!handled) return S_FALSE;
  // The owner's and last modifier's references, read where the record lies; a record naming
  // no owner is left to the client's item.
  const std::string_view owner = ValueBytes(read->owner);
  if (owner.empty()) return S_FALSE;
  const std::string_view modifier = ValueBytes(read->modifier);
  for (const DocumentRowSender& known : documentRowSenders_) {
    if (known.owner != owner || known.modifier != modifier) continue;
    *sender = known.sender;
    *handleClass = handled->name;
    return S_OK;
  }
  return S_FALSE;
}

const VNMAPIFolder::DocumentRowHandleClass* VNMAPIFolder::FindDocumentRowHandleClass(int classCode) const {
  const auto known = std::find_if(documentRowHandleClasses_.begin(), documentRowHandleClasses_.end(),
                                  [classCode](const DocumentRowHandleClass& kept) { return kept.classCode == classCode; });
  return known != documentRowHandleClasses_.end() ? &*known : nullptr;
}

void VNMAPIFolder::LearnDocumentRowTexts(const BYTE* record, ULONG length, const std::u16string& sender,
                                         const std::string& handle) {
  if (!record) return;
  ServerItemRowRecord read;
  if (ReadServerItemRecord(record, length, &read, true) != S_OK || read.base != kTypeDocument) return;
  // The client's handle is its name of the class, a dash and the object's number; one of any
  // other form leaves the class to the client's item.
  const std::string number = kHandleNumberSeparator + std::to_string(read.objectId);
  const bool numbered = handle.size() > number.size() && handle.ends_with(number);
  if (numbered && !FindDocumentRowHandleClass(read.classCode) &&
      documentRowHandleClasses_.size() < kKeptDocumentRowHandleClasses)
    documentRowHandleClasses_.push_back({read.classCode, handle.substr(0, handle.size() - number.size())});
  const std::string_view owner = ValueBytes(read.owner);
  if (owner.empty() || documentRowSenders_.size() >= kKeptDocumentRowSenders) return;
  const std::string_view modifier = ValueBytes(read.modifier);
  for (const DocumentRowSender& known : documentRowSenders_)
    if (known.owner == owner && known.modifier == modifier) return;
  documentRowSenders_.push_back({std::string(owner), std::string(modifier), sender});
}

void VNMAPIFolder::ForgetDocumentRowTexts() {
  documentRowSenders_.clear();
  documentRowHandleClasses_.clear();
}
