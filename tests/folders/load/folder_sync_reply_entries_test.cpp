// The memory cache mode's sync of a PROPFIND reply writes each object's record into its
// message entry without making the message: over the sample server's items of every kind
// the entry is the one a message made from the same object leaves (record, marks, no stored
// properties) and its message reads the same; a later load keeps the entries, gives a changed
// object's entry its new record (an open message takes it too) and removes a vanished one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "folders/folder_child_cache.h"
#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_support.h"
#include "folders/load/folder_propfind.h"
#include "folders/load/folder_sync_reply_entries.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/entry_record_block.h"
#include "storekit/directories/object_directory.h"
#include "messages/message_object.h"
#include "messages/message_prop_names.h"
#include "server/item_prop_record_format.h"
#include "server/object_numbers.h"
#include "server/reply_objects.h"
#include "server/reply_prop_record.h"
#include "tests/folders/server_folder_fixture.h"
#include "vnclient/ids.h"
#include "vnclient/item_requests.h"

namespace vntest {
namespace {

const SizedSPropTagArray(12, kEntryRowColumns) = {
    12,
    {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_SENDER_NAME_W, PR_DISPLAY_TO_W, PR_MESSAGE_DELIVERY_TIME,
     PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS, PR_ICON_INDEX, PR_HASATTACH, PR_CREATION_TIME,
     PR_LAST_MODIFICATION_TIME}};
const SPropTagArray* RowColumns() { return reinterpret_cast<const SPropTagArray*>(&kEntryRowColumns); }

std::string RawText(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

std::string EntryValueText(const SPropValue& value) {
  std::string text = std::to_string(value.ulPropTag) + "=";
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_LONG: return text + std::to_string(value.Value.l);
    case PT_BOOLEAN: return text + std::to_string(value.Value.b != 0);
    case PT_ERROR: return text + std::to_string(value.Value.err);
    case PT_SYSTIME:
      return text + std::to_string(value.Value.ft.dwHighDateTime) + ":" + std::to_string(value.Value.ft.dwLowDateTime);
    case PT_UNICODE: {
      const std::u16string wide = value.Value.lpszW ? value.Value.lpszW : u"";
      return text + RawText(wide.data(), wide.size() * sizeof(char16_t));
    }
    default: return text + "type " + std::to_string(PROP_TYPE(value.ulPropTag));
  }
}

// The classes of a reply's objects that are folders, not messages.
bool IsFolderClass(int code) {
  for (int folder : {2, 5, 6, 9, 20, 21, 22})
    if (code == folder) return true;
  return false;
}

// The server object an entry's record stands for: "<class>:<object id>".
std::string ServerObjectOf(const MAPIEntry& entry) {
  const BYTE* record = entry.GetItemRecord();
  if (!record || entry.GetRecord().itemRecordLength < item_record::kHeaderSize) return {};
  return std::to_string(item_record::ReadU16(record + item_record::kClassCodeOffset)) + ":" +
         std::to_string(item_record::ReadU32(record + item_record::kObjectIdOffset));
}

// An entry as the cache keeps it, but for its number and time stamp.
struct EntryShape {
  std::string record;
  std::string extension;  // the entry name after its number
  ULONG type = 0;
  ULONG loadMark = 0;
  bool hasImage = false;
  bool operator==(const EntryShape&) const = default;
};

EntryShape ShapeOf(MAPIEntry& entry) {
  EntryShape shape;
  shape.record = RawText(entry.GetItemRecord(), entry.GetRecord().itemRecordLength);
  const std::string name = entry.GetName();
  shape.extension = name.substr(name.find_first_not_of("0123456789"));
  shape.type = entry.GetType();
  shape.loadMark = entry.GetLoadMark() & kEntryLoadMarkMask;
  shape.hasImage = entry.GetPropertyImage() != nullptr;
  return shape;
}

// The folder as a PROPFIND load sees it, asking the names its messages need for the columns.
class LoadSide final : public PropfindLoadFolder {
 public:
  LoadSide(std::u16string handle, int classCode) : handle_(std::move(handle)), classCode_(classCode) {}
  ULONG GetPropfindServerId() override { return vncache::kServerId; }
  int GetPropfindClassCode() override { return classCode_; }
  std::u16string GetPropfindHandle() override { return handle_; }
  std::u16string GetPropfindDisplayName() override { return u"Listed"; }
  int GetLevelAfterMalformedRetry() override { return kChildPropsAfterMalformed; }
  HRESULT AddPropfindChildNames(std::vector<std::u16string>& names, ULONG& fetchMask, int level) override {
    Held<IPropertyNameList> list;
    HRESULT hr = CoCreateInstance(CLSID_PropertyNameList, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNameList,
                                  reinterpret_cast<void**>(&list.p));
    if (SUCCEEDED(hr)) hr = AddChildPropNames(classCode_, list.p, &fetchMask, RowColumns(), level);
    LONG count = 0;
    if (SUCCEEDED(hr)) hr = list->GetCount(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
      BSTR name = nullptr;
      hr = list->GetName(i, &name);
      if (SUCCEEDED(hr) && name) names.emplace_back(name);
      SysFreeString(name);
    }
    return hr;
  }
  void MarkPropfindLoadFailed() override {}
  void ReportPropfindUnknownError() override {}

 private:
  std::u16string handle_;
  int classCode_;
};

class SyncReplyEntriesTest : public MemoryServerFolderTest {
 protected:

  // The message entries of a folder by the server object they stand for.
  static std::map<std::string, MAPIEntry*> EntriesByObject(MAPIDirectory* directory) {
    std::map<std::string, MAPIEntry*> entries;
    MAPIEntryList& list = directory->Entries();
    for (int i = 0; i < list.GetCount(); ++i)
      if (MAPIEntry* entry = list.GetAt(i)) entries[ServerObjectOf(*entry)] = entry;
    return entries;
  }

  // The row a message made from the entry reads, as texts.
  static std::vector<std::string> RowOf(VNMAPIFolder* folder, MAPIEntry* entry) {
    std::vector<std::string> texts;
    IMAPIProp* made = nullptr;
    EXPECT_EQ(folder->OpenChildMessage(entry, kOpenMessageFromEntryRecord, &made), S_OK);
    if (!made) return texts;
    VNMapiMessageRow* message = GetRowMessageObject(made);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    EXPECT_TRUE(SUCCEEDED(folder->GetMessagePropsInternal(message, RowColumns(), &count, &values)));
    for (ULONG i = 0; i < count; ++i) texts.push_back(EntryValueText(values[i]));
    MAPIFreeBuffer(values);
    message->Release();
    made->Release();
    return texts;
  }

  static std::string SubjectOf(IMAPIProp* message) {
    SPropValue* subject = Prop(message, PR_SUBJECT_W);
    std::string text = subject ? EntryValueText(*subject) : std::string();
    MAPIFreeBuffer(subject);
    return text;
  }

  // The collection's contents loaded by PROPFIND into its message directory.
  static void LoadContents(VNMAPIFolder* folder) {
    MAPIDirectory* messages = nullptr;
    ASSERT_EQ(folder->LoadContentsByPropfind(kRefreshContents, nullptr, nullptr, &messages, nullptr), S_OK);
    if (messages) messages->Release();
  }
  static void Messages(VNMAPIFolder* folder, Held<MAPIDirectory>& directory) {
    ASSERT_EQ(folder->OpenChildDirectory(kChildMessages, TRUE, directory.out()), S_OK);
    ASSERT_NE(directory.p, nullptr);
  }
};

// Over every kind of item, the entry the sync writes is the entry the message made from the
// same reply object leaves, its message reads the same row, and the delivery time kept for
// its row is the one that message has.
TEST_F(SyncReplyEntriesTest, TheWrittenEntryIsTheOneTheMessageLeavesForEveryKindOfItem) {
  struct Case {
    const char* kind;
    const char16_t* handle;
    int classCode;
  };
  const Case cases[] = {
      {"documents", u"Collection-15", 2},
      {"stored mail", u"Collection-14", 2},
      {"events", u"Calendar-21", 5},
      {"posts", u"BulletinBoard-22", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    FolderRef written{Load(RootFolder(), c.handle)};
    FolderRef made{Load(RootFolder(), c.handle)};
    ASSERT_TRUE(written.p && made.p);
    ASSERT_TRUE(written->SyncWritesReplyEntries());
    LoadSide side(c.handle, c.classCode);
    PropfindLoadRecord record;
    ASSERT_EQ(LoadChildrenByPropfind(record, side, kRefreshContents, nullptr, false), S_OK);
    ASSERT_TRUE(record.replyObjects);

    Held<MAPIDirectory> writtenDirectory;
    Held<MAPIDirectory> madeDirectory;
    ASSERT_NO_FATAL_FAILURE(Messages(written.p, writtenDirectory));
    ASSERT_NO_FATAL_FAILURE(Messages(made.p, madeDirectory));
    ReplyEntryWriter writer(*written.p, *writtenDirectory.p, record.replyObjects->size());
    std::map<std::string, FILETIME> madeDelivery;
    size_t messages = 0;
    for (VnXmlObject& object : *record.replyObjects) {
      if (IsFolderClass(object.ClassCode())) continue;  // the sync lists no folders from a reply
      ++messages;
      ASSERT_EQ(writer.Write(object), S_OK) << object.Handle();
      ASSERT_EQ(made->CreateMessageFromReply(&object, madeDirectory.p, nullptr), S_OK) << object.Handle();
    }
    ASSERT_GT(messages, 0u);
    EXPECT_EQ(writer.Added(), messages);
    // The made messages are linked to their entries until the entries let them go.
    for (auto& [object, entry] : EntriesByObject(madeDirectory.p)) {
      Held<IUnknown> linked;
      ASSERT_EQ(entry->GetLinkedServerObject(&linked.p), S_OK);
      VNMAPICommon* common = GetProviderObject(linked.p);
      auto* message = dynamic_cast<VNMAPIMessage*>(common);
      EXPECT_NE(message, nullptr);
      if (message) madeDelivery[object] = message->GetDeliveryTime();
      if (common) common->Release();
    }
    VNMAPIFolderChildCache::UnlinkEntries(madeDirectory.p);

    const auto writtenEntries = EntriesByObject(writtenDirectory.p);
    const auto madeEntries = EntriesByObject(madeDirectory.p);
    ASSERT_EQ(writtenEntries.size(), messages);
    ASSERT_EQ(madeEntries.size(), messages);
    for (const auto& [object, entry] : madeEntries) {
      SCOPED_TRACE(object);
      ASSERT_EQ(writtenEntries.count(object), 1u);
      MAPIEntry* own = writtenEntries.at(object);
      EXPECT_TRUE(ShapeOf(*own) == ShapeOf(*entry));
      EXPECT_FALSE(ShapeOf(*own).hasImage);
      Held<IUnknown> linked;
      own->GetLinkedServerObject(&linked.p);
      EXPECT_EQ(linked.p, nullptr) << "no message was made";
      EXPECT_EQ(RowOf(written.p, own), RowOf(made.p, entry));
      FILETIME delivery{};
      ASSERT_TRUE(written->GetSyncedDeliveryTime(own->GetNumber(), &delivery));
      EXPECT_EQ(delivery.dwHighDateTime, madeDelivery[object].dwHighDateTime);
      EXPECT_EQ(delivery.dwLowDateTime, madeDelivery[object].dwLowDateTime);
    }
  }
}

// Records are copied into shared blocks of the directory: many records of odd sizes, filling
// several blocks with a record that does not fit at a block's end, are each the bytes the
// record builder lays out for the object, read in place and as a copy alike.
TEST_F(SyncReplyEntriesTest, RecordsFillingSeveralBlocksAreStoredAsBuilt) {
  FolderRef folder{Load(RootFolder(), u"Collection-15")};
  ASSERT_TRUE(folder.p);
  LoadSide side(u"Collection-15", 2);
  PropfindLoadRecord record;
  ASSERT_EQ(LoadChildrenByPropfind(record, side, kRefreshContents, nullptr, false), S_OK);
  // One document's response, repeated under new handles with titles of every length mod 4.
  const std::string reply(record.ReplyText());
  const size_t start = reply.find("<response><href>");
  const size_t documentAt = reply.find("Document-104</href>");
  ASSERT_NE(documentAt, std::string::npos);
  const size_t responseAt = reply.rfind("<response>", documentAt);
  const size_t responseEnd = reply.find("</response>", documentAt) + std::string_view("</response>").size();
  const std::string response = reply.substr(responseAt, responseEnd - responseAt);
  const size_t titleAt = response.find("<displayname>") + std::string_view("<displayname>").size();
  const size_t titleEnd = response.find("</displayname>");
  ASSERT_LT(titleAt, titleEnd);
  constexpr int kDocuments = 400;  // about three blocks of records
  std::string text = reply.substr(0, start);
  for (int i = 0; i < kDocuments; ++i) {
    std::string copy = response.substr(0, titleAt) + "Copy " + std::string(static_cast<size_t>(i % 4), 'x') +
                       std::to_string(i) + response.substr(titleEnd);
    const std::string handle = "Document-" + std::to_string(5000 + i);
    copy.replace(copy.find("Document-104"), std::string_view("Document-104").size(), handle);
    text += copy;
  }
  text += "</multistatus>\n";
  VnXmlObjectCollection objects;
  ASSERT_EQ(ParseMultistatusReply(text, &record.classMaps, objects), S_OK);
  ASSERT_EQ(objects.size(), static_cast<size_t>(kDocuments));

  Held<MAPIDirectory> directory;
  ASSERT_NO_FATAL_FAILURE(Messages(folder.p, directory));
  ReplyEntryWriter writer(*folder.p, *directory.p, objects.size());
  std::map<std::string, std::string> built;
  ReplyRecordBuilder builder;
  std::vector<BYTE> bytes;
  size_t total = 0;
  for (const VnXmlObject& object : objects) {
    ASSERT_EQ(writer.Write(object), S_OK) << object.Handle();
    ASSERT_TRUE(builder.Write(object, static_cast<int32_t>(folder->Descriptor().GetObjectId()), bytes));
    const ULONG length = item_record::ReadU32(bytes.data() + item_record::kTotalSizeOffset);
    built[std::to_string(object.ClassCode()) + ":" + std::to_string(object.ObjectId())] = RawText(bytes.data(), length);
    total += length;
  }
  EXPECT_GT(total, 2 * kEntryRecordBlockBytes);
  const auto entries = EntriesByObject(directory.p);
  ASSERT_EQ(entries.size(), built.size());
  std::set<size_t> lengths;
  for (const auto& [object, entry] : entries) {
    SCOPED_TRACE(object);
    ASSERT_EQ(built.count(object), 1u);
    const ULONG length = entry->GetRecord().itemRecordLength;
    lengths.insert(length % 8);
    EXPECT_EQ(RawText(entry->ItemRecordBytes(), length), built[object]);
    EXPECT_EQ(RawText(entry->GetItemRecord(), length), built[object]);
  }
  EXPECT_EQ(lengths.size(), 4u) << "records of every even length mod 8 (their texts are UTF-16)";

  // The entries are numbered from blocks of the store's counter: no number twice, the stored
  // counter at or above every one (less than a block unused), and a number given out next
  // lies above them all.
  std::set<ULONG> numbers;
  for (const auto& [object, entry] : entries) numbers.insert(entry->GetNumber());
  EXPECT_EQ(numbers.size(), entries.size());
  ULONG stored = 0;
  ASSERT_EQ(folder->GetDescriptorStore()->ReadObjectCounter(&stored), S_OK);
  EXPECT_GE(stored, *numbers.rbegin());
  EXPECT_LT(stored - *numbers.rbegin(), 64u);
  ULONG next = 0;
  ASSERT_EQ(NewObjectNumber(folder->GetDescriptorStore(), &next), S_OK);
  EXPECT_GT(next, stored);
}

// A second load keeps every entry (and so every entry identifier), gives a renamed object's
// entry its new record, and removes the entry of an object deleted on the server.
TEST_F(SyncReplyEntriesTest, ALaterLoadKeepsTheEntriesUpdatesAChangedOneAndRemovesAVanishedOne) {
  FolderRef folder{Load(RootFolder(), u"Collection-15")};
  ASSERT_TRUE(folder.p);
  LoadContents(folder.p);
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> names;
  std::map<std::string, std::string> records;
  {
    Held<MAPIDirectory> directory;
    ASSERT_NO_FATAL_FAILURE(Messages(folder.p, directory));
    for (const auto& [object, entry] : EntriesByObject(directory.p)) {
      names[object] = entry->GetName();
      records[object] = ShapeOf(*entry).record;
    }
  }
  const std::string renamed = "3:104";
  const std::string removed = "3:105";
  ASSERT_EQ(names.count(renamed), 1u);
  ASSERT_EQ(names.count(removed), 1u);
  ASSERT_TRUE(vnclient::sim::RenameServerObject("Document-104", "Quarterly figures, revised"));
  ASSERT_TRUE(vnclient::sim::RemoveServerObject("Document-105"));

  LoadContents(folder.p);
  if (HasFatalFailure()) return;
  Held<MAPIDirectory> directory;
  ASSERT_NO_FATAL_FAILURE(Messages(folder.p, directory));
  const auto entries = EntriesByObject(directory.p);
  EXPECT_EQ(entries.size(), names.size() - 1);
  EXPECT_EQ(entries.count(removed), 0u);
  for (const auto& [object, entry] : entries) {
    SCOPED_TRACE(object);
    ASSERT_EQ(names.count(object), 1u);
    EXPECT_EQ(entry->GetName(), names[object]) << "the entry and its identifier are kept";
    if (object == renamed) EXPECT_NE(ShapeOf(*entry).record, records[object]);
    else EXPECT_EQ(ShapeOf(*entry).record, records[object]);
  }
  EXPECT_EQ(folder->GetMessagesLoaded(), static_cast<LONG>(entries.size()));
  ASSERT_EQ(entries.count(renamed), 1u);
  const std::vector<std::string> row = RowOf(folder.p, entries.at(renamed));
  const std::u16string title = u"Quarterly figures, revised";
  const std::string subject = std::to_string(PR_SUBJECT_W) + "=" + RawText(title.data(), title.size() * 2);
  EXPECT_NE(std::find(row.begin(), row.end(), subject), row.end()) << "its message reads the new record";
}

// A message Outlook holds open for writing takes the record the sync writes for its entry.
TEST_F(SyncReplyEntriesTest, AMessageHeldOpenTakesTheSyncsUpdate) {
  FolderRef folder{Load(RootFolder(), u"Collection-15")};
  ASSERT_TRUE(folder.p);
  LoadContents(folder.p);
  if (HasFatalFailure()) return;
  std::string entryName;
  {
    Held<MAPIDirectory> directory;
    ASSERT_NO_FATAL_FAILURE(Messages(folder.p, directory));
    const auto entries = EntriesByObject(directory.p);
    ASSERT_EQ(entries.count("3:104"), 1u);
    entryName = entries.at("3:104")->GetName();
  }
  BYTE* entryId = nullptr;
  ASSERT_EQ(folder->NewChildEntryId(entryName.c_str(), &entryId), S_OK);
  Held<IMessage> held;
  ULONG type = 0;
  const HRESULT opened = folder->OpenEntry(static_cast<ULONG>(kEntryIdBytes), reinterpret_cast<LPENTRYID>(entryId),
                                           nullptr, MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(&held.p));
  MAPIFreeBuffer(entryId);
  ASSERT_EQ(opened, S_OK);
  const std::string before = SubjectOf(held.p);
  ASSERT_TRUE(vnclient::sim::RenameServerObject("Document-104", "Quarterly figures, revised"));

  LoadContents(folder.p);
  if (HasFatalFailure()) return;
  const std::u16string title = u"Quarterly figures, revised";
  EXPECT_NE(SubjectOf(held.p), before);
  EXPECT_EQ(SubjectOf(held.p), std::to_string(PR_SUBJECT_W) + "=" + RawText(title.data(), title.size() * 2));
}

}  // namespace
}  // namespace vntest
