// Directories of memory mode write their stream when something reads it rather than on every
// save, and find their entries by number without walking the list; what every reader of the
// stream sees stays what was saved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storekit/directories/directory_stores.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::Held;
using vntest::Numbers;
using vntest::TestCacheStore;

class DirectoryWriteBehindTest : public vntest::SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    StageLocations();
    ChooseStorageOptions(GetVersion());
  }

  TestCacheStore store_{11, u"{a1}"};
};

// Every way the stream is read: a copy handed out by the registry, a switch to a memory copy,
// and a load after the registered directory closed.
TEST_F(DirectoryWriteBehindTest, MemoryDirectoriesWriteTheirStreamBeforeItIsRead) {
  MAPIDirectoryStoreVolatile messages(kObjectTypeMessage);
  ASSERT_EQ(messages.Open(0, &store_), S_OK);
  {
    Held<MAPIDirectory> held;
    ASSERT_EQ(messages.OpenDirectory("5.fld", 0, held.out()), S_OK);
    ASSERT_EQ(held->AddEntry("1.msg", nullptr), S_OK);
    ASSERT_EQ(held->Save(0), S_OK);
    EXPECT_TRUE(held->HasDeferredWrite()) << "a save of a memory directory leaves its stream due";
    EXPECT_EQ(held->Save(0), 1) << "nothing changed since";

    Held<MAPIDirectory> copy;
    ASSERT_EQ(messages.OpenDirectory("5.fld", 0, copy.out()), S_OK);
    EXPECT_NE(copy.p, held.p);
    EXPECT_EQ(Numbers(copy.p), (std::vector<ULONG>{1}));
    EXPECT_FALSE(held->HasDeferredWrite());

    ASSERT_EQ(held->AddEntry("2.msg", nullptr), S_OK);
    ASSERT_EQ(held->Save(0), S_OK);
  }
  // The registered directory wrote its list when it closed.
  {
    Held<MAPIDirectory> reloaded;
    ASSERT_EQ(messages.OpenDirectory("5.fld", 0, reloaded.out()), S_OK);
    EXPECT_EQ(Numbers(reloaded.p), (std::vector<ULONG>{1, 2}));
    ASSERT_EQ(reloaded->AddEntry("3.msg", nullptr), S_OK);
    ASSERT_EQ(reloaded->Save(1), S_OK);  // and switch to a memory copy
    EXPECT_TRUE(reloaded->IsReadOnly());
    EXPECT_FALSE(reloaded->HasDeferredWrite());
  }
  Held<MAPIDirectory> again;
  ASSERT_EQ(messages.OpenDirectory("5.fld", 0, again.out()), S_OK);
  EXPECT_EQ(Numbers(again.p), (std::vector<ULONG>{1, 2, 3}));
}

// Directories whose stream is a file, or copied to one, keep writing on every save.
TEST_F(DirectoryWriteBehindTest, FileAndMirroredDirectoriesWriteOnEverySave) {
  MAPIDirectoryStore file(kObjectTypeMessage);
  ASSERT_EQ(file.Open(0, &store_), S_OK);
  Held<MAPIDirectory> onFile;
  ASSERT_EQ(file.OpenDirectory("5.fld", 0, onFile.out()), S_OK);
  ASSERT_EQ(onFile->AddEntry("1.msg", nullptr), S_OK);
  ASSERT_EQ(onFile->Save(0), S_OK);
  EXPECT_FALSE(onFile->HasDeferredWrite());

  MAPIDirectoryStoreVolatile2 memory(kObjectTypeFolder);
  ASSERT_EQ(memory.Open(0, &store_), S_OK);
  Held<MAPIDirectory> mirrored;
  ASSERT_EQ(memory.OpenDirectory("1.fld", 0, mirrored.out()), S_OK);
  ASSERT_EQ(mirrored->AddEntry("20.fld", nullptr), S_OK);
  ASSERT_EQ(mirrored->Save(0), S_OK);
  EXPECT_FALSE(mirrored->HasDeferredWrite()) << "its mirror file follows every save";
  Held<MAPIDirectory> plain;
  ASSERT_EQ(memory.OpenDirectory("5.fld", 0, plain.out()), S_OK);
  ASSERT_EQ(plain->AddEntry("21.fld", nullptr), S_OK);
  ASSERT_EQ(plain->Save(0), S_OK);
  EXPECT_TRUE(plain->HasDeferredWrite());
}

// The entry identifier of a message path.
std::vector<BYTE> EntryIdOf(const char* path) {
  std::vector<BYTE> id(kEntryIdBytes, 0);
  std::memcpy(id.data() + kEntryIdPathOffset, path, std::strlen(path));
  return id;
}

ULONG FoundNumber(MAPIDirectory& directory, const char* path, MAPIEntry** found = nullptr) {
  MAPIEntry* entry = nullptr;
  const std::vector<BYTE> id = EntryIdOf(path);
  if (directory.FindEntry(id.data(), &entry) != S_OK || !entry) return 0;
  const ULONG number = entry->GetNumber();
  if (found) {
    *found = entry;
  } else {
    entry->Release();
  }
  return number;
}

// Look-ups by number follow every change of the list, also with two entries of one number
// (which AddEntry allows): the first in list order is found, then the other once it is gone.
TEST_F(DirectoryWriteBehindTest, EntriesAreFoundByNumberThroughEveryChange) {
  Held<MAPIDirectory> directory;
  directory.p = new MAPIDirectory(5, kObjectTypeMessage);
  for (const char* name : {"7.msg", "8.msg", "7.msg", "9.msg"}) ASSERT_EQ(directory->AddEntry(name, nullptr), S_OK);
  MAPIEntry* firstSeven = directory->Entries().GetAt(0);
  MAPIEntry* secondSeven = directory->Entries().GetAt(2);

  MAPIEntry* found = nullptr;
  ASSERT_EQ(FoundNumber(*directory.p, "7-5-0.msg", &found), 7u);
  EXPECT_EQ(found, firstSeven);
  found->Release();
  EXPECT_EQ(directory->ContainsId("8.msg"), 1);
  EXPECT_EQ(FoundNumber(*directory.p, "10-5-0.msg"), 0u);
  EXPECT_EQ(directory->ContainsId("10.msg"), 0);

  ASSERT_EQ(directory->RemoveEntryAt(0), S_OK);
  ASSERT_EQ(FoundNumber(*directory.p, "7-5-0.msg", &found), 7u);
  EXPECT_EQ(found, secondSeven) << "the other entry of the number";
  found->Release();
  ASSERT_EQ(directory->RemoveEntry("7.msg"), S_OK);
  EXPECT_EQ(FoundNumber(*directory.p, "7-5-0.msg"), 0u);
  EXPECT_EQ(directory->ContainsId("7.msg"), 0);

  MAPIEntry* nine = nullptr;
  ASSERT_EQ(FoundNumber(*directory.p, "9-5-0.msg", &nine), 9u);
  ASSERT_EQ(directory->RemoveEntryObject(nine, 1), S_OK);
  nine->Release();
  EXPECT_EQ(directory->ContainsId("9.msg"), 0);
  EXPECT_EQ(Numbers(directory.p), (std::vector<ULONG>{8}));

  // A copy and a directory read from a stream know their entries as well.
  Held<MAPIDirectory> copy;
  ASSERT_EQ(directory->Clone(copy.out()), S_OK);
  EXPECT_EQ(FoundNumber(*copy.p, "8-5-0.msg"), 8u);
  EXPECT_EQ(FoundNumber(*copy.p, "7-5-0.msg"), 0u);
}

}  // namespace
