// Directories of cached objects: the directory stream read and written byte for byte, the
// list operations, damaged streams from files, clones and mirror files.
#include "storekit/directories/object_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "storekit/directories/entry_record_block.h"
#include "storekit/directories/record_fingerprint.h"
#include "storekit/properties/object_store_path.h"
#include "server/item_prop_record.h"
#include "tests/common/scratch_folder.h"
#include "tests/storekit/cache_test_support.h"

namespace {

using vntest::Count;
using vntest::Numbers;
using vntest::Record;
using vntest::StreamBytes;
using vntest::StreamWith;

// Directory and entry references released at the end of the scope.
template <class T>
struct ScopedRef {
  T* p = nullptr;
  ~ScopedRef() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// The small golden directory of folder 5's messages: message 12 with a 4-byte item record
// and a 3-byte image, message 13 with a 2-byte image only.
const std::string kRecord12 = Record(12, kObjectTypeMessage, 0x11111111, 0x01D00000, 4, 1, 3);
const std::string kRecord13 = Record(13, kObjectTypeMessage, 0x22222222, 0x01D00001, 0, 0, 2);
const std::string kGolden = Count(2) + kRecord12 + kRecord13 + "ABCD" + "xyz" + "pq";

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = vntest::MemoryStorage();
    ASSERT_NE(storage_, nullptr);
  }
  void TearDown() override {
    if (storage_) storage_->Release();
  }

  // A writable directory of folder 5's messages loaded from the bytes.
  HRESULT LoadFrom(const std::string& bytes, MAPIDirectory** directory, IStream** stream = nullptr) {
    const std::u16string name = u"5.fld" + std::u16string(1, static_cast<char16_t>(u'a' + streams_++));
    IStream* made = StreamWith(storage_, name.c_str(), bytes);
    auto* loaded = new MAPIDirectory(5u, kObjectTypeMessage);
    const HRESULT result = loaded->Load(0, made, storage_, nullptr);
    if (stream) {
      *stream = made;
    } else {
      made->Release();
    }
    *directory = loaded;
    return result;
  }

  IStorage* storage_ = nullptr;
  int streams_ = 0;  // every loaded directory gets a stream of its own
};

std::string Bytes(const BYTE* bytes, ULONG length) {
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

TEST_F(DirectoryTest, GoldenStreamLoadsSavesAndReloadsByteForByte) {
  ScopedRef<MAPIDirectory> directory;
  ScopedRef<IStream> stream;
  ASSERT_EQ(LoadFrom(kGolden, directory.out(), stream.out()), S_OK);
  ASSERT_EQ(Numbers(directory.p), (std::vector<ULONG>{12, 13}));
  const MAPIEntry* first = directory->Entries().GetAt(0);
  EXPECT_EQ(first->GetRecord().timeStamp.dwLowDateTime, 0x11111111u);
  EXPECT_EQ(first->GetRecord().timeStamp.dwHighDateTime, 0x01D00000u);
  EXPECT_EQ(first->GetLoadMark(), 1u);
  EXPECT_EQ(Bytes(first->GetItemRecord(), first->GetRecord().itemRecordLength), "ABCD");
  EXPECT_EQ(Bytes(first->GetPropertyImage(), first->GetRecord().propertyImageLength), "xyz");
  const MAPIEntry* second = directory->Entries().GetAt(1);
  EXPECT_EQ(second->GetItemRecord(), nullptr);
  EXPECT_EQ(Bytes(second->GetPropertyImage(), second->GetRecord().propertyImageLength), "pq");

  // Nothing changed: nothing is written.
  EXPECT_EQ(directory->Save(0), 1);
  EXPECT_EQ(StreamBytes(stream.p), kGolden);

  // Removing message 12 leaves exactly N = 1, record 13 and its image: the stream is cut,
  // no bytes of the longer content follow.
  ASSERT_EQ(directory->RemoveEntry("12.msg"), S_OK);
  EXPECT_EQ(directory->RemoveEntry("12.msg"), 1);
  ASSERT_EQ(directory->Save(0), S_OK);
  EXPECT_EQ(StreamBytes(stream.p), Count(1) + kRecord13 + "pq");
  EXPECT_EQ(directory->Save(0), 1);

  ScopedRef<MAPIDirectory> reloaded;
  ASSERT_EQ(LoadFrom(StreamBytes(stream.p), reloaded.out()), S_OK);
  EXPECT_EQ(Numbers(reloaded.p), (std::vector<ULONG>{13}));
}

TEST_F(DirectoryTest, AddedEntriesRoundTripWithTheirCopies) {
  ScopedRef<MAPIDirectory> directory;
  ScopedRef<IStream> stream;
  ASSERT_EQ(LoadFrom(Count(0), directory.out(), stream.out()), S_OK);
  EXPECT_EQ(directory->Entries().GetCount(), 0);
  ScopedRef<MAPIEntry> entry;
  ASSERT_EQ(directory->AddEntry("40.ams", entry.out()), S_OK);
  EXPECT_EQ(entry->GetType(), kObjectTypeAssociatedMessage);
  EXPECT_NE(entry->GetRecord().timeStamp.dwHighDateTime, 0u);
  ASSERT_EQ(entry->SetItemRecord(reinterpret_cast<const BYTE*>("record"), 6), S_OK);
  ASSERT_EQ(entry->SetPropertyImage(reinterpret_cast<const BYTE*>("image!"), 6), S_OK);
  entry->SetLoadMark(1);
  ASSERT_EQ(directory->AddEntry("41.ams", nullptr), S_OK);
  ASSERT_EQ(directory->AddEntry("41.ams", nullptr), S_OK);  // no test for a duplicate number
  ASSERT_EQ(directory->Save(0), S_OK);

  const std::string saved = StreamBytes(stream.p);
  ASSERT_EQ(saved.size(), 4u + 3 * 28 + 12);
  ScopedRef<MAPIDirectory> reloaded;
  ASSERT_EQ(LoadFrom(saved, reloaded.out()), S_OK);
  ASSERT_EQ(Numbers(reloaded.p), (std::vector<ULONG>{40, 41, 41}));
  const MAPIEntry* copy = reloaded->Entries().GetAt(0);
  EXPECT_EQ(copy->GetRecord().timeStamp.dwLowDateTime, entry->GetRecord().timeStamp.dwLowDateTime);
  EXPECT_EQ(copy->GetRecord().timeStamp.dwHighDateTime, entry->GetRecord().timeStamp.dwHighDateTime);
  EXPECT_EQ(copy->GetLoadMark(), 1u);
  EXPECT_EQ(Bytes(copy->GetItemRecord(), copy->GetRecord().itemRecordLength), "record");
  EXPECT_EQ(Bytes(copy->GetPropertyImage(), copy->GetRecord().propertyImageLength), "image!");
}

// A whole folder's entries added by a sync share the time it read once: each entry takes the
// time given, as the clock's time would be stamped, and keeps it through a save.
TEST_F(DirectoryTest, EntriesAddedAtAGivenTimeKeepThatTime) {
  ScopedRef<MAPIDirectory> directory;
  ScopedRef<IStream> stream;
  ASSERT_EQ(LoadFrom(Count(0), directory.out(), stream.out()), S_OK);
  const SYSTEMTIME given{2021, 7, 0, 9, 13, 14, 15, 0};  // 2021-07-09 13:14:15
  FILETIME expected{};
  ASSERT_TRUE(SystemTimeToFileTime(&given, &expected));
  for (const char* name : {"50.msg", "51.msg"}) {
    ScopedRef<MAPIEntry> entry;
    ASSERT_EQ(directory->AddEntry(name, given, entry.out()), S_OK);
    EXPECT_EQ(entry->GetRecord().timeStamp.dwHighDateTime, expected.dwHighDateTime) << name;
    EXPECT_EQ(entry->GetRecord().timeStamp.dwLowDateTime, expected.dwLowDateTime) << name;
  }
  ASSERT_EQ(directory->Save(0), S_OK);
  ScopedRef<MAPIDirectory> reloaded;
  ASSERT_EQ(LoadFrom(StreamBytes(stream.p), reloaded.out()), S_OK);
  ASSERT_EQ(Numbers(reloaded.p), (std::vector<ULONG>{50, 51}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reloaded->Entries().GetAt(i)->GetRecord().timeStamp.dwHighDateTime, expected.dwHighDateTime);
    EXPECT_EQ(reloaded->Entries().GetAt(i)->GetRecord().timeStamp.dwLowDateTime, expected.dwLowDateTime);
  }
}

// An entry placed in a caller's slab from its number, type and converted stamp is the entry
// AddEntry makes of the name they came from, in every field the stream keeps and in its name,
// over odd numbers and every type; the entries outlive the caller's hold on the slab, and a
// time kept for a number (a mirror file a former process left) wins over the stamp alike.
TEST_F(DirectoryTest, PlacedEntriesAreTheEntriesOfTheirNames) {
  struct Case {
    const char* name;
    ULONG number;
    ULONG type;
  };
  const Case cases[] = {
      {"0.msg", 0, kObjectTypeMessage},          {"7.ams", 7, kObjectTypeAssociatedMessage},
      {"65536.fld", 65536, kObjectTypeFolder},   {"4294967295.msg", 4294967295u, kObjectTypeMessage},
      {"12-5-0.msg", 12, kObjectTypeMessage},    {"3-4.att", 3, kObjectTypeAttachment},
  };
  const SYSTEMTIME given{2023, 2, 0, 28, 23, 59, 58, 999};
  FILETIME stamp{};
  ASSERT_TRUE(SystemTimeToFileTime(&given, &stamp));
  ScopedRef<MAPIDirectory> named;
  ScopedRef<IStream> namedStream;
  ASSERT_EQ(LoadFrom(Count(0), named.out(), namedStream.out()), S_OK);
  ScopedRef<MAPIDirectory> placed;
  ScopedRef<IStream> placedStream;
  ASSERT_EQ(LoadFrom(Count(0), placed.out(), placedStream.out()), S_OK);
  MAPIEntryRecordBlock* slab = MAPIEntryRecordBlock::Create(std::size(cases) * sizeof(MAPIEntry));
  ASSERT_NE(slab, nullptr);
  size_t used = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(MAPIObjectStorePath(c.name).GetObjectType(), c.type);
    ASSERT_EQ(LeadingObjectNumber(c.name), c.number);
    ScopedRef<MAPIEntry> byName;
    ASSERT_EQ(named->AddEntry(c.name, given, byName.out()), S_OK);
    ScopedRef<MAPIEntry> byPlace;
    ASSERT_EQ(placed->AddPlacedEntry(c.number, c.type, stamp, slab, slab->Bytes() + used++ * sizeof(MAPIEntry),
                                     byPlace.out()),
              S_OK);
    EXPECT_EQ(std::memcmp(&byName->GetRecord(), &byPlace->GetRecord(), sizeof(MAPIEntryRecord)), 0);
    EXPECT_STREQ(byName->GetName(), byPlace->GetName());
  }
  slab->Release();
  EXPECT_EQ(placed->Entries().GetCount(), static_cast<int>(std::size(cases)));
  ASSERT_EQ(named->Save(0), S_OK);
  ASSERT_EQ(placed->Save(0), S_OK);
  EXPECT_EQ(StreamBytes(placedStream.p), StreamBytes(namedStream.p));
  // One goes from the middle of the slab; the others stay whole.
  ASSERT_EQ(placed->RemoveEntry("65536.fld"), S_OK);
  EXPECT_EQ(Numbers(placed.p), (std::vector<ULONG>{0, 7, 4294967295u, 12, 3}));

  vntest::ScratchFolder folder;
  // A whole millisecond, which the kept time's way through the calendar keeps.
  const SYSTEMTIME keptTime{2019, 11, 0, 5, 6, 7, 8, 9};
  FILETIME kept{};
  ASSERT_TRUE(SystemTimeToFileTime(&keptTime, &kept));
  const ULONG keptLow = kept.dwLowDateTime;
  const ULONG keptHigh = kept.dwHighDateTime;
  {
    FILE* host = std::fopen(folder.hostPath("dir_2_3.xstrm").c_str(), "wb");
    ASSERT_NE(host, nullptr);
    const std::string file = Count(1) + Record(9, kObjectTypeFolder, keptLow, keptHigh, 0, 0, 0);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), host), file.size());
    std::fclose(host);
  }
  const std::u16string mirror = folder(u"dir_2_3.xstrm");
  MAPIEntryRecord made[2]{};
  for (int way = 0; way < 2; ++way) {
    IStream* stream = StreamWith(storage_, way ? u"2.fldb" : u"2.flda", "");
    ScopedRef<MAPIDirectory2> directory;
    directory.p = new MAPIDirectory2(2, kObjectTypeFolder, mirror.c_str());
    ASSERT_EQ(directory->InitNewStream(stream, storage_, nullptr), S_OK);
    ScopedRef<MAPIEntry> entry;
    if (way == 0) {
      ASSERT_EQ(directory->AddEntry("9.fld", given, entry.out()), S_OK);
    } else {
      MAPIEntryRecordBlock* own = MAPIEntryRecordBlock::Create(sizeof(MAPIEntry));
      ASSERT_NE(own, nullptr);
      ASSERT_EQ(directory->AddPlacedEntry(9, kObjectTypeFolder, stamp, own, own->Bytes(), entry.out()), S_OK);
      own->Release();
    }
    made[way] = entry->GetRecord();
    stream->Release();
  }
  EXPECT_EQ(made[0].timeStamp.dwLowDateTime, keptLow);
  EXPECT_EQ(made[0].timeStamp.dwHighDateTime, keptHigh);
  EXPECT_EQ(std::memcmp(&made[0], &made[1], sizeof(MAPIEntryRecord)), 0);
}

TEST_F(DirectoryTest, DamagedStreamsFailWithoutReadingPastTheirEnd) {
  struct DamagedCase {
    const char* what;
    std::string bytes;
    HRESULT result;
    std::vector<ULONG> numbers;
  };
  const std::string removed = Record(0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 5, 0, 2);
  const DamagedCase cases[] = {
      {"empty stream", "", E_UNEXPECTED, {}},
      {"short count", std::string("\x01\x00", 2), E_UNEXPECTED, {}},
      {"count of zero", Count(0) + "trailing", S_OK, {}},
      {"count past the end", Count(0x40000000) + kRecord12, E_UNEXPECTED, {}},
      {"records cut short", Count(2) + kRecord12 + kRecord13.substr(0, 10), E_UNEXPECTED, {}},
      {"item record past the end", Count(1) + Record(7, 5, 0, 0, 0xFFFFFFF0, 0, 0) + "ab", E_UNEXPECTED, {}},
      {"image past the end", Count(2) + kRecord12 + kRecord13 + "ABCD" + "xyz" + "p", E_UNEXPECTED, {}},
      {"lengths that wrap", Count(1) + Record(7, 5, 0, 0, 0xFFFFFFFF, 0, 2) + "x", E_UNEXPECTED, {}},
      {"removed record skipped", Count(3) + kRecord12 + removed + kRecord13 + "ABCD" + "xyz" + "12345" + "67" + "pq",
       S_OK, {12, 13}},
      {"bytes after the last blob", kGolden + "stale bytes of a longer directory", S_OK, {12, 13}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedRef<MAPIDirectory> directory;
    EXPECT_EQ(LoadFrom(c.bytes, directory.out()), c.result);
    EXPECT_EQ(Numbers(directory.p), c.numbers);
  }
}

// An item record naming `name`, as its bytes (the first u32 is the record's own length).
std::string NamedRecord(const std::u16string& name) {
  BYTE* block = nullptr;
  EXPECT_EQ(ItemPropRecord::SetStringById(kItemPropDisplayName, name.c_str(), &block), S_OK);
  if (!block) return {};
  ULONG length = 0;
  std::memcpy(&length, block, sizeof length);
  std::string bytes(reinterpret_cast<const char*>(block), length);
  GlobalFree(block);
  return bytes;
}

// Messages numbered from 100 with the given item records and no images.
std::string DirectoryOf(const std::vector<std::string>& records) {
  std::string heads = Count(static_cast<ULONG>(records.size()));
  std::string blobs;
  for (size_t i = 0; i < records.size(); ++i) {
    heads += Record(static_cast<ULONG>(100 + i), kObjectTypeMessage, 0, 0, static_cast<ULONG>(records[i].size()), 0, 0);
    blobs += records[i];
  }
  return heads + blobs;
}

std::u16string NameOf(const MAPIEntry* entry) {
  const WCHAR* text = nullptr;
  const BYTE* record = entry->GetItemRecord();
  if (!record || ItemPropRecord::GetStringById(record, kItemPropDisplayName, &text) != S_OK || !text) return u"?";
  return text;
}

// Records read from a stream are shared by many entries until one is asked for as a block of
// its own: each must still answer exactly its own bytes, as a global block its readers can
// bound, whatever happens to its neighbours and to the directory.
TEST_F(DirectoryTest, ReadRecordsAnswerAsBlocksOfTheirOwn) {
  const std::vector<std::string> records = {NamedRecord(u"alpha"), NamedRecord(u"beta"), NamedRecord(u"gamma")};
  ScopedRef<MAPIDirectory> directory;
  ScopedRef<IStream> stream;
  ASSERT_EQ(LoadFrom(DirectoryOf(records), directory.out(), stream.out()), S_OK);
  ASSERT_EQ(directory->Entries().GetCount(), 3);
  MAPIEntry* alpha = directory->Entries().GetAt(0);
  MAPIEntry* beta = directory->Entries().GetAt(1);
  MAPIEntry* gamma = directory->Entries().GetAt(2);
  EXPECT_EQ(Bytes(beta->ItemRecordBytes(), beta->GetRecord().itemRecordLength), records[1]);
  EXPECT_EQ(beta->CompareItemRecord(nullptr), -1);
  const BYTE* block = beta->GetItemRecord();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(const_cast<BYTE*>(block)), records[1].size());
  EXPECT_EQ(beta->GetItemRecord(), block);  // copied once
  EXPECT_EQ(beta->ItemRecordBytes(), block);
  EXPECT_EQ(NameOf(beta), u"beta");
  EXPECT_EQ(alpha->CompareRecordText(gamma, kItemPropDisplayName), -1);
  EXPECT_EQ(gamma->CompareRecordText(alpha, kItemPropDisplayName), 1);

  // A fresh record of the same bytes compares equal, viewed or copied.
  BYTE* fetched = nullptr;
  ASSERT_EQ(ItemPropRecord::SetStringById(kItemPropDisplayName, u"gamma", &fetched), S_OK);
  EXPECT_EQ(gamma->CompareItemRecord(fetched), 0);
  EXPECT_NE(alpha->CompareItemRecord(fetched), 0);
  GlobalFree(fetched);

  // A record edited through its message, and one set from its own viewed bytes, are kept;
  // the neighbours keep theirs, and the save writes every one of them.
  const std::string edited = NamedRecord(u"alpha, edited");
  ASSERT_EQ(alpha->SetItemRecord(reinterpret_cast<const BYTE*>(edited.data()), static_cast<ULONG>(edited.size())), S_OK);
  ASSERT_EQ(gamma->SetItemRecord(gamma->ItemRecordBytes(), gamma->GetRecord().itemRecordLength), S_OK);
  EXPECT_EQ(NameOf(alpha), u"alpha, edited");
  EXPECT_EQ(NameOf(gamma), u"gamma");
  ASSERT_EQ(directory->AddEntry("7.msg", nullptr), S_OK);
  ASSERT_EQ(directory->RemoveEntry("101.msg"), S_OK);
  ASSERT_EQ(directory->Save(0), S_OK);
  EXPECT_EQ(StreamBytes(stream.p).substr(4 + 3 * 28), edited + records[2]);

  // An entry outlives its directory with its record.
  gamma->AddRef();
  ScopedRef<MAPIEntry> kept;
  kept.p = gamma;
  directory->Release();
  directory.p = nullptr;
  EXPECT_EQ(Bytes(kept->ItemRecordBytes(), kept->GetRecord().itemRecordLength), records[2]);
  EXPECT_EQ(NameOf(kept.p), u"gamma");
}

// A large directory's records fill several shared blocks, and a record longer than a block
// gets one of its own: each entry reads back exactly its bytes.
TEST_F(DirectoryTest, RecordsOfALargeDirectoryKeepTheirBytes) {
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i) records.push_back(NamedRecord(u"message " + std::u16string(i % 700 + 1, u'x')));
  records[150] = NamedRecord(std::u16string(70000, u'L'));
  records[151].clear();  // an entry without a record
  ScopedRef<MAPIDirectory> directory;
  ASSERT_EQ(LoadFrom(DirectoryOf(records), directory.out()), S_OK);
  ASSERT_EQ(directory->Entries().GetCount(), 300);
  for (int i = 0; i < 300; ++i) {
    const MAPIEntry* entry = directory->Entries().GetAt(i);
    ASSERT_EQ(Bytes(entry->ItemRecordBytes(), entry->GetRecord().itemRecordLength), records[i]) << i;
    // Taken as the load read the record, not from the block before the bytes came.
    EXPECT_EQ(entry->ItemRecordFingerprint(),
              ItemRecordFingerprint(reinterpret_cast<const BYTE*>(records[i].data()), static_cast<ULONG>(records[i].size())))
        << i;
  }
  EXPECT_EQ(directory->Entries().GetAt(151)->GetItemRecord(), nullptr);
  EXPECT_EQ(NameOf(directory->Entries().GetAt(150)), std::u16string(70000, u'L'));
  EXPECT_EQ(NameOf(directory->Entries().GetAt(299)), u"message " + std::u16string(300, u'x'));
}

// A record whose bytes are damaged is read as the bytes it is, and its readers refuse it.
TEST_F(DirectoryTest, DamagedRecordIsKeptAndRefusedByItsReaders) {
  std::string damaged = NamedRecord(u"damaged");
  damaged.resize(damaged.size() - 6);  // cut short: the declared length runs past the bytes
  ScopedRef<MAPIDirectory> directory;
  ASSERT_EQ(LoadFrom(DirectoryOf({NamedRecord(u"whole"), damaged, std::string("\x10", 1)}), directory.out()), S_OK);
  ASSERT_EQ(directory->Entries().GetCount(), 3);
  EXPECT_EQ(NameOf(directory->Entries().GetAt(0)), u"whole");
  for (int i = 1; i < 3; ++i) {
    const MAPIEntry* entry = directory->Entries().GetAt(i);
    ASSERT_NE(entry->GetItemRecord(), nullptr);
    EXPECT_EQ(GlobalSize(const_cast<BYTE*>(entry->GetItemRecord())), entry->GetRecord().itemRecordLength);
    EXPECT_EQ(NameOf(entry), u"?") << i;
    EXPECT_EQ(entry->CompareRecordText(directory->Entries().GetAt(0), kItemPropDisplayName), -1);
  }
}

TEST_F(DirectoryTest, RemovedRecordKeepsTheOthersOwnCopies) {
  const std::string removed = Record(0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 5, 0, 2);
  ScopedRef<MAPIDirectory> directory;
  ASSERT_EQ(LoadFrom(Count(3) + kRecord12 + removed + kRecord13 + "ABCD" + "xyz" + "12345" + "67" + "pq",
                     directory.out()),
            S_OK);
  const MAPIEntry* third = directory->Entries().GetAt(1);
  EXPECT_EQ(Bytes(third->GetPropertyImage(), third->GetRecord().propertyImageLength), "pq");
}

// One child of a directory built byte by byte as its stream lays it out.
struct Child {
  ULONG number;
  std::string record;
  std::string image;
  bool removed = false;
};

std::string StreamOf(const std::vector<Child>& children) {
  std::string heads = Count(static_cast<ULONG>(children.size()));
  std::string blobs;
  for (const Child& child : children) {
    const ULONG number = child.removed ? 0xFFFFFFFF : child.number;
    const ULONG type = child.removed ? 0xFFFFFFFF : kObjectTypeMessage;
    heads += Record(number, type, child.number * 3, 0x01D00000, static_cast<ULONG>(child.record.size()),
                    child.number % 2, static_cast<ULONG>(child.image.size()));
    blobs += child.record + child.image;
  }
  return heads + blobs;
}

std::vector<Child> LiveOnly(std::vector<Child> children) {
  std::erase_if(children, [](const Child& child) { return child.removed; });
  return children;
}

// Children whose records and images alternate, with removed ones and bare ones between, so
// that records follow each other in the stream in runs of every kind.
std::vector<Child> MixedChildren() {
  std::vector<Child> children;
  for (ULONG i = 0; i < 40; ++i) {
    Child child{200 + i, NamedRecord(u"mixed " + std::u16string(i * 37 % 900 + 1, u'm')), {}};
    if (i % 5 == 1) child.image = std::string(i + 1, 'I');
    if (i % 7 == 3) child.record.clear();
    if (i % 11 == 4) child.removed = true;
    children.push_back(std::move(child));
  }
  children[20].record = NamedRecord(std::u16string(40000, u'B'));  // over the end of a block of records
  return children;
}

// Records read in runs answer each its own bytes, as a record read alone would; a stream cut
// anywhere in its blobs fails and lists nothing.
TEST_F(DirectoryTest, RecordsReadInRunsAnswerTheirOwnBytesAndCutStreamsFail) {
  const std::vector<Child> children = MixedChildren();
  const std::string whole = StreamOf(children);
  ScopedRef<MAPIDirectory> directory;
  ASSERT_EQ(LoadFrom(whole, directory.out()), S_OK);
  const std::vector<Child> live = LiveOnly(children);
  ASSERT_EQ(directory->Entries().GetCount(), static_cast<int>(live.size()));
  for (size_t i = 0; i < live.size(); ++i) {
    SCOPED_TRACE(live[i].number);
    const MAPIEntry* entry = directory->Entries().GetAt(static_cast<int>(i));
    EXPECT_EQ(entry->GetNumber(), live[i].number);
    EXPECT_EQ(Bytes(entry->ItemRecordBytes(), entry->GetRecord().itemRecordLength), live[i].record);
    EXPECT_EQ(entry->ItemRecordFingerprint(), ItemRecordFingerprint(reinterpret_cast<const BYTE*>(live[i].record.data()),
                                                                     static_cast<ULONG>(live[i].record.size())));
    EXPECT_EQ(Bytes(entry->GetPropertyImage(), entry->GetRecord().propertyImageLength), live[i].image);
  }
  // Cut one byte into each child's blobs and one byte before their end.
  std::vector<size_t> cuts;
  size_t at = 4 + children.size() * 28;
  for (const Child& child : children) {
    const size_t length = child.record.size() + child.image.size();
    if (length) cuts.insert(cuts.end(), {at + 1, at + length - 1});
    at += length;
  }
  ASSERT_EQ(at, whole.size());
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    ScopedRef<MAPIDirectory> shortened;
    EXPECT_EQ(LoadFrom(whole.substr(0, cut), shortened.out()), E_UNEXPECTED);
    EXPECT_EQ(shortened->Entries().GetCount(), 0);
  }
}

// The entries read from a stream share blocks: any of them, held past its directory and its
// neighbours, keeps its own fields and record (the sanitizers watch the blocks' memory).
TEST_F(DirectoryTest, EntriesHeldPastTheirDirectoryKeepTheirFields) {
  std::vector<Child> children;
  for (ULONG i = 0; i < 1100; ++i) children.push_back({5000 + i, i % 3 ? NamedRecord(u"held") : std::string(), {}});
  ScopedRef<MAPIDirectory> directory;
  ASSERT_EQ(LoadFrom(StreamOf(children), directory.out()), S_OK);
  ASSERT_EQ(directory->Entries().GetCount(), 1100);
  const int heldSlots[] = {0, 511, 512, 1099};
  std::vector<MAPIEntry*> held;
  for (int slot : heldSlots) {
    held.push_back(directory->Entries().GetAt(slot));
    held.back()->AddRef();
  }
  ASSERT_EQ(directory->RemoveEntry("5511.msg"), S_OK);
  directory->Release();
  directory.p = nullptr;
  for (size_t i = 0; i < held.size(); ++i) {
    const Child& child = children[static_cast<size_t>(heldSlots[i])];
    EXPECT_EQ(held[i]->GetNumber(), child.number);
    EXPECT_EQ(held[i]->GetRecord().timeStamp.dwLowDateTime, child.number * 3);
    EXPECT_EQ(Bytes(held[i]->ItemRecordBytes(), held[i]->GetRecord().itemRecordLength), child.record);
    held[i]->Release();
  }
}

// A directory is written into its stream straight from its entries: the stream holds exactly
// the bytes of the format, whatever the entries' sizes and however they fall on the writer's
// pieces, and a longer earlier content leaves nothing behind.
TEST_F(DirectoryTest, SavedDirectoryHoldsExactlyTheFormatsBytes) {
  std::vector<Child> many;
  for (ULONG i = 0; i < 300; ++i) {
    many.push_back({1000 + i, NamedRecord(u"message " + std::u16string(i % 700 + 1, u'x')), {}});
  }
  std::vector<Child> overEnd;  // records across the writer's 64 KB pieces, one longer than a piece
  for (ULONG i = 0; i < 5; ++i) overEnd.push_back({10 + i, NamedRecord(std::u16string(15000 + i * 7, u'o')), "img"});
  overEnd.push_back({20, NamedRecord(std::u16string(70000, u'L')), {}});
  overEnd.push_back({21, NamedRecord(u"after the long one"), {}});
  struct SaveCase {
    const char* what;
    std::vector<Child> children;
    std::string stale;  // bytes of a longer earlier content after the directory
  };
  const SaveCase cases[] = {
      {"empty", {}, {}},
      {"one entry", {{12, "ABCD", "xyz"}}, {}},
      {"entries without records", {{12, {}, {}}, {13, {}, "pq"}, {14, {}, {}}}, {}},
      {"records over a piece's end", overEnd, {}},
      {"300 entries", many, {}},
      {"removed and bare entries", MixedChildren(), {}},
      {"a longer earlier content", {{12, "ABCD", "xyz"}, {13, {}, "pq"}}, std::string(100000, 's')},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedRef<MAPIDirectory> directory;
    ScopedRef<IStream> stream;
    ASSERT_EQ(LoadFrom(StreamOf(c.children) + c.stale, directory.out(), stream.out()), S_OK);
    directory->CountChange();
    ASSERT_EQ(directory->Save(0), S_OK);
    const std::string expected = StreamOf(LiveOnly(c.children));
    const std::string saved = StreamBytes(stream.p);
    ASSERT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
  }
}

TEST_F(DirectoryTest, NewStreamHoldsFourZeroBytes) {
  IStream* stream = StreamWith(storage_, u"9.fld", "");
  ScopedRef<MAPIDirectory> directory;
  directory.p = new MAPIDirectory("9-0.fld", kObjectTypeFolder);
  EXPECT_EQ(directory->GetParentNumber(), 9u);
  ASSERT_EQ(directory->InitNewStream(stream, storage_, nullptr), S_OK);
  EXPECT_EQ(StreamBytes(stream), std::string(4, '\0'));
  stream->Release();
}

TEST_F(DirectoryTest, ReadOnlyDirectoriesKeepNoStreamAndNeverWrite) {
  IStream* stream = StreamWith(storage_, u"5.fld", kGolden);
  ScopedRef<MAPIDirectory> directory;
  directory.p = new MAPIDirectory(5u, kObjectTypeMessage);
  ASSERT_EQ(directory->Load(kDirectoryLoadReadOnly, stream, storage_, nullptr), S_OK);
  ASSERT_EQ(directory->RemoveEntry("12.msg"), S_OK);
  EXPECT_EQ(directory->Save(0), 1);
  EXPECT_EQ(StreamBytes(stream), kGolden);
  stream->Release();
}

TEST_F(DirectoryTest, ClonesReadTheStreamOrCopyTheEntries) {
  ScopedRef<MAPIDirectory> directory;
  ASSERT_EQ(LoadFrom(kGolden, directory.out()), S_OK);
  ASSERT_EQ(directory->AddEntry("14.msg", nullptr), S_OK);  // not saved
  ScopedRef<MAPIDirectory> fromStream;
  ASSERT_EQ(directory->Clone(fromStream.out()), S_OK);
  EXPECT_EQ(Numbers(fromStream.p), (std::vector<ULONG>{12, 13}));

  // Without a stream the clone copies the listed entries with their copies.
  ScopedRef<MAPIDirectory> memoryOnly;
  memoryOnly.p = new MAPIDirectory(5u, kObjectTypeMessage);
  ScopedRef<MAPIEntry> entry;
  ASSERT_EQ(memoryOnly->AddEntry("20.msg", entry.out()), S_OK);
  ASSERT_EQ(entry->SetPropertyImage(reinterpret_cast<const BYTE*>("img"), 3), S_OK);
  ScopedRef<MAPIDirectory> copied;
  ASSERT_EQ(memoryOnly->Clone(copied.out()), S_OK);
  ASSERT_EQ(Numbers(copied.p), (std::vector<ULONG>{20}));
  const MAPIEntry* twin = copied->Entries().GetAt(0);
  EXPECT_NE(twin, entry.p);
  EXPECT_EQ(twin->GetDirectory(), copied.p);
  EXPECT_EQ(Bytes(twin->GetPropertyImage(), twin->GetRecord().propertyImageLength), "img");
}

TEST_F(DirectoryTest, ListOperationsKeepTheListCompact) {
  ScopedRef<MAPIDirectory> directory;
  directory.p = new MAPIDirectory(5u, kObjectTypeMessage);
  for (const char* name : {"1.msg", "2.msg", "3.msg", "4.msg"}) ASSERT_EQ(directory->AddEntry(name, nullptr), S_OK);
  EXPECT_EQ(directory->ContainsId("3.msg"), 1);
  EXPECT_EQ(directory->ContainsId("9.msg"), 0);
  EXPECT_EQ(directory->RemoveEntry("2.fld"), 1);  // same number, other type
  ASSERT_EQ(directory->RemoveEntryAt(0), S_OK);
  EXPECT_EQ(directory->RemoveEntryAt(40), E_INVALIDARG);
  EXPECT_EQ(Numbers(directory.p), (std::vector<ULONG>{2, 3, 4}));
  MAPIEntry* three = directory->Entries().GetAt(1);
  ASSERT_EQ(directory->RemoveEntryObject(three, 1), S_OK);
  EXPECT_EQ(directory->RemoveEntryObject(three, 1), E_INVALIDARG);
  EXPECT_EQ(Numbers(directory.p), (std::vector<ULONG>{2, 4}));

  BYTE id[kEntryIdBytes] = {};
  std::memcpy(id + kEntryIdPathOffset, "4-5-0.msg", 9);
  ScopedRef<MAPIEntry> found;
  ASSERT_EQ(directory->FindEntry(id, found.out()), S_OK);
  EXPECT_EQ(found->GetNumber(), 4u);
  std::memcpy(id + kEntryIdPathOffset, "9-5-0.msg", 9);
  ScopedRef<MAPIEntry> missing;
  EXPECT_EQ(directory->FindEntry(id, missing.out()), MAPI_E_NOT_FOUND);
}

TEST_F(DirectoryTest, SortsByDisplayName) {
  ScopedRef<MAPIDirectory> directory;
  directory.p = new MAPIDirectory(5u, kObjectTypeMessage);
  EXPECT_EQ(directory->SortEntries(), 1);
  const char16_t* names[] = {u"pear", u"Apple", nullptr, u"apple", u"\u00E9clair"};
  ULONG number = 1;
  for (const char16_t* name : names) {
    ScopedRef<MAPIEntry> entry;
    const std::string objectName = std::to_string(number++) + ".msg";
    ASSERT_EQ(directory->AddEntry(objectName.c_str(), entry.out()), S_OK);
    if (!name) continue;
    BYTE* block = nullptr;
    ASSERT_EQ(ItemPropRecord::SetStringById(kItemPropDisplayName, name, &block), S_OK);
    ULONG size = 0;
    std::memcpy(&size, block, sizeof(size));
    ASSERT_EQ(entry->SetItemRecord(block, size), S_OK);
    GlobalFree(block);
  }
  const int changes = directory->GetChangeCount();
  ASSERT_EQ(directory->SortEntries(), S_OK);
  EXPECT_EQ(Numbers(directory.p), (std::vector<ULONG>{3, 2, 4, 1, 5}));
  EXPECT_EQ(directory->GetChangeCount(), changes);
}

TEST_F(DirectoryTest, SwitchingToAMemoryCopyLeavesTheStoreStreamAlone) {
  ScopedRef<MAPIDirectory> directory;
  ScopedRef<IStream> stream;
  ASSERT_EQ(LoadFrom(kGolden, directory.out(), stream.out()), S_OK);
  ASSERT_EQ(directory->RemoveEntry("13.msg"), S_OK);
  ASSERT_EQ(directory->Save(1), S_OK);
  EXPECT_TRUE(directory->IsReadOnly());
  const std::string saved = StreamBytes(stream.p);
  ASSERT_EQ(directory->RemoveEntry("12.msg"), S_OK);
  EXPECT_EQ(directory->Save(0), S_OK);  // into the memory copy
  EXPECT_EQ(StreamBytes(stream.p), saved);
  EXPECT_EQ(saved, Count(1) + kRecord12 + "ABCD" + "xyz");
}

TEST_F(DirectoryTest, MirroredDirectoryCopiesItsStreamToItsFile) {
  vntest::ScratchFolder folder;
  const std::u16string mirror = folder(u"dir_1_3.xstrm");
  IStream* stream = StreamWith(storage_, u"1.fld", "");
  ScopedRef<MAPIDirectory2> directory;
  directory.p = new MAPIDirectory2(1, kObjectTypeFolder, mirror.c_str());
  ASSERT_EQ(directory->InitNewStream(stream, storage_, nullptr), S_OK);
  ASSERT_EQ(directory->AddEntry("7.fld", nullptr), S_OK);
  ASSERT_EQ(directory->Save(0), S_OK);
  std::string file;
  {
    FILE* host = std::fopen(folder.hostPath("dir_1_3.xstrm").c_str(), "rb");
    ASSERT_NE(host, nullptr);
    char chunk[256];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, host)) > 0) file.append(chunk, got);
    std::fclose(host);
  }
  EXPECT_EQ(file, StreamBytes(stream));
  EXPECT_EQ(file.size(), 4u + 28);
  stream->Release();
}

}  // namespace
