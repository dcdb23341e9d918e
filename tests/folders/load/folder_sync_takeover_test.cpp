// ReplyEntryTakeover: the entry a listing from a reply keeps for a server object the directory
// already holds, and the record it leaves in it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "folders/load/folder_sync_takeover.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "server/reply_objects.h"

namespace {

constexpr int32_t kParentId = 13;
constexpr BYTE kUnseen = 0;
constexpr BYTE kSeen = 1;

// The reply object of the document "File-<id>" with the display name.
class ReplyOf {
 public:
  ReplyOf(int id, const std::string& name)
      : reply_("<multistatus><response><href>https://s/vn.py/File-" + std::to_string(id) +
               "</href><propstat><prop><displayname>" + name +
               "</displayname></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>") {
    EXPECT_EQ(ParseMultistatusReply(reply_, nullptr, objects_), S_OK);
  }
  const VnXmlObject& Object() const { return objects_.at(0); }
  std::vector<BYTE> Record() const {
    BYTE* block = Object().ToPropRecord(kParentId);
    ULONG length = 0;
    std::memcpy(&length, block, sizeof length);
    std::vector<BYTE> bytes(block, block + length);
    GlobalFree(block);
    return bytes;
  }

 private:
  std::string reply_;
  VnXmlObjectCollection objects_;
};

std::vector<BYTE> RecordOf(const MAPIEntry* entry) {
  const BYTE* record = entry->GetItemRecord();
  if (!record) return {};
  ULONG length = 0;
  std::memcpy(&length, record, sizeof length);
  return std::vector<BYTE>(record, record + length);
}

// A directory of messages without a stream, with entries holding reply objects' records.
class MessageDirectory {
 public:
  MessageDirectory() : directory_(new MAPIDirectory(5u, kObjectTypeMessage)) {}
  ~MessageDirectory() { directory_->Release(); }
  MessageDirectory(const MessageDirectory&) = delete;
  MessageDirectory& operator=(const MessageDirectory&) = delete;
  MAPIDirectory* Get() const { return directory_; }
  // An unseen entry holding the record of the reply object; the directory holds it.
  MAPIEntry* Add(const char* name, const ReplyOf& reply) {
    MAPIEntry* entry = nullptr;
    EXPECT_EQ(directory_->AddEntry(name, &entry), S_OK);
    const std::vector<BYTE> record = reply.Record();
    EXPECT_EQ(entry->SetItemRecord(record.data(), static_cast<ULONG>(record.size())), S_OK);
    entry->SetLoadMark(kUnseen);
    entry->Release();
    return entry;
  }

 private:
  MAPIDirectory* directory_;
};

// The entry of the same server object is kept: as it is when its record is the reply's; with
// the reply's record where entries are read from their records (the memory cache mode); not
// at all where a changed entry must be made anew.
TEST(ReplyEntryTakeover, TheEntryOfTheSameServerObjectIsKeptAsItsModeAllows) {
  const ReplyOf listed(5, "Fire drill at noon");
  const ReplyOf saved(5, "Fire drill");
  struct Case {
    const char* name;
    const ReplyOf* stored;
    bool readFromRecord;
    bool taken;
  } cases[] = {
      {"same record, memory mode", &listed, true, true},
      {"same record, file mode", &listed, false, true},
      {"older record, memory mode", &saved, true, true},
      {"older record, file mode", &saved, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageDirectory directory;
    MAPIEntry* entry = directory.Add("15.msg", *c.stored);
    const std::vector<BYTE> before = RecordOf(entry);
    {
      ReplyEntryTakeover takeover(directory.Get());
      EXPECT_EQ(takeover.TakeOver(listed.Object(), kParentId, c.readFromRecord), c.taken);
    }
    EXPECT_EQ(directory.Get()->Entries().GetCount(), 1);
    EXPECT_EQ(entry->GetLoadMark(), c.taken ? kSeen : kUnseen);
    EXPECT_EQ(RecordOf(entry), c.taken ? listed.Record() : before);
  }
}

// Only entries of the same object that were there before the listing are taken over.
TEST(ReplyEntryTakeover, OtherObjectsAndEntriesMadeByTheListingAreNotTaken) {
  const ReplyOf other(6, "Visitor policy");
  const ReplyOf listed(5, "Fire drill");
  MessageDirectory directory;
  MAPIEntry* entry = directory.Add("15.msg", other);
  ReplyEntryTakeover takeover(directory.Get());
  EXPECT_FALSE(takeover.TakeOver(listed.Object(), kParentId, true));
  EXPECT_EQ(entry->GetLoadMark(), kUnseen);
  // The listing's own entry for the object, made after the takeover knew the directory.
  MAPIEntry* made = directory.Add("45.msg", listed);
  EXPECT_FALSE(takeover.TakeOver(listed.Object(), kParentId, true));
  EXPECT_EQ(made->GetLoadMark(), kUnseen);
  EXPECT_TRUE(takeover.TakeOver(other.Object(), kParentId, true));
  EXPECT_EQ(entry->GetLoadMark(), kSeen);
}

}  // namespace
