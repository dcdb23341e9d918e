// Directory entries: names, comparisons with freshly fetched item records, property images
// taken from compound files on memory, and the links to open objects.
#include "storekit/directories/directory_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "storekit/properties/object_store_path.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/directories/entry_block_frees.h"
#include "storekit/directories/entry_record_block.h"
#include "storekit/directories/record_fingerprint.h"
#include "server/item_prop_record.h"
#include "tests/storekit/cache_test_support.h"

namespace {

MAPIEntry* NewEntry(ULONG number, ULONG type) {
  MAPIEntryRecord record{};
  record.number = number;
  record.type = type;
  return new MAPIEntry(record, nullptr);
}

// An item record block with the display name.
BYTE* RecordNamed(const char16_t* name) {
  BYTE* block = nullptr;
  EXPECT_EQ(ItemPropRecord::SetStringById(kItemPropDisplayName, name, &block), S_OK);
  return block;
}

ULONG RecordSize(const BYTE* block) {
  ULONG size = 0;
  std::memcpy(&size, block, sizeof(size));
  return size;
}

TEST(DirectoryEntryTest, NamesFollowTheType) {
  struct NameCase {
    ULONG number;
    ULONG type;
    const char* name;
  };
  const NameCase cases[] = {{12, kObjectTypeMessage, "12.msg"},
                            {13, kObjectTypeAssociatedMessage, "13.ams"},
                            {4, kObjectTypeAttachment, "4.att"},
                            {5, kObjectTypeRecipient, "5.rcp"},
                            {7, kObjectTypeFolder, "7.fld"},
                            {1, kObjectTypeStore, "1.fld"},
                            {0xFFFFFFFF, kObjectTypeAttachment, "4294967295.att"}};
  for (const NameCase& c : cases) {
    MAPIEntry* entry = NewEntry(c.number, c.type);
    EXPECT_STREQ(entry->GetName(), c.name);
    entry->Release();
  }
  SYSTEMTIME time{2024, 3, 0, 5, 10, 20, 30, 0};
  MAPIEntry* fromName = new MAPIEntry("786435.att", time, nullptr);
  EXPECT_EQ(fromName->GetNumber(), 786435u);
  EXPECT_EQ(fromName->GetType(), kObjectTypeAttachment);
  FILETIME expected{};
  SystemTimeToFileTime(&time, &expected);
  EXPECT_EQ(fromName->GetRecord().timeStamp.dwLowDateTime, expected.dwLowDateTime);
  EXPECT_EQ(fromName->CompareToPath("786435.att"), 0);
  EXPECT_LT(fromName->CompareToPath("786434.att"), 0);
  EXPECT_LT(fromName->CompareToPath("786435.rcp"), 0);  // the name's type minus the entry's
  EXPECT_GT(fromName->CompareToPath("786435.ams"), 0);
  fromName->Release();
}

TEST(DirectoryEntryTest, ItemRecordChangesOfTheSameSizeAreSeen) {
  MAPIEntry* entry = NewEntry(12, kObjectTypeMessage);
  BYTE* plan = RecordNamed(u"Plan");
  BYTE* plot = RecordNamed(u"Plot");  // same size, other bytes
  BYTE* planning = RecordNamed(u"Planning");
  ASSERT_EQ(RecordSize(plan), RecordSize(plot));

  EXPECT_EQ(entry->CompareItemRecord(plan), 0);  // no copy yet
  ASSERT_EQ(entry->SetItemRecord(plan, RecordSize(plan)), S_OK);
  EXPECT_EQ(entry->CompareItemRecord(plan), 0);
  EXPECT_NE(entry->CompareItemRecord(plot), 0);
  EXPECT_NE(entry->CompareItemRecord(planning), 0);
  EXPECT_EQ(entry->CompareItemRecord(nullptr), -1);

  // A record whose size field claims more than its block holds is bounded by the block.
  BYTE* lying = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 8));
  const ULONG huge = 0x7FFFFFFF;
  std::memcpy(lying, &huge, sizeof(huge));
  EXPECT_NE(entry->CompareItemRecord(lying), 0);

  for (BYTE* block : {plan, plot, planning, lying}) GlobalFree(block);
  entry->Release();
}

// The fingerprint an entry keeps is its present record's, whichever setter put the record
// there: each lets the one taken from the record before go (a sort that found keys by a
// kept fingerprint would else order a changed record by its old keys).
TEST(DirectoryEntryTest, TheKeptFingerprintFollowsEverySetterOfTheRecord) {
  IStorage* storage = vntest::MemoryStorage();
  ASSERT_NE(storage, nullptr);
  struct SetterCase {
    const char* setter;
    // Puts the record of `length` bytes into the entry.
    HRESULT (*put)(MAPIEntry* entry, IStorage* storage, const BYTE* record, ULONG length);
  };
  const SetterCase cases[] = {
      {"SetItemRecord", [](MAPIEntry* entry, IStorage*, const BYTE* record, ULONG length) {
         return entry->SetItemRecord(record, length);
       }},
      {"ReadItemRecord", [](MAPIEntry* entry, IStorage* storage, const BYTE* record, ULONG length) {
         IStream* stream =
             vntest::StreamWith(storage, u"record", std::string(reinterpret_cast<const char*>(record), length));
         if (!stream) return E_FAIL;
         const HRESULT read = entry->ReadItemRecord(stream, length);
         stream->Release();
         return read;
       }},
      {"ViewItemRecord", [](MAPIEntry* entry, IStorage*, const BYTE* record, ULONG length) {
         MAPIEntryRecordBlock* block = MAPIEntryRecordBlock::Create(length);
         if (!block) return E_OUTOFMEMORY;
         std::memcpy(block->Bytes(), record, length);
         entry->ViewItemRecord(block, block->Bytes(), length);
         block->Release();
         return S_OK;
       }},
  };
  BYTE* plan = RecordNamed(u"Plan");
  BYTE* plot = RecordNamed(u"Plot");  // same size, other bytes
  BYTE* planning = RecordNamed(u"Planning");
  ASSERT_TRUE(plan && plot && planning);
  for (const SetterCase& first : cases) {
    for (const SetterCase& then : cases) {
      SCOPED_TRACE(std::string(first.setter) + " then " + then.setter);
      MAPIEntry* entry = NewEntry(12, kObjectTypeMessage);
      ASSERT_EQ(first.put(entry, storage, plan, RecordSize(plan)), S_OK);
      EXPECT_EQ(entry->ItemRecordFingerprint(), ItemRecordFingerprint(plan, RecordSize(plan)));
      for (const BYTE* next : {plot, planning}) {
        ASSERT_EQ(then.put(entry, storage, next, RecordSize(next)), S_OK);
        EXPECT_EQ(entry->ItemRecordFingerprint(), ItemRecordFingerprint(next, RecordSize(next)));
      }
      // A record copied from the viewed bytes is the same record.
      const uint64_t kept = entry->ItemRecordFingerprint();
      ASSERT_NE(entry->GetItemRecord(), nullptr);
      EXPECT_EQ(entry->ItemRecordFingerprint(), kept);
      entry->Release();
    }
  }
  EXPECT_NE(ItemRecordFingerprint(plan, RecordSize(plan)), ItemRecordFingerprint(plot, RecordSize(plot)));
  for (BYTE* block : {plan, plot, planning}) GlobalFree(block);
  storage->Release();
}

TEST(DirectoryEntryTest, RecordTextsCompareUnitByUnit) {
  MAPIEntry* apple = NewEntry(1, kObjectTypeMessage);
  MAPIEntry* pear = NewEntry(2, kObjectTypeMessage);
  MAPIEntry* none = NewEntry(3, kObjectTypeMessage);
  BYTE* a = RecordNamed(u"apple");
  BYTE* p = RecordNamed(u"\u00E9pear");
  ASSERT_EQ(apple->SetItemRecord(a, RecordSize(a)), S_OK);
  ASSERT_EQ(pear->SetItemRecord(p, RecordSize(p)), S_OK);
  EXPECT_EQ(apple->CompareRecordText(pear, kItemPropDisplayName), -1);
  EXPECT_EQ(pear->CompareRecordText(apple, kItemPropDisplayName), 1);
  EXPECT_EQ(apple->CompareRecordText(apple, kItemPropDisplayName), 0);
  EXPECT_EQ(apple->CompareRecordText(none, kItemPropDisplayName), -1);
  EXPECT_EQ(none->CompareRecordText(apple, kItemPropDisplayName), -1);
  EXPECT_EQ(apple->CompareRecordText(pear, kItemPropSummary), -1);  // text missing
  GlobalFree(a);
  GlobalFree(p);
  for (MAPIEntry* entry : {apple, pear, none}) entry->Release();
}

// The image is the lock bytes' content up to their own size, and opens again as the
// compound file it was taken from.
TEST(DirectoryEntryTest, PropertyImageIsTheWholeCompoundFile) {
  IStorage* storage = vntest::MemoryStorage();
  ASSERT_NE(storage, nullptr);
  const std::string content(3000, 's');
  IStream* stream = vntest::StreamWith(storage, u"0x0037001F", content);
  stream->Release();
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  ILockBytes* lockBytes = nullptr;
  ASSERT_EQ(storage->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes)), S_OK);
  STATSTG stat{};
  ASSERT_EQ(lockBytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  lockBytes->Release();

  MAPIEntry* entry = NewEntry(12, kObjectTypeMessage);
  ASSERT_EQ(entry->SetPropertyImageFromLockBytes(storage), S_OK);
  const ULONG size = entry->GetRecord().propertyImageLength;
  EXPECT_EQ(size, stat.cbSize.QuadPart);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(copy), entry->GetPropertyImage(), size);
  GlobalUnlock(copy);
  IStorage* reopened = nullptr;
  ASSERT_EQ(OpenStorageOnMemory(nullptr, copy, 0, &reopened), S_OK);
  EXPECT_EQ(vntest::ElementBytes(reopened, u"0x0037001F"), content);
  reopened->Release();

  // A storage without lock bytes leaves the old image as it was.
  IStorage* inner = nullptr;
  ASSERT_EQ(storage->CreateStorage(u"sub", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &inner), S_OK);
  EXPECT_EQ(entry->SetPropertyImageFromLockBytes(inner), E_NOINTERFACE);
  EXPECT_EQ(entry->GetRecord().propertyImageLength, size);
  inner->Release();
  entry->Release();
  storage->Release();
}

// A cached object that records what its entry told it.
class RecordingUser : public MAPIEntryUser {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT AttachEntry(MAPIEntry* entry) override {
    ++attachCalls;
    attached = entry;
    return S_OK;
  }
  ULONG references = 1;
  int attachCalls = 0;
  MAPIEntry* attached = reinterpret_cast<MAPIEntry*>(1);
};

TEST(DirectoryEntryTest, LinksAreHeldAndDroppedWithTheEntry) {
  RecordingUser cached;
  RecordingUser server;
  MAPIEntry* entry = NewEntry(12, kObjectTypeMessage);
  MAPIEntryUser* got = nullptr;
  EXPECT_EQ(entry->GetLinkedObject(&got), E_NOINTERFACE);
  entry->SetLinks(&server, &cached);
  EXPECT_EQ(cached.references, 2u);
  EXPECT_EQ(server.references, 2u);
  ASSERT_EQ(entry->GetLinkedObject(&got), S_OK);
  EXPECT_EQ(got, &cached);
  got->Release();
  IUnknown* gotServer = nullptr;
  ASSERT_EQ(entry->GetLinkedServerObject(&gotServer), S_OK);
  EXPECT_EQ(gotServer, &server);
  gotServer->Release();

  entry->SetLinks(nullptr, &cached);  // replacing releases the old links
  EXPECT_EQ(server.references, 1u);
  EXPECT_EQ(cached.references, 2u);
  entry->Release();
  EXPECT_EQ(cached.attachCalls, 1);
  EXPECT_EQ(cached.attached, nullptr);
  EXPECT_EQ(cached.references, 1u);
}

// The blocks of an entry that goes while the frees are gathered on its thread (a table's
// release) outlive it until the outermost gathering ends, and no longer; without a gathering
// they go with the entry.
TEST(DirectoryEntryTest, TheBlocksOfAnEntryThatGoesAreFreedWhenTheOutermostGatheringEnds) {
  const auto blockLives = [](const BYTE* block) {
    return GlobalFlags(const_cast<BYTE*>(block)) != GMEM_INVALID_HANDLE;
  };
  struct GatherCase {
    int nesting;  // gatherings open around the entry's release
  };
  for (const GatherCase c : {GatherCase{0}, GatherCase{1}, GatherCase{2}}) {
    SCOPED_TRACE(c.nesting);
    MAPIEntry* entry = NewEntry(12, kObjectTypeMessage);
    const BYTE record[] = {'r', 'e', 'c', 'o', 'r', 'd'};
    const BYTE image[] = {'i', 'm', 'g'};
    ASSERT_EQ(entry->SetItemRecord(record, sizeof(record)), S_OK);
    ASSERT_EQ(entry->SetPropertyImage(image, sizeof(image)), S_OK);
    const BYTE* recordCopy = entry->GetItemRecord();
    const BYTE* imageCopy = entry->GetPropertyImage();
    ASSERT_TRUE(recordCopy && imageCopy);
    {
      std::optional<GatheredEntryBlockFrees> outer;
      if (c.nesting >= 1) outer.emplace();
      {
        std::optional<GatheredEntryBlockFrees> inner;
        if (c.nesting >= 2) inner.emplace();
        entry->Release();
        EXPECT_EQ(blockLives(recordCopy), c.nesting > 0);
        EXPECT_EQ(blockLives(imageCopy), c.nesting > 0);
        if (c.nesting > 0) {
          EXPECT_EQ(std::memcmp(recordCopy, record, sizeof(record)), 0);
        }
      }
      EXPECT_EQ(blockLives(recordCopy), c.nesting > 0) << "an inner gathering leaves them to the outer";
    }
    EXPECT_FALSE(blockLives(recordCopy));
    EXPECT_FALSE(blockLives(imageCopy));
  }
}

}  // namespace
