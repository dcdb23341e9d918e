// The folder object over a real object cache: construction and its place in the store's
// open-folder list, making cache entries (CreateLocal) and binding to them
// (OpenFromCacheEntry), child identifiers, and the failures of binding.
#include <array>
#include <cstring>

#include "tests/folders/folder_fixture.h"

namespace vntest {
namespace {

// Builds the entry identifier of any path, whether or not an entry exists for it. A failed build
// is reported with EXPECT because the fatal ASSERT macros cannot be used in a function that
// returns a value.
std::array<BYTE, kEntryIdBytes> IdOf(const BYTE* uid, const char* path) {
  std::array<BYTE, kEntryIdBytes> id{};
  EXPECT_EQ(BuildEntryId(path, uid, id.data()), S_OK);
  return id;
}

TEST_F(FolderTest, FoldersHoldTheirStoreAndParentAndAreListedWhileTheyLive) {
  // Taken before the root is made, so that the checks below see just the references the folders
  // add and give back.
  const ULONG storeRefs = store_->refs();
  VNMAPIFolder* root = RootFolder();
  EXPECT_EQ(store_->refs(), storeRefs + 1);
  {
    // The child is only constructed, never given a cache entry, and that alone puts it in the list
    // beside the root: two open folders.
    FolderRef child{new VNMAPIFolder(root)};
    EXPECT_EQ(child->GetParentFolderObject(), root);
    EXPECT_GT(child->GetSequence(), root->GetSequence());
    EXPECT_EQ(store_->GetOpenFolders()->GetCount(), 2u);
    VNMAPICommon* found = nullptr;
    ASSERT_EQ(store_->GetOpenFolders()->FindByEntryId(root->Descriptor().EntryId(), kEntryIdBytes, &found, nullptr),
              S_OK);
    EXPECT_EQ(found, static_cast<VNMAPICommon*>(root));
    // The lookup hands out a reference. Kept, it would hold the root alive past the reset below,
    // and the list would not become empty.
    found->Release();
  }
  EXPECT_EQ(store_->GetOpenFolders()->GetCount(), 1u);
  // The fixture's reference is the last one, so the plain root pointer must not be used after
  // this.
  root_.Reset();
  EXPECT_EQ(store_->GetOpenFolders()->GetCount(), 0u);
  EXPECT_EQ(store_->refs(), storeRefs);
}

TEST_F(FolderTest, ARootAndAChildMadeInTheCacheOpenAgainFromTheirEntries) {
  VNMAPIFolder* root = RootFolder();
  EXPECT_EQ(PathOf(root), "0.fld");
  EXPECT_TRUE(root->GetFolderFlags() & kFolderFlagCreatedHere);
  EXPECT_EQ(root->GetDescriptorState(), kFolderStateBound);

  FolderRef child{new VNMAPIFolder(root)};
  ASSERT_EQ(child->CreateLocal(FOLDER_GENERIC, u"Projects", u"notes", 0), S_OK);
  const std::string childPath = PathOf(child.p);
  // The number before the dash is chosen when the entry is made, so only the tail is fixed: a
  // child of "0.fld" may be "5-0.fld", which leaves "-0.fld".
  EXPECT_EQ(childPath.substr(childPath.find('-')), "-0.fld");

  FolderRef reopenedRoot;
  ASSERT_EQ(Reopen(nullptr, reopenedRoot.out()), S_OK);
  EXPECT_EQ(reopenedRoot->GetKind(), kFolderKindRoot);
  EXPECT_EQ(reopenedRoot->Descriptor().GetDisplayName(), u"Root");
  EXPECT_EQ(reopenedRoot->GetParentFolderObject(), nullptr);

  // A folder opened alone finds its parent through the store.
  FolderRef reopened;
  ASSERT_EQ(Reopen(child->Descriptor().EntryId(), reopened.out()), S_OK);
  EXPECT_EQ(reopened->Descriptor().GetDisplayName(), u"Projects");
  EXPECT_EQ(reopened->Descriptor().GetFolderType(), static_cast<int>(FOLDER_GENERIC));
  EXPECT_EQ(reopened->Descriptor().GetClass(), "");
  ASSERT_NE(reopened->GetParentFolderObject(), nullptr);
  EXPECT_EQ(PathOf(reopened->GetParentFolderObject()), "0.fld");
  EXPECT_EQ(reopened->ItemData().GetHasSubfolders(), 0u);
  // The flag belongs to the object that made the entry; an object opened from that entry does not
  // carry it.
  EXPECT_FALSE(reopened->GetFolderFlags() & kFolderFlagCreatedHere);

  // The order matters: values[0] to values[3] below answer these tags by position.
  TagArray tags({PR_PARENT_ENTRYID, PR_COMMENT_W, PR_SUBFOLDERS, PR_CREATION_TIME});
  PropValues values;
  ASSERT_EQ(reopened->GetProps(tags.get(), MAPI_UNICODE, &values.count, &values.p), S_OK);
  // Fatal on a wrong size, since the comparison that follows reads kEntryIdBytes bytes.
  ASSERT_EQ(values[0].Value.bin.cb, kEntryIdBytes);
  EXPECT_EQ(std::memcmp(values[0].Value.bin.lpb, root->Descriptor().EntryId(), kEntryIdBytes), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(values[1].Value.lpszW)), u"notes");
  EXPECT_EQ(values[2].Value.b, 0);
  // The high half of a FILETIME counts steps of about 429 seconds since 1601, so any real creation
  // time makes it nonzero.
  EXPECT_NE(values[3].Value.ft.dwHighDateTime, 0u);
}

TEST_F(FolderTest, ChildEntryIdentifiersJoinTheEntryNameAndTheFolderPath) {
  FolderRef child{MakeChild(RootFolder(), u"Projects")};
  const std::string path = PathOf(child.p);
  // The path without its extension. For a folder "5-0.fld" the stem is "5-0", and its entry
  // "12.msg" gets the path "12-5-0.msg".
  const std::string stem = path.substr(0, path.find('.'));
  struct Case {
    std::string entry;
    std::string path;
    HRESULT result;
  };
  // A name without a dot or with nothing before it is an invalid argument; a path that is too long
  // is E_HANDLE. A joined path has digits + 1 + stem + 4 characters. With kObjectPathBytes - 6 -
  // stem digits that is kObjectPathBytes - 1, which leaves one byte for the terminator; one digit
  // more leaves none.
  const Case cases[] = {
      {"12.msg", "12-" + stem + ".msg", S_OK},
      {"7.ams", "7-" + stem + ".ams", S_OK},
      {"3.fld", "3-" + stem + ".fld", S_OK},
      {"nodot", "", E_INVALIDARG},
      {".msg", "", E_INVALIDARG},
      {std::string(120, '9') + ".msg", "", E_HANDLE},
      // The longest path that fits, and one unit more.
      {std::string(kObjectPathBytes - 6 - stem.size(), '8') + ".msg",
       std::string(kObjectPathBytes - 6 - stem.size(), '8') + "-" + stem + ".msg", S_OK},
      {std::string(kObjectPathBytes - 5 - stem.size(), '8') + ".msg", "", E_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    BYTE* entryId = nullptr;
    EXPECT_EQ(child->NewChildEntryId(c.entry.c_str(), &entryId), c.result);
    // The identifier a row read writes into its own bytes is the allocated one, byte for byte.
    std::array<BYTE, kEntryIdBytes> written;
    // Filled with a pattern first, so that bytes the call leaves unwritten show up as differences
    // from the allocated identifier.
    written.fill(0xEE);
    EXPECT_EQ(child->WriteChildEntryId(c.entry.c_str(), written.data()), c.result);
    // A refused entry yields no identifier, so there is nothing to compare or free.
    if (!entryId) continue;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entryId + kEntryIdPathOffset)), c.path);
    EXPECT_EQ(std::memcmp(entryId + kEntryIdUidOffset, store_->uid, kEntryIdUidBytes), 0);
    EXPECT_EQ(std::memcmp(written.data(), entryId, kEntryIdBytes), 0);
    MAPIFreeBuffer(entryId);
  }
}

TEST_F(FolderTest, BindingFailsOnEntriesThatAreNotThisFolder) {
  FolderRef child{MakeChild(RootFolder(), u"Projects")};
  std::array<BYTE, kEntryIdBytes> unterminated = IdOf(store_->uid, "5-0.fld");
  // Overwrites the whole path field, terminator included. The rest of the identifier stays valid,
  // so the path is the only thing wrong with it.
  std::memset(unterminated.data() + kEntryIdPathOffset, '7', kObjectPathBytes);

  // A cache entry whose stored identifier names another folder: the storage of a root child
  // no folder has holds the identifier of the child.
  const std::array<BYTE, kEntryIdBytes> impostor = IdOf(store_->uid, UnusedRootChildPath(child.p, 1000).c_str());
  {
    ULONG flags = 0x112;
    Held<MAPIObject> object;
    ASSERT_EQ(store_->GetCacheRoot()->OpenObject(impostor.data(), &flags, nullptr, object.out()), S_OK);
    SPropValue value{};
    value.ulPropTag = PR_ENTRYID;
    value.Value.bin = {kEntryIdBytes, child->Descriptor().EntryId()};
    ASSERT_EQ(object->SetProps(1, &value, nullptr), S_OK);
    ASSERT_EQ(object->SaveChanges(0), S_OK);
  }
  // An entry that lost its folder type.
  FolderRef typeless{MakeChild(RootFolder(), u"Typeless")};
  {
    Held<MAPIObject> object;
    ASSERT_EQ(typeless->OpenCachedObject(FALSE, object.out()), S_OK);
    // Only the type goes. The entry still exists and keeps its own identifier, so binding gets
    // past the not-found cases and fails with a different result.
    TagArray gone({PR_FOLDER_TYPE});
    ASSERT_EQ(object->DeleteProps(gone.get(), nullptr), S_OK);
    ASSERT_EQ(object->SaveChanges(0), S_OK);
    object->SetProcessor(nullptr);
  }

  const std::array<BYTE, kEntryIdBytes> missing = IdOf(store_->uid, UnusedRootChildPath(typeless.p, 1000).c_str());
  struct Case {
    const char* what;
    const BYTE* id;
    HRESULT result;
    const char16_t* text;
  };
  const Case cases[] = {
      {"missing entry", missing.data(), MAPI_E_NOT_FOUND, u"internal processing error"},
      {"another folder's entry", impostor.data(), MAPI_E_NOT_FOUND, u"internal processing error"},
      {"path without end", unterminated.data(), E_HANDLE, u"TOO-MANY-NEST-LEVEL"},
      {"no folder type", typeless->Descriptor().EntryId(), E_UNEXPECTED, u"internal processing error"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh folder, so no error text or state carries over. The checks are all
    // non-fatal, because an early return would skip the Release at the end of the loop.
    auto* folder = new VNMAPIFolder(Store());
    EXPECT_EQ(folder->OpenFromCacheEntry(c.id), c.result) << c.what;
    EXPECT_NE(ErrorText(folder, c.result).find(c.text), std::u16string::npos) << c.what;
    // Only the bound bit is tested; a failed binding may leave other state bits set.
    EXPECT_EQ(folder->GetDescriptorState() & kFolderStateBound, 0u) << c.what;
    static_cast<IVNMapiFolder*>(folder)->Release();
  }
  // Looking for a missing folder leaves nothing behind in the cache.
  HRESULT opened = S_OK;
  // The probe must not create the entry it looks for, or it would answer its own question and
  // raise the count below.
  ULONG flags = kOpenObjectReadOnlyGate | kOpenObjectNoCreate;
  Held<MAPIObject> none;
  opened = store_->GetCacheRoot()->OpenObject(missing.data(), &flags, nullptr, none.out());
  EXPECT_EQ(opened, STG_E_FILENOTFOUND);
  LONG entries = 0;
  ASSERT_EQ(RootFolder()->CountCachedChildren(MAPI_FOLDER, &entries), S_OK);
  EXPECT_EQ(entries, 3);  // the two folders and the impostor's entry
}

TEST_F(FolderTest, ACachedSearchFolderAnswersOne) {
  FolderRef child{MakeChild(RootFolder(), u"Finder")};
  SPropValue type{};
  type.ulPropTag = PR_FOLDER_TYPE;
  type.Value.l = FOLDER_SEARCH;
  // MakeChild gave the entry another type; saving the new one lets a second folder object read it
  // from the cache.
  ASSERT_EQ(child->SetPropsAndSave(1, &type), S_OK);
  auto* folder = new VNMAPIFolder(Store());
  EXPECT_EQ(folder->OpenFromCacheEntry(child->Descriptor().EntryId()), kOpenedSearchFolder);
  // A search folder is reported by a result of its own, yet the object is bound like any other.
  EXPECT_EQ(folder->GetDescriptorState(), kFolderStateBound);
  static_cast<IVNMapiFolder*>(folder)->Release();
}

TEST_F(FolderTest, NestingUntilThePathIsFullIsRefusedAsTooManyNestLevels) {
  FolderRef current{MakeChild(RootFolder(), u"Level")};
  HRESULT result = S_OK;
  // Each level puts a number and a dash in front of the path, at least two characters, so the path
  // fills up well before 100. The bound only keeps the loop finite: reaching it leaves S_OK and
  // fails the check after it.
  for (int depth = 0; depth < 100 && result == S_OK; ++depth) {
    VNMAPIFolder* next = nullptr;
    result = current->CreateChildFolder(FOLDER_GENERIC, u"Level", nullptr, kCreateChildWideTexts, &next);
    if (result == S_OK) {
      EXPECT_LT(std::strlen(next->GetObjectPath()), kObjectPathBytes);
      // The old reference is dropped first because the plain assignment to p releases nothing. It
      // takes over the reference CreateChildFolder returned without adding one.
      current.Reset();
      current.p = next;
    }
  }
  EXPECT_EQ(result, E_HANDLE);
  // After the refusal current is still the deepest folder that was made, and the error text is
  // recorded on it as the parent that was asked.
  EXPECT_NE(ErrorText(current.p, E_HANDLE).find(u"TOO-MANY-NEST-LEVEL"), std::u16string::npos);
}

}  // namespace
}  // namespace vntest
