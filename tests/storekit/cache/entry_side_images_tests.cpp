// The side images of record-only entries: an image kept for an object answers the next
// opening of that object while the entry's record is the one it was learnt from, and is
// dropped when the record changes or the object goes.
#include "storekit/cache/entry_side_images.h"

#include <gtest/gtest.h>

#include "server/item_prop_record.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/directories/directory_entry.h"
#include "tests/storekit/cache_test_support.h"

namespace {

constexpr ULONGLONG kObjectKey = 0x0000000500000011ull;
constexpr ULONGLONG kOtherObjectKey = 0x0000000500000012ull;
constexpr ULONG kStreamBytes = 5;

// A compound file on memory holding one stream with the text.
IStorage* StorageHolding(const char* text) {
  IStorage* storage = nullptr;
  EXPECT_EQ(CreateStorageOnMemory(nullptr, &storage), S_OK);
  if (!storage) return nullptr;
  IStream* stream = nullptr;
  EXPECT_EQ(storage->CreateStream(u"learnt", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
            S_OK);
  if (stream) {
    ULONG written = 0;
    EXPECT_EQ(stream->Write(text, kStreamBytes, &written), S_OK);
    stream->Release();
  }
  EXPECT_EQ(storage->Commit(0), S_OK);
  return storage;
}

// The text of the stream in a side image opened for the entry; empty without one.
std::string TextOf(EntrySideImages& side, ULONGLONG key, const MAPIEntry& entry) {
  IStorage* storage = nullptr;
  if (side.Open(key, entry, true, &storage) != S_OK || !storage) return {};
  IStream* stream = nullptr;
  std::string text(kStreamBytes, '\0');
  if (SUCCEEDED(storage->OpenStream(u"learnt", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) {
    ULONG read = 0;
    stream->Read(text.data(), kStreamBytes, &read);
    text.resize(read);
    stream->Release();
  }
  storage->Release();
  return text;
}

// An entry of a message whose record holds the display name.
MAPIEntry* EntryWithRecord(const char16_t* name) {
  MAPIEntryRecord record{};
  record.number = 0x11;
  record.type = 5;
  auto* entry = new MAPIEntry(record, nullptr);
  BYTE* block = nullptr;
  EXPECT_EQ(ItemPropRecord::SetStringById(kItemPropDisplayName, name, &block), S_OK);
  ULONG length = 0;
  std::memcpy(&length, block, sizeof length);
  EXPECT_EQ(entry->SetItemRecord(block, length), S_OK);
  GlobalFree(block);
  return entry;
}

TEST(EntrySideImagesTest, AnImageAnswersItsObjectWhileTheRecordStands) {
  EntrySideImages side;
  MAPIEntry* entry = EntryWithRecord(u"Quarterly report");
  IStorage* storage = StorageHolding("first");
  ASSERT_NE(storage, nullptr);
  EXPECT_FALSE(side.Has(kObjectKey, *entry));
  ASSERT_EQ(side.Keep(kObjectKey, *entry, storage), S_OK);
  storage->Release();
  EXPECT_TRUE(side.Has(kObjectKey, *entry));
  EXPECT_EQ(TextOf(side, kObjectKey, *entry), "first");
  EXPECT_EQ(TextOf(side, kOtherObjectKey, *entry), "") << "another object has none";
  // A later keep replaces the image.
  storage = StorageHolding("again");
  ASSERT_EQ(side.Keep(kObjectKey, *entry, storage), S_OK);
  storage->Release();
  EXPECT_EQ(TextOf(side, kObjectKey, *entry), "again");
  EXPECT_EQ(side.Count(), 1u);
  side.Drop(kObjectKey);
  EXPECT_FALSE(side.Has(kObjectKey, *entry));
  EXPECT_EQ(side.Count(), 0u);
  entry->Release();
}

TEST(EntrySideImagesTest, AChangedRecordDropsTheImage) {
  EntrySideImages side;
  MAPIEntry* entry = EntryWithRecord(u"Quarterly report");
  IStorage* storage = StorageHolding("first");
  ASSERT_NE(storage, nullptr);
  ASSERT_EQ(side.Keep(kObjectKey, *entry, storage), S_OK);
  storage->Release();
  // The item changed on the server: its entry took a new record.
  MAPIEntry* changed = EntryWithRecord(u"Quarterly report, revised");
  EXPECT_FALSE(side.Has(kObjectKey, *changed));
  EXPECT_EQ(side.Count(), 0u) << "the stale image is dropped";
  EXPECT_FALSE(side.Has(kObjectKey, *entry));
  changed->Release();
  entry->Release();
}

}  // namespace
