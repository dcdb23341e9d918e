// Directory stores and their accessors: the per-type files in a store's local cache folder,
// the memory stores of memory mode with their mirror files, the registry of open
// directories, and two stores in one process.
#include "storekit/directories/directory_stores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storekit/directories/directory_store_accessors.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/support/support_machine_fixture.h"
#include "storekit/directories/shared_directories.h"

namespace {

using vntest::Count;
using vntest::Held;
using vntest::Numbers;
using vntest::ElementBytes;
using vntest::Record;
using vntest::TestCacheStore;

// Drives the directory stores and their accessors from outside: a test adds, removes or saves
// through one of them, then reads back the raw stream bytes, the files on the host or a freshly
// opened directory. Directories held by a test are registered and can be edited by later store
// calls, so several tests release them first to reach the stream itself. The two stores carry
// different numbers and keys, which keeps their cache folders apart.
class DirectoryStoreTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    StageLocations();
    ChooseStorageOptions(GetVersion());
  }

  // The store's local cache folder on the host.
  std::string StoreFolder(TestCacheStore& store) {
    // Each UTF-16 unit is narrowed to one char, which is exact only for ASCII keys: u"{a1}" gives
    // Work/MAPI/{a1}.
    const std::u16string key = store.GetStoreKeyText();
    return HostPath("Work/MAPI/" + std::string(key.begin(), key.end()));
  }

  TestCacheStore storeA_{11, u"{a1}"};
  TestCacheStore storeB_{22, u"{b2}"};
};

TEST_F(DirectoryStoreTest, FileStoreCreatesItsFileOnceAndEmptyDirectoriesOnDemand) {
  {
    MAPIDirectoryStore store(kObjectTypeMessage);
    ASSERT_EQ(store.Open(0, &storeA_), S_OK);
    // A second Open on an open store is refused, and the first one must stay usable: the calls
    // below still go through it.
    EXPECT_EQ(store.Open(0, &storeA_), E_UNEXPECTED);
    EXPECT_TRUE(std::filesystem::exists(StoreFolder(storeA_) + "/msgdir.dat"));
    Held<MAPIDirectory> none;
    // With the registered-only flag the store answers from the open directories alone. It must not
    // create 5.fld as a side effect, which the next line checks in the storage.
    EXPECT_EQ(store.OpenDirectory("5.fld", kOpenDirectoryRegisteredOnly, none.out()), MAPI_E_NOT_FOUND);
    EXPECT_EQ(ElementBytes(store.GetStorage(), u"5.fld"), "<missing>");
    Held<MAPIDirectory> made;
    // Without flags a writable store makes the missing directory, so the caller gets an empty list
    // instead of an error.
    ASSERT_EQ(store.OpenDirectory("5.fld", 0, made.out()), S_OK);
    EXPECT_EQ(made->Entries().GetCount(), 0);
    EXPECT_EQ(store.OpenDirectory("", 0, none.out()), E_INVALIDARG);
    made.Reset();
    // An empty directory's stream is just its entry count, four zero bytes.
    EXPECT_EQ(ElementBytes(store.GetStorage(), u"5.fld"), Count(0));
    // Close answers 1 here, where an empty directory was made but no entry added; the next test
    // expects S_OK after an addition.
    EXPECT_EQ(store.Close(), 1);
  }
  MAPIDirectoryStore readOnly(kObjectTypeMessage);
  // The first argument 1 opens the store read-only. The file it needs was left by the writable
  // store, which the scope above has already closed.
  ASSERT_EQ(readOnly.Open(1, &storeA_), S_OK);
  Held<MAPIDirectory> missing;
  // A read-only store cannot create on demand, so the same flags that made 5.fld above now report
  // a missing directory.
  EXPECT_EQ(readOnly.OpenDirectory("6.fld", 0, missing.out()), STG_E_FILENOTFOUND);
  EXPECT_EQ(readOnly.AddEntry("9-6-0.msg"), E_ACCESSDENIED);
  EXPECT_EQ(readOnly.RemoveEntry("9-6-0.msg", 0), E_ACCESSDENIED);
  EXPECT_EQ(DirectoryFileName(kObjectTypeAssociatedMessage), std::string("amsdir.dat"));
  EXPECT_EQ(DirectoryFileName(kObjectTypeAttachment), std::string("attdir.dat"));
  EXPECT_EQ(DirectoryFileName(kObjectTypeRecipient), std::string("recipdir.dat"));
  // The store type maps to flddir.dat, the file the folder accessors also use.
  EXPECT_EQ(DirectoryFileName(kObjectTypeStore), std::string("flddir.dat"));

  // A store whose cache folder cannot be named opens no file.
  TestCacheStore nameless{33, u""};
  MAPIDirectoryStore unnamed(kObjectTypeMessage);
  EXPECT_TRUE(FAILED(unnamed.Open(0, &nameless)));
  EXPECT_EQ(unnamed.GetStorage(), nullptr);
  EXPECT_EQ(unnamed.Open(0, nullptr), E_POINTER);
}

TEST_F(DirectoryStoreTest, AddingAFolderAlsoCreatesItsOwnDirectory) {
  MAPIDirectoryStore folders(kObjectTypeFolder);
  ASSERT_EQ(folders.Open(0, &storeA_), S_OK);
  // A path names the object first and then its parents up to the top folder 0. Folder 7 is
  // therefore listed in 5.fld, and 7.fld is made for its own children.
  ASSERT_EQ(folders.AddEntry("7-5-0.fld"), S_OK);
  Held<MAPIDirectory> parent;
  ASSERT_EQ(folders.OpenDirectory("5.fld", 0, parent.out()), S_OK);
  EXPECT_EQ(Numbers(parent.p), (std::vector<ULONG>{7}));
  EXPECT_EQ(ElementBytes(folders.GetStorage(), u"7.fld"), Count(0));
  parent.Reset();
  EXPECT_EQ(folders.Close(), S_OK);

  MAPIDirectoryStore messages(kObjectTypeMessage);
  ASSERT_EQ(messages.Open(0, &storeA_), S_OK);
  // Only the direct parent lists the message: 12 goes into 7.fld, not into 5.fld. A message gets
  // no directory of its own under its number, unlike a folder.
  ASSERT_EQ(messages.AddEntry("12-7-5-0.msg"), S_OK);
  EXPECT_EQ(ElementBytes(messages.GetStorage(), u"12.msg"), "<missing>");
  Held<MAPIDirectory> listed;
  ASSERT_EQ(messages.OpenDirectory("7.fld", 0, listed.out()), S_OK);
  EXPECT_EQ(Numbers(listed.p), (std::vector<ULONG>{12}));
}

TEST_F(DirectoryStoreTest, RemovalInPlaceMarksTheRecord) {
  MAPIDirectoryStore messages(kObjectTypeMessage);
  ASSERT_EQ(messages.Open(0, &storeA_), S_OK);
  for (const char* path : {"1-5-0.msg", "2-5-0.msg", "3-5-0.msg"}) ASSERT_EQ(messages.AddEntry(path), S_OK);
  const std::string before = ElementBytes(messages.GetStorage(), u"5.fld");
  ASSERT_EQ(messages.RemoveEntry("2-5-0.msg", 0), S_OK);  // no registered directory: in place
  const std::string after = ElementBytes(messages.GetStorage(), u"5.fld");
  ASSERT_EQ(after.size(), before.size());
  // The count still includes the removed record, since the stream keeps its length and the later
  // records their offsets.
  EXPECT_EQ(after.substr(0, 4), Count(3));
  // Offset 32 is the 4-byte count plus the first 28-byte record. The eight bytes there are the
  // second record's number and type, both set to 0xFFFFFFFF to mark it removed.
  EXPECT_EQ(after.substr(4 + 28, 8), std::string(8, '\xFF'));
  // From offset 40 on nothing may change: the record's stored lengths must survive, because a load
  // needs them to step over the removed entry's data.
  EXPECT_EQ(ElementBytes(messages.GetStorage(), u"5.fld").substr(4 + 28 + 8), before.substr(4 + 28 + 8));
  Held<MAPIDirectory> reloaded;
  // Loading skips the marked record, so a count of 3 yields two entries.
  ASSERT_EQ(messages.OpenDirectory("5.fld", 0, reloaded.out()), S_OK);
  EXPECT_EQ(Numbers(reloaded.p), (std::vector<ULONG>{1, 3}));
  // Released so that no registered directory for folder 5 remains and the next removal works on
  // the stream again.
  reloaded.Reset();
  ASSERT_EQ(messages.RemoveEntry("9-5-0.msg", 0), S_OK);  // nothing listed: nothing changes
  EXPECT_EQ(ElementBytes(messages.GetStorage(), u"5.fld"), after);

  // A damaged count is left alone rather than read past.
  IStream* damaged = vntest::StreamWith(messages.GetStorage(), u"6.fld", Count(1000) + Record(4, 5, 0, 0, 0, 0, 0));
  damaged->Release();
  // The count claims 1000 records, 28000 bytes, where only 28 follow. Entry 4 is not marked even
  // though its record is the first one, and the call still succeeds.
  EXPECT_EQ(messages.RemoveEntry("4-6-0.msg", 0), S_OK);
  EXPECT_EQ(ElementBytes(messages.GetStorage(), u"6.fld"), Count(1000) + Record(4, 5, 0, 0, 0, 0, 0));

  MAPIDirectoryStore folders(kObjectTypeFolder);
  ASSERT_EQ(folders.Open(0, &storeA_), S_OK);
  // Two directories are involved: 0.fld lists folder 8, and 8.fld is created for its children.
  ASSERT_EQ(folders.AddEntry("8-0.fld"), S_OK);
  ASSERT_EQ(folders.RemoveEntry("8-0.fld", 0), S_OK);  // a folder also loses its own directory
  EXPECT_EQ(ElementBytes(folders.GetStorage(), u"8.fld"), "<missing>");
  // With 8.fld gone a repeated folder removal fails, whereas removing an unlisted message above
  // returned S_OK.
  EXPECT_EQ(folders.RemoveEntry("8-0.fld", 0), STG_E_FILENOTFOUND);
}

// A removal through the store edits the registered directory itself, so its next save does
// not bring the entry back.
TEST_F(DirectoryStoreTest, RemovalEditsTheRegisteredDirectory) {
  MAPIDirectoryStore messages(kObjectTypeMessage);
  ASSERT_EQ(messages.Open(0, &storeA_), S_OK);
  for (const char* path : {"1-5-0.msg", "2-5-0.msg"}) ASSERT_EQ(messages.AddEntry(path), S_OK);
  Held<MAPIDirectory> held;
  ASSERT_EQ(messages.OpenDirectory("5.fld", 0, held.out()), S_OK);  // loaded and registered
  Held<MAPIDirectory> registered;
  // The registry is searched by store, object number and entry type together; it must return the
  // very object the test holds, not a copy.
  ASSERT_EQ(FindSharedDirectory(&storeA_, 5, kObjectTypeMessage, registered.out()), S_OK);
  EXPECT_EQ(registered.p, held.p);

  ASSERT_EQ(messages.RemoveEntry("1-5-0.msg", 0), S_OK);
  // The held directory shows the removal without being reloaded.
  EXPECT_EQ(Numbers(held.p), (std::vector<ULONG>{2}));
  ASSERT_EQ(held->AddEntry("3.msg", nullptr), S_OK);
  ASSERT_EQ(held->Save(0), S_OK);
  Held<MAPIDirectory> saved;
  ASSERT_EQ(messages.OpenDirectory("5.fld", 0, saved.out()), S_OK);  // a copy read from the stream
  EXPECT_EQ(Numbers(saved.p), (std::vector<ULONG>{2, 3}));

  // Additions through the store reach the registered directory too.
  ASSERT_EQ(messages.AddEntry("4-5-0.msg"), S_OK);
  // Entry 4 appears in the held list at once, with no call on that directory.
  EXPECT_EQ(Numbers(held.p), (std::vector<ULONG>{2, 3, 4}));
  Held<MAPIDirectory> copy;
  ASSERT_EQ(messages.OpenDirectory("5.fld", 0, copy.out()), S_OK);
  // While one directory is registered, opening it again hands out a separate object, so edits to
  // the copy do not touch the registered list.
  EXPECT_NE(copy.p, held.p);
  // The copy already lists 4, although the test made no Save after the addition.
  EXPECT_EQ(Numbers(copy.p), (std::vector<ULONG>{2, 3, 4}));
}

TEST_F(DirectoryStoreTest, FileAccessorAddsAnEntryOnce) {
  MAPIDirectoryStoreAccessorFile accessor;
  ASSERT_EQ(accessor.SetStore(&storeA_), S_OK);
  Held<MAPIDirectory> parent;
  // The path names the folder whose children are wanted: 5-0.fld opens the directory stored as
  // 5.fld.
  ASSERT_EQ(accessor.OpenDirectoryOf("5-0.fld", 0, parent.out()), S_OK);
  ASSERT_EQ(accessor.AddEntry("9-5-0.fld", parent.p), S_OK);
  // With no parent given, the accessor finds the directory from the path. It reaches the list held
  // here because that directory is registered.
  ASSERT_EQ(accessor.AddEntry("10-5-0.fld", nullptr), S_OK);
  // Entry 9 must appear once, even though the directory passed in is also the registered one.
  EXPECT_EQ(Numbers(parent.p), (std::vector<ULONG>{9, 10}));
  Held<MAPIDirectory> own;
  ASSERT_EQ(accessor.OpenDirectoryOf("9-5-0.fld", kOpenDirectoryReadOnly, own.out()), S_OK);
  EXPECT_EQ(own->Entries().GetCount(), 0);
  own.Reset();
  parent.Reset();

  MAPIDirectoryStore check(kObjectTypeFolder);
  // All held directories are released by now, so this independent read-only store shows what
  // really reached the file.
  ASSERT_EQ(check.Open(1, &storeA_), S_OK);
  Held<MAPIDirectory> reread;
  ASSERT_EQ(check.OpenDirectory("5.fld", 0, reread.out()), S_OK);
  EXPECT_EQ(Numbers(reread.p), (std::vector<ULONG>{9, 10}));
  EXPECT_EQ(ElementBytes(check.GetStorage(), u"9.fld"), Count(0));
  EXPECT_EQ(ElementBytes(check.GetStorage(), u"10.fld"), Count(0));
}

// Every store numbers its top folder 0: the directories of two stores stay apart in the
// registry, in their files and in memory.
TEST_F(DirectoryStoreTest, TwoStoresInOneProcessKeepTheirOwnDirectories) {
  MAPIDirectoryStoreAccessorFile fileA;
  MAPIDirectoryStoreAccessorFile fileB;
  fileA.SetStore(&storeA_);
  fileB.SetStore(&storeB_);
  Held<MAPIDirectory> topA;
  Held<MAPIDirectory> topB;
  ASSERT_EQ(fileA.OpenDirectoryOf("0.fld", 0, topA.out()), S_OK);
  ASSERT_EQ(fileB.OpenDirectoryOf("0.fld", 0, topB.out()), S_OK);
  // Both top folders are open and share the number 0. A registry that looked at numbers alone
  // would put 5 and 6 into the same list.
  ASSERT_EQ(fileA.AddEntry("5-0.fld", nullptr), S_OK);
  ASSERT_EQ(fileB.AddEntry("6-0.fld", nullptr), S_OK);
  EXPECT_EQ(Numbers(topA.p), (std::vector<ULONG>{5}));
  EXPECT_EQ(Numbers(topB.p), (std::vector<ULONG>{6}));
  EXPECT_NE(topA->GetStorage(), topB->GetStorage());
  EXPECT_NE(topA->Compare(topB.p), 0);
  EXPECT_TRUE(std::filesystem::exists(StoreFolder(storeA_) + "/flddir.dat"));
  EXPECT_TRUE(std::filesystem::exists(StoreFolder(storeB_) + "/flddir.dat"));

  MAPIDirectoryStoreAccessorMemory memoryA;
  MAPIDirectoryStoreAccessorMemory memoryB;
  ASSERT_EQ(memoryA.SetStore(&storeA_), S_OK);
  ASSERT_EQ(memoryB.SetStore(&storeB_), S_OK);
  ASSERT_EQ(memoryA.AddEntry("12-5-0.msg", nullptr), S_OK);
  ASSERT_EQ(memoryB.AddEntry("13-5-0.msg", nullptr), S_OK);
  Held<MAPIDirectory> messagesA;
  Held<MAPIDirectory> messagesB;
  BYTE id[kEntryIdBytes] = {};
  // Seven characters are copied without their terminator; the zero-filled buffer supplies it.
  std::memcpy(id + kEntryIdPathOffset, "5-0.fld", 7);
  // The type picks which children are listed: the same folder id has separate directories for
  // messages and for folders.
  ASSERT_EQ(memoryA.OpenDirectoryFor(id, kObjectTypeMessage, 0, messagesA.out()), S_OK);
  ASSERT_EQ(memoryB.OpenDirectoryFor(id, kObjectTypeMessage, 0, messagesB.out()), S_OK);
  EXPECT_EQ(Numbers(messagesA.p), (std::vector<ULONG>{12}));
  EXPECT_EQ(Numbers(messagesB.p), (std::vector<ULONG>{13}));
  EXPECT_EQ(memoryA.OpenDirectoryFor(id, 2, 0, messagesA.out()), E_UNEXPECTED);
}

TEST_F(DirectoryStoreTest, MemoryStoreMirrorsTheDirectoriesOfObjectsOneToFour) {
  MAPIDirectoryStoreAccessorMemory accessor;
  ASSERT_EQ(accessor.SetStore(&storeA_), S_OK);
  // The mirror's name joins the object's number and the entry type, so the folders inside folder 1
  // go to dir_1_3.xstrm.
  const std::string mirror = StoreFolder(storeA_) + "/dir_1_3.xstrm";
  BYTE id[kEntryIdBytes] = {};
  std::memcpy(id + kEntryIdPathOffset, "1-0.fld", 7);
  Held<MAPIDirectory> folderOne;
  ASSERT_EQ(accessor.CreateDirectory(id, kObjectTypeFolder, folderOne.out()), S_OK);
  EXPECT_FALSE(std::filesystem::exists(mirror));  // first written by the first save
  ASSERT_EQ(folderOne->AddEntry("20.fld", nullptr), S_OK);
  ASSERT_EQ(folderOne->Save(0), S_OK);
  ASSERT_TRUE(std::filesystem::exists(mirror));
  // One entry without an item record or image: a 4-byte count and a 28-byte record.
  EXPECT_EQ(std::filesystem::file_size(mirror), 4u + 28);
  folderOne.Reset();

  std::memcpy(id + kEntryIdPathOffset, "5-0.fld", 7);
  Held<MAPIDirectory> folderFive;
  ASSERT_EQ(accessor.CreateDirectory(id, kObjectTypeFolder, folderFive.out()), S_OK);
  ASSERT_EQ(folderFive->AddEntry("21.fld", nullptr), S_OK);
  ASSERT_EQ(folderFive->Save(0), S_OK);
  // Folder 5 lies outside the mirrored range 1 to 4, so its save succeeds without leaving a file.
  EXPECT_FALSE(std::filesystem::exists(StoreFolder(storeA_) + "/dir_5_3.xstrm"));

  ASSERT_EQ(accessor.AddEntry("1-0.fld", nullptr), S_OK);
  // Removing folder 1 also drops its own directory, and the mirror must go with it; otherwise a
  // later process would restore children of a removed folder.
  ASSERT_EQ(accessor.RemoveEntry("1-0.fld"), S_OK);
  EXPECT_FALSE(std::filesystem::exists(mirror));
}

// A new process has an empty memory file: the directories of objects 1 to 4 come back from
// their mirror files and keep being mirrored; the others start empty; a damaged mirror is
// that directory's error and leaves no half-restored stream behind.
TEST_F(DirectoryStoreTest, MemoryStoreRestoresMirroredDirectoriesInANewProcess) {
  BYTE folderOne[kEntryIdBytes] = {};
  std::memcpy(folderOne + kEntryIdPathOffset, "1-0.fld", 7);
  BYTE folderFive[kEntryIdBytes] = {};
  std::memcpy(folderFive + kEntryIdPathOffset, "5-0.fld", 7);
  {
    // The scope plays the former process: once this accessor is gone, its memory streams are gone
    // too and only mirror files remain.
    MAPIDirectoryStoreAccessorMemory before;
    ASSERT_EQ(before.SetStore(&storeA_), S_OK);
    // Both folders get the same entries, so any difference later comes from mirroring alone.
    for (const BYTE* id : {folderOne, folderFive}) {
      Held<MAPIDirectory> directory;
      ASSERT_EQ(before.CreateDirectory(id, kObjectTypeFolder, directory.out()), S_OK);
      ASSERT_EQ(directory->AddEntry("20.fld", nullptr), S_OK);
      ASSERT_EQ(directory->AddEntry("21.fld", nullptr), S_OK);
      ASSERT_EQ(directory->Save(0), S_OK);
    }
  }

  MAPIDirectoryStoreAccessorMemory after;
  ASSERT_EQ(after.SetStore(&storeA_), S_OK);
  {
    Held<MAPIDirectory> restored;
    ASSERT_EQ(after.OpenDirectoryFor(folderOne, kObjectTypeFolder, 0, restored.out()), S_OK);
    EXPECT_EQ(Numbers(restored.p), (std::vector<ULONG>{20, 21}));
    // Still mirrored: a change after the restart reaches the file.
    ASSERT_EQ(restored->AddEntry("22.fld", nullptr), S_OK);
    ASSERT_EQ(restored->Save(0), S_OK);
    Held<MAPIDirectory> gone;
    // An unmirrored directory is no error after a restart; it opens as a new, empty one.
    ASSERT_EQ(after.OpenDirectoryFor(folderFive, kObjectTypeFolder, 0, gone.out()), S_OK);
    EXPECT_EQ(Numbers(gone.p), std::vector<ULONG>{});
  }
  {
    // A third accessor has its own empty memory, so finding 22 proves that the save above rewrote
    // the mirror file.
    MAPIDirectoryStoreAccessorMemory third;
    ASSERT_EQ(third.SetStore(&storeA_), S_OK);
    Held<MAPIDirectory> again;
    ASSERT_EQ(third.OpenDirectoryFor(folderOne, kObjectTypeFolder, 0, again.out()), S_OK);
    EXPECT_EQ(Numbers(again.p), (std::vector<ULONG>{20, 21, 22}));
  }

  std::ofstream(StoreFolder(storeA_) + "/dir_1_3.xstrm", std::ios::binary | std::ios::trunc) << "\x05\x00\x00\x00xy";
  MAPIDirectoryStoreAccessorMemory damaged;
  // Attaching the store succeeds despite the bad mirror; the error appears only when that
  // directory is opened, so other directories are not affected by the attach.
  ASSERT_EQ(damaged.SetStore(&storeA_), S_OK);
  Held<MAPIDirectory> none;
  EXPECT_TRUE(FAILED(damaged.OpenDirectoryFor(folderOne, kObjectTypeFolder, 0, none.out())));
  // On failure the caller receives no directory and has nothing to release.
  EXPECT_EQ(none.p, nullptr);
}

}  // namespace
