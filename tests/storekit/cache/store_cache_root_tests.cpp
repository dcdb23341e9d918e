// The store's cache root and its root storages: the OpenObject flag protocol in both modes,
// one root shared by two logons, the folders numbered 1 to 4 read back from their ".xstg"
// files after a restart, saves within the store's batch kept by later opens, a damaged object
// file reported for that object alone, the memory budget, private copies of the root file and
// of objects.
#include "storekit/cache/store_cache_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storekit/cache/cache_root_storages.h"
#include "storekit/cache/cached_object_variants.h"
#include "storekit/cache/mirror_file_writes.h"
#include "storekit/directories/directory_store_accessors.h"
#include "storekit/directories/object_directory.h"
#include "tests/storekit/cache_root_fixture.h"

namespace {

using vntest::CacheRootTest;
using vntest::Held;
using vntest::LongValue;
using vntest::RecordOf;
using vntest::TagArray;
using vntest::kNumberTag;

// Collects the numbers of the entries of one child type in the parent's directory. A directory
// that cannot be opened gives an empty list, so a caller cannot tell it from a directory without
// entries.
std::vector<ULONG> Listed(StoreCacheRoot* root, const char* parentPath, ULONG childType) {
  const vncache::EntryId id = vncache::EntryIdOf(parentPath);
  Held<MAPIDirectory> directory;
  std::vector<ULONG> numbers;
  if (FAILED(root->OpenDirectoryFor(id.data(), childType, 0, directory.out()))) return numbers;
  for (int i = 0; i < directory->Entries().GetCount(); ++i) numbers.push_back(directory->Entries().GetAt(i)->GetNumber());
  return numbers;
}

bool Contains(const std::vector<ULONG>& numbers, ULONG number) {
  for (ULONG n : numbers) {
    if (n == number) return true;
  }
  return false;
}

// The parameter goes straight to Logon: false keeps the root in a file, true keeps it in memory.
// Both runs must give the same results for the same rows.
class OpenObjectFlags : public CacheRootTest, public ::testing::WithParamInterface<bool> {};

// Each row runs on the cache the rows before it left.
TEST_P(OpenObjectFlags, FollowTheProtocol) {
  Logon(GetParam());
  struct Row {
    const char* what;
    const char* path;  // none: the store's own object
    ULONG flags;
    HRESULT result;
    // Open takes its flags by pointer and reports through the same word, so outSet and outClear
    // are checked against that word after the call, not against the flags passed in.
    ULONG outSet;    // bits the call must add
    ULONG outClear;  // bits it must not add
    bool readOnly;
    bool keepsValue;  // the value a previous row saved is still there
    bool listed;      // the object is listed in its parent folder's directory afterwards
  };
  // The order of the rows matters. For 5-0.fld the first row makes it, the next two find what was
  // saved, and the later 0x111 row replaces it and loses the value. 0x80000000 comes back in just
  // those rows that make an object. With 0x1000 passed in, 6-0.fld is made but stays out of the
  // parent's directory.
  const Row rows[] = {
      {"store object made", nullptr, 0x112, S_OK, 0x80001000, 0, false, false, false},
      {"store object reopened", nullptr, 0x112, S_OK, 0, 0x80000000, false, true, false},
      {"folder made and listed", "5-0.fld", 0x112, S_OK, 0x80000000, 0x1000, false, false, true},
      {"folder reopened for reading", "5-0.fld", 2, S_OK, 0, 0x80000000, false, true, true},
      {"folder opened read-only", "5-0.fld", 0xA2, S_OK, 0, 0x80000000, true, true, true},
      {"caller lists the entry", "6-0.fld", 0x1112, S_OK, 0x80000000, 0, false, false, false},
      {"no creation asked", "7-0.fld", 0x22, STG_E_FILENOTFOUND, 0, 0x80000000, false, false, false},
      {"creation without open replaces", "5-0.fld", 0x111, S_OK, 0x80000000, 0, false, false, true},
      {"in-memory object missing", "12-5-0.msg", 0x8, STG_E_FILENOTFOUND, 0, 0x80000000, false, false, false},
      {"in-memory object made", "12-5-0.msg", 0x119, S_OK, 0x80000000, 0, false, false, false},
      {"in-memory object found", "12-5-0.msg", 0x8, S_OK, 0, 0x80000000, false, true, false},
  };
  // Holds the last number written by any row, not one per object. A row with keepsValue must
  // therefore come after the last save to its own object, with no save to another object between.
  // The first row saves 1 and the second must read 1 back; the read-only row saves nothing, so the
  // number stands.
  LONG saved = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Works on a copy, because the call writes its answer into the flags while the row's own flags
    // are still needed for the in-memory check below.
    ULONG flags = row.flags;
    Held<MAPIObject> object;
    ASSERT_EQ(Open(row.path, &flags, object.out()), row.result);
    EXPECT_EQ(flags & row.outSet, row.outSet);
    EXPECT_EQ(flags & row.outClear, 0u);
    if (FAILED(row.result)) {
      EXPECT_EQ(object.p, nullptr);
      continue;
    }
    ASSERT_NE(object.p, nullptr);
    EXPECT_EQ(object->IsReadOnly(), row.readOnly);
    EXPECT_EQ(object->IsInMemory(), (row.flags & 0x8) != 0);
    TagArray tags({kNumberTag});
    vntest::PropValues values;
    // The result is not checked, since a new object lacks the property and GetProps then returns a
    // warning. It still fills one value, whose tag marks an error.
    object->GetProps(tags.get(), 0, &values.count, &values.p);
    ASSERT_EQ(values.count, 1u);
    // The tag is compared as well as the number, so that an error entry for a missing property
    // never passes for a kept value.
    EXPECT_EQ(values[0].ulPropTag == kNumberTag && values[0].Value.l == saved, row.keepsValue);
    // The store's own object has no path and no parent folder, so there is no directory to look
    // in.
    if (row.path) {
      EXPECT_EQ(Contains(Listed(Root(), "0.fld", kObjectTypeFolder), LeadingObjectNumber(row.path)), row.listed);
    }
    if (!row.readOnly) {
      SPropValue next = LongValue(kNumberTag, ++saved);
      ASSERT_EQ(object->SetProps(1, &next, nullptr), S_OK);
      ASSERT_EQ(object->SaveChanges(0), S_OK);
    } else {
      // Must not count up saved: the write is refused, and the number of the last successful save
      // has to stay valid for the rows that follow.
      SPropValue refused = LongValue(kNumberTag, -1);
      EXPECT_EQ(object->SetProps(1, &refused, nullptr), MAPI_E_NO_ACCESS);
      EXPECT_EQ(object->SaveChanges(0), E_ACCESSDENIED);
    }
  }
  // The in-memory object outlived the pointers that each row released, which is how the last row
  // found it again. It stays with the root until it is forgotten by name; a second call then has
  // nothing to drop.
  EXPECT_EQ(Root()->ForgetMessageObject("12-5-0.msg"), S_OK);
  EXPECT_EQ(Root()->ForgetMessageObject("12-5-0.msg"), MAPI_E_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(BothModes, OpenObjectFlags, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "File"; });

TEST_F(CacheRootTest, TheModeDecidesWhatReachesTheLocalFolder) {
  Logon(false);
  Save("1-0.fld", {LongValue(kNumberTag, 1)});
  EXPECT_TRUE(std::filesystem::exists(StoreFolder() + "/objstg.dat"));
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/dir_1_3.xstg"));
  // The mask takes in the low eight state bits, so this also proves that none of the others is set
  // on a root file that was just created.
  EXPECT_EQ(Root()->GetState(0xFF), kCacheStateOpen | kCacheStateMadeHere);
  Logoff();
  Logon(false);
  // The second logon finds the file left by the first, so the made-here bit must be clear this
  // time.
  EXPECT_EQ(Root()->GetState(kCacheStateMadeHere | kCacheStateNoFile), 0u);
  Logoff();
  // Without this removal the check below that memory mode leaves no objstg.dat would fail on the
  // file from the first half.
  std::filesystem::remove(StoreFolder() + "/objstg.dat");

  Logon(true);
  Save("1-0.fld", {LongValue(kNumberTag, 1)});
  Save("5-0.fld", {LongValue(kNumberTag, 5)});
  EXPECT_TRUE(std::filesystem::exists(StoreFolder() + "/dir_1_3.xstg"));
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/dir_5_3.xstg"));
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/objstg.dat"));
  ULONG flags = 2;
  Held<MAPIObject> first;
  ASSERT_EQ(Open("1-0.fld", &flags, first.out()), S_OK);
  // In memory mode a mirrored folder is served by its own object class, told apart here by its
  // dynamic type.
  EXPECT_NE(dynamic_cast<MAPIObject3*>(first.p), nullptr);
}

// A new process starts with an empty memory root; the folders numbered 1 to 4 come back from
// their files, the others are gone with the memory.
TEST_F(CacheRootTest, MirroredFoldersComeBackAfterALogoffAndTheirFilesStayWhole) {
  Logon(true);
  // Each folder gets its own number as its value, so a file read back into the wrong folder would
  // show up as a wrong number.
  for (const char* path : vncache::kMirroredFolders) Save(path, {LongValue(kNumberTag, LeadingObjectNumber(path))});
  Save("5-0.fld", {LongValue(kNumberTag, 5)});
  Logoff();
  Logon(true);
  for (const char* path : vncache::kMirroredFolders) {
    SPropValue expected = LongValue(kNumberTag, LeadingObjectNumber(path));
    EXPECT_EQ(Read(path, {kNumberTag}), std::vector<std::string>{RecordOf(expected)}) << path;
  }
  // The list holds one error record in place of the value. A failed open looks different: the
  // damaged-file test gets an empty list from the same helper.
  EXPECT_EQ(Read("5-0.fld", {kNumberTag}), std::vector<std::string>{"<error>"});
  // A change saved after the restart is added to what the file held.
  Save("1-0.fld", {LongValue(kNumberTag + 0x10000, 99)});
  Logoff();
  Logon(true);
  EXPECT_EQ(Read("1-0.fld", {kNumberTag, kNumberTag + 0x10000}),
            (std::vector<std::string>{RecordOf(LongValue(kNumberTag, 1)), RecordOf(LongValue(kNumberTag + 0x10000, 99))}));
  // A finished save leaves nothing behind under the ".new" name.
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/dir_1_3.xstg.new"));
}

// Within the store's batch a mirrored folder's file keeps its older content while memory
// holds the saves; a later writable open must not copy that older file back over them.
TEST_F(CacheRootTest, SavesWithinABatchSurviveAnotherWritableOpenOfTheSameFolder) {
  constexpr ULONG kReadOnlyOpen = kOpenObjectReadOnlyGate | kOpenObjectReadOnly | kOpenObjectNoCreate;
  // The older value 1 differs from the 10 saved within the batch, so a reload from the file would
  // be seen at once: the folder would read 1 again.
  const SPropValue before = LongValue(kNumberTag, 1), first = LongValue(kNumberTag, 10),
                   second = LongValue(kNumberTag + 0x10000, 20);
  for (bool fileBefore : {true, false}) {
    SCOPED_TRACE(fileBefore ? "file there before the batch" : "no file before the batch");
    // The second pass needs a folder without any file, and the first pass left one behind. The
    // root is logged off at this point in both passes.
    std::filesystem::remove_all(StoreFolder());
    Logon(true);
    if (fileBefore) Save("1-0.fld", {before});
    {
      // Lives until the end of the inner block, so the batch is over before the Logoff and the
      // next logon can look for both saves in the file.
      MirrorWriteBatch batch(store_.get());
      Save("1-0.fld", {first});
      EXPECT_EQ(Read("1-0.fld", {kNumberTag}), std::vector<std::string>{RecordOf(first)});
      // This writable open is the critical one. With a file from before the batch, disk holds 1
      // and memory holds 10; copying the file in again would lose the 10.
      Save("1-0.fld", {second});
      EXPECT_EQ(Read("1-0.fld", {kNumberTag, kNumberTag + 0x10000}),
                (std::vector<std::string>{RecordOf(first), RecordOf(second)}));
      // A read-only open reads memory too, not the file the batch has not written yet.
      ULONG flags = kReadOnlyOpen;
      Held<MAPIObject> reader;
      ASSERT_EQ(Open("1-0.fld", &flags, reader.out()), S_OK);
      EXPECT_TRUE(reader->IsReadOnly());
      TagArray tags({kNumberTag});
      vntest::PropValues values;
      ASSERT_EQ(reader->GetProps(tags.get(), 0, &values.count, &values.p), S_OK);
      ASSERT_EQ(values.count, 1u);
      EXPECT_EQ(RecordOf(values[0]), RecordOf(first));
    }
    // A new process finds both in the file.
    Logoff();
    Logon(true);
    EXPECT_EQ(Read("1-0.fld", {kNumberTag, kNumberTag + 0x10000}),
              (std::vector<std::string>{RecordOf(first), RecordOf(second)}));
    Logoff();
  }
}

TEST_F(CacheRootTest, ADamagedObjectFileIsReportedForThatObjectAndTheRestOpens) {
  Logon(true);
  for (const char* path : vncache::kMirroredFolders) Save(path, {LongValue(kNumberTag, LeadingObjectNumber(path))});
  Logoff();
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the next logon reads the folder.
  std::ofstream(StoreFolder() + "/dir_2_3.xstg", std::ios::trunc) << "not a compound file at all";

  Logon(true);
  HRESULT opened = S_OK;
  // The empty list and the error code go together: the open itself fails, and no property is read.
  EXPECT_TRUE(Read("2-0.fld", {kNumberTag}, &opened).empty());
  EXPECT_EQ(opened, STG_E_DOCFILECORRUPT);
  // The three undamaged folders must still return their own numbers, although folder 2 failed to
  // open just before.
  for (const char* path : {"1-0.fld", "3-0.fld", "4-0.fld"}) {
    EXPECT_EQ(Read(path, {kNumberTag}), std::vector<std::string>{RecordOf(LongValue(kNumberTag, LeadingObjectNumber(path)))})
        << path;
  }
  ULONG flags = 0x112;
  Held<MAPIObject> store;
  EXPECT_EQ(Open(nullptr, &flags, store.out()), S_OK);
  // The damaged file is not saved over until the object is made anew on purpose.
  flags = 0x111;
  Held<MAPIObject> remade;
  ASSERT_EQ(Open("2-0.fld", &flags, remade.out()), S_OK);
  SPropValue value = LongValue(kNumberTag, 22);
  ASSERT_EQ(remade->SetProps(1, &value, nullptr), S_OK);
  ASSERT_EQ(remade->SaveChanges(0), S_OK);
  remade.Reset();
  Logoff();
  Logon(true);
  EXPECT_EQ(Read("2-0.fld", {kNumberTag}), std::vector<std::string>{RecordOf(value)});
}

TEST_F(CacheRootTest, ARootFileThatIsNoCompoundFileIsMadeAgain) {
  std::filesystem::create_directories(StoreFolder());
  // Covers a file of no length and one whose bytes are no compound file. In the second round the
  // truncating write also replaces the good file left by the first.
  for (const char* bytes : {"", "garbage left by a creation cut short"}) {
    std::ofstream(StoreFolder() + "/objstg.dat", std::ios::trunc) << bytes;
    Logon(false);
    // Open together with made-here means that the root was created afresh and not merely opened.
    EXPECT_EQ(Root()->GetState(kCacheStateOpen | kCacheStateMadeHere), kCacheStateOpen | kCacheStateMadeHere);
    Save("5-0.fld", {LongValue(kNumberTag, 5)});
    Logoff();
    // A second logon proves that the remade file is a usable root on disk and not only in the
    // running session.
    Logon(false);
    EXPECT_EQ(Read("5-0.fld", {kNumberTag}), std::vector<std::string>{RecordOf(LongValue(kNumberTag, 5))});
    Logoff();
  }
}

TEST_F(CacheRootTest, TwoLogonsOfOneStoreShareOneRoot) {
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    Logon(memory);
    // This store is built by hand beside the one from Logon, with the same server id and key, so
    // the test has to log it off and release its root itself.
    vntest::CacheRootStore second(vncache::kServerId, vncache::kStoreKey);
    ASSERT_EQ(second.GetCacheRoot()->Open(0, &second), S_OK);
    Held<IStorage> mine;
    Held<IStorage> theirs;
    ASSERT_EQ(Root()->GetRootStorage(mine.out()), S_OK);
    ASSERT_EQ(second.GetCacheRoot()->GetRootStorage(theirs.out()), S_OK);
    // Equal pointers show one shared storage, not two storages opened on the same data. For that
    // reason the second logon does not count as the maker of the root.
    EXPECT_EQ(mine.p, theirs.p);
    EXPECT_EQ(second.GetCacheRoot()->GetState(kCacheStateMadeHere), 0u);
    Save("5-0.fld", {LongValue(kNumberTag, 5)});
    ULONG flags = 2;
    Held<MAPIObject> seen;
    // The folder was saved through the first logon only. Finding it here without the created bit
    // shows that the second one sees the same content.
    ASSERT_EQ(second.GetCacheRoot()->OpenObject(vncache::EntryIdOf("5-0.fld").data(), &flags, nullptr, seen.out()), S_OK);
    EXPECT_EQ(flags & kOpenObjectCreated, 0u);
    seen.Reset();
    mine.Reset();
    theirs.Reset();
    second.Logoff();
    second.GetCacheRoot()->Release();
    Logoff();
  }
}

// The budget only warns: every creation over it sends notice 1231 and still makes the object.
TEST_F(CacheRootTest, TheMemoryBudgetWarnsAndNeverRefuses) {
  Logon(true);
  struct Case {
    LONGLONG budget;
    DWORD options;
    bool warns;
  };
  const Case cases[] = {{LONGLONG{1} << 40, 0, false}, {1, 0, true}, {1, kOptions3SkipMemoryBudget, false}};
  // Only a creation is measured against the budget, so each case makes a folder of its own: 21, 22
  // and 23.
  ULONG number = 20;
  for (const Case& c : cases) {
    // The budget has to be set for every case, because a warning replaces it with the value from
    // the settings. The skip bit is cleared first so that no case inherits it from the one before.
    UpdateOptions([&c](VNOptionSet& options) {
      options.MaxRamDisk = c.budget;
      options.OptionWord3 = (options.OptionWord3 & ~kOptions3SkipMemoryBudget) | c.options;
    });
    // The store's notice count keeps running over all cases, so only the difference tells what
    // this creation sent.
    const int before = store_->notices();
    const std::string path = std::to_string(++number) + "-0.fld";
    ULONG flags = 0x112;
    Held<MAPIObject> made;
    ASSERT_EQ(Open(path.c_str(), &flags, made.out()), S_OK);
    EXPECT_NE(flags & kOpenObjectCreated, 0u);
    EXPECT_EQ(store_->notices() - before, c.warns ? 1 : 0) << c.budget;
    if (c.warns) {
      EXPECT_EQ(store_->lastNotice(), IDS_MEMORY_CACHE_FULL);
      EXPECT_GE(store_->lastNoticeNumber(), 0);
      EXPECT_LE(store_->lastNoticeNumber(), 100);
      // The budget is read again from the settings: a quarter of the memory by default.
      EXPECT_GT(CurrentOptions()->MaxRamDisk, 1);
    }
  }
}

TEST_F(CacheRootTest, PrivateObjectCopiesReachTheRootOnlyWhenSaved) {
  UpdateOptions([](VNOptionSet& options) { options.OptionWord3 |= kOptions3PrivateObjectCopies; });
  Logon(false);
  ULONG flags = 0x112;
  Held<MAPIObject> object;
  ASSERT_EQ(Open("5-0.fld", &flags, object.out()), S_OK);
  ASSERT_NE(dynamic_cast<MAPIObject1*>(object.p), nullptr);
  SPropValue value = LongValue(kNumberTag, 5);
  ASSERT_EQ(object->SetProps(1, &value, nullptr), S_OK);
  // A separate open sees no value yet, because SetProps changed only the private copy held by the
  // first object.
  EXPECT_EQ(Read("5-0.fld", {kNumberTag}), std::vector<std::string>{"<error>"});
  // The flag saves the changes and turns the open object read-only, so the second save below is
  // refused although the first succeeded.
  ASSERT_EQ(object->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  EXPECT_TRUE(object->IsReadOnly());
  EXPECT_EQ(object->SaveChanges(0), E_ACCESSDENIED);
  object.Reset();
  Logoff();
  Logon(false);
  EXPECT_EQ(Read("5-0.fld", {kNumberTag}), std::vector<std::string>{RecordOf(value)});
}

TEST_F(CacheRootTest, APrivateCopyOfTheRootFileGoesWithItsClose) {
  Logon(false);
  Save("5-0.fld", {LongValue(kNumberTag, 5)});
  Logoff();
  vntest::CacheRootStore store(vncache::kServerId, vncache::kStoreKey);
  std::filesystem::create_directories(StoreFolder());
  // Occupies the first name for a private copy, so the copy has to move on to propobj2.tmd.
  std::ofstream(StoreFolder() + "/propobj1.tmd") << "taken";
  {
    MAPIObjectStoreRootStorageFile root;
    // Has to come before Init, which makes the copy and settles the path checked below.
    root.SetPrivateCopyMode();
    ASSERT_EQ(root.Init(&store, 0), S_OK);
    EXPECT_NE(root.RootPath().find(u"propobj2.tmd"), std::u16string::npos);
    Held<IStorage> folder;
    ASSERT_EQ(root.OpenObjectStorage("5-0.fld", 0, 1, 0, nullptr, folder.out()), S_OK);
    // A property is stored as an element named after its tag in hexadecimal. Finding the 5 saved
    // through the ordinary root proves that the copy carries the content of objstg.dat.
    EXPECT_EQ(vntest::ElementBytes(folder.p, u"0x68100003"), RecordOf(LongValue(kNumberTag, 5)));
    folder.Reset();
    EXPECT_EQ(root.Close(), S_OK);
    // Close removes the copy it worked on; the original root file and the foreign propobj1.tmd are
    // left to the checks that follow.
    EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/propobj2.tmd"));
  }
  EXPECT_TRUE(std::filesystem::exists(StoreFolder() + "/objstg.dat"));
  // The store's clean-up removes leftover copies.
  store.GetCacheRoot()->Open(0, &store);
  store.GetCacheRoot()->PurgeTempCopies();
  EXPECT_FALSE(std::filesystem::exists(StoreFolder() + "/propobj1.tmd"));
  store.Logoff();
  store.GetCacheRoot()->Release();
}

// The write-back views find their object again by its key; nothing is created that way.
TEST_F(CacheRootTest, ObjectsAreFoundAgainByTheirKey) {
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    Logon(memory);
    Save("5-0.fld", {LongValue(kNumberTag, 5)});
    // The object type sits in the upper 32 bits of the key and the object's own number in the
    // lower 32, so folder 5 is the folder type shifted up, plus 5.
    const ULONGLONG folderKey = (ULONGLONG{kObjectTypeFolder} << 32) | 5;
    Held<MAPIObject> folder;
    ASSERT_EQ(Root()->OpenObjectByKey(folderKey, 0, folder.out()), S_OK);
    EXPECT_EQ(folder->ObjectKey(), folderKey);
    TagArray tags({kNumberTag});
    vntest::PropValues values;
    ASSERT_EQ(folder->GetProps(tags.get(), 0, &values.count, &values.p), S_OK);
    EXPECT_EQ(values[0].Value.l, 5);
    folder.Reset();
    ASSERT_EQ(Root()->OpenObjectByKey((ULONGLONG{kObjectTypeFolder} << 32) | 6, 0, folder.out()), STG_E_FILENOTFOUND);
    // An ordinary open with these flags may create. That it reports a creation proves that the
    // failed lookup by key left no folder 6 behind.
    ULONG flags = 2;
    ASSERT_EQ(Open("6-0.fld", &flags, folder.out()), S_OK);
    EXPECT_NE(flags & kOpenObjectCreated, 0u);

    flags = 0x119;
    Held<MAPIObject> draft;
    ASSERT_EQ(Open("12-5-0.msg", &flags, draft.out()), S_OK);
    Held<MAPIObject> again;
    // For 12-5-0.msg only the leading 12 goes into the key. The in-memory flag is passed so that
    // the lookup finds the draft, which was never saved to a storage.
    ASSERT_EQ(Root()->OpenObjectByKey((ULONGLONG{kObjectTypeMessage} << 32) | 12, kOpenObjectInMemory, again.out()),
              S_OK);
    // The same pointer comes back, so both holders work on one object and see each other's unsaved
    // changes.
    EXPECT_EQ(again.p, draft.p);
    again.Reset();
    draft.Reset();
    folder.Reset();
    EXPECT_EQ(Root()->ForgetMessageObject("12-5-0.msg"), S_OK);
    Logoff();
  }
}

TEST(SpecialObjectIds, AreTheNumbersOneToFour) {
  struct Case {
    const char* text;
    int special;
  };
  // The number at the start of the text decides: 4.fld and 1-0.fld lie within 1 to 4, while 5 and
  // 0 fall just outside. Text without a leading number, even an empty one, counts as not special.
  for (const Case& c : {Case{"4.fld", 1}, Case{"1-0.fld", 1}, Case{"5.fld", 0}, Case{"0.fld", 0}, Case{"fld", 0},
                        Case{"", 0}}) {
    EXPECT_EQ(IsSpecialObjectId(c.text), c.special) << c.text;
  }
}

}  // namespace
