// A folder's properties: GetProps with the descriptor's and the computed count values,
// SetProps and SaveChanges of new and changed folders, the sticky-note class of new folders,
// refused folders, and the store's own hooks behind the folder's.
#include <cstring>

#include "storekit/directories/object_directory.h"
#include "tests/folders/folder_fixture.h"

namespace vntest {
namespace {

void AddEntries(VNMAPIFolder* folder, ULONG objectType, std::initializer_list<const char*> names) {
  Held<MAPIDirectory> directory;
  ASSERT_EQ(folder->OpenChildDirectory(objectType, TRUE, directory.out()), S_OK);
  for (const char* name : names) ASSERT_EQ(directory->AddEntry(name, nullptr), S_OK);
  ASSERT_EQ(directory->Save(0), S_OK);
}

SPropValue WideValue(ULONG tag, const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.lpszW = reinterpret_cast<WCHAR*>(const_cast<char16_t*>(text));
  return value;
}

std::string NarrowOf(const SPropValue& value) { return value.Value.lpszA ? value.Value.lpszA : ""; }

TEST_F(FolderTest, GetPropsAnswersCountsFromTheCachedChildrenAndTheRestFromTheCache) {
  FolderRef folder{MakeChild(RootFolder(), u"Local")};
  AddEntries(folder.p, MAPI_MESSAGE, {"7.msg", "8.msg"});
  AddEntries(folder.p, kObjectTypeAssociatedMessage, {"9.ams"});

  TagArray none({});
  PropValues values;
  EXPECT_EQ(folder->GetProps(none.get(), 0, &values.count, &values.p), E_INVALIDARG);

  // Counts only: computed without the cache, an unknown unread count is not found.
  TagArray counts({PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_SUBFOLDERS, PR_ASSOC_CONTENT_COUNT});
  ASSERT_EQ(folder->GetProps(counts.get(), 0, &values.count, &values.p), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(values.count, 4u);
  EXPECT_EQ(values[0].ulPropTag, PR_CONTENT_COUNT);
  EXPECT_EQ(values[0].Value.l, 2);
  EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_CONTENT_UNREAD)));
  EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(values[2].ulPropTag, PR_SUBFOLDERS);
  EXPECT_EQ(values[2].Value.b, 1);
  EXPECT_EQ(values[3].ulPropTag, PR_ASSOC_CONTENT_COUNT);
  EXPECT_EQ(values[3].Value.l, 1);

  // Mixed with a stored value and a value of the store's hooks: through the cache, with the
  // folder's hooks and, inside the store's lock, the store's.
  SPropValue comment = WideValue(PR_COMMENT_W, u"kept");
  ASSERT_EQ(folder->SetProps(1, &comment, nullptr), S_OK);
  TagArray mixed({PR_COMMENT_W, PR_CONTENT_COUNT, PR_ENTRYID, TestStoreHooks::kStoreTag});
  PropValues read;
  ASSERT_EQ(folder->GetProps(mixed.get(), MAPI_UNICODE, &read.count, &read.p), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read[0].Value.lpszW)), u"kept");
  EXPECT_EQ(read[1].Value.l, 2);
  ASSERT_EQ(read[2].Value.bin.cb, kEntryIdBytes);
  EXPECT_EQ(std::memcmp(read[2].Value.bin.lpb, folder->Descriptor().EntryId(), kEntryIdBytes), 0);
  EXPECT_EQ(read[3].Value.l, TestStoreHooks::kStoreValue);
  EXPECT_EQ(store_->hooks.depthSeen, 1);

  SPropTagArray* listed = nullptr;
  ASSERT_EQ(folder->GetPropList(0, &listed), S_OK);
  auto lists = [&](ULONG tag) {
    return std::find(listed->aulPropTag, listed->aulPropTag + listed->cValues, tag) != listed->aulPropTag + listed->cValues;
  };
  EXPECT_TRUE(lists(PR_SUBFOLDERS));
  EXPECT_TRUE(lists(PR_CONTENT_COUNT)) << "not counted yet";
  EXPECT_TRUE(lists(PR_ENTRYID));
  EXPECT_TRUE(lists(PR_COMMENT_W));
  MAPIFreeBuffer(listed);
}

TEST_F(FolderTest, SavingANewFolderCountsItOnceInItsParent) {
  VNMAPIFolder* parent = nullptr;
  ASSERT_EQ(RootFolder()->CreateChildFolder(FOLDER_GENERIC, u"Parent", nullptr,
                                            kCreateChildWideTexts | kCreateChildNoSubfolders, &parent),
            S_OK);
  FolderRef parentRef{parent};
  VNMAPIFolder* child = nullptr;
  ASSERT_EQ(parent->CreateChildFolder(FOLDER_GENERIC, u"Child", nullptr, kCreateChildWideTexts, &child), S_OK);
  FolderRef childRef{child};
  ASSERT_TRUE(child->GetFolderFlags() & kFolderFlagCreatedHere);

  EXPECT_EQ(child->SaveChanges(kSaveChangesDeferred), S_OK);
  EXPECT_TRUE(child->GetFolderFlags() & kFolderFlagCreatedHere) << "a deferred save does nothing";
  EXPECT_TRUE(store_->notices.empty());

  SPropValue comment = WideValue(PR_COMMENT_W, u"first");
  ASSERT_EQ(child->SetProps(1, &comment, nullptr), S_OK);
  EXPECT_FALSE(child->GetFolderFlags() & (kFolderFlagCreatedHere | kFolderFlagPropsChanged));
  // Resolving the kind of a new folder of the store does not make it a server collection.
  EXPECT_EQ(child->GetKind(), kFolderKindUnresolved);
  EXPECT_EQ(child->Descriptor().GetTypeCode(), 0);
  ASSERT_EQ(store_->notices.size(), 1u);
  std::ostringstream expected;
  expected << PathOf(parent) << ' ' << fnevObjectModified << ' ' << PR_SUBFOLDERS;
  EXPECT_EQ(store_->notices[0], expected.str());
  comment = WideValue(PR_COMMENT_W, u"second");
  ASSERT_EQ(child->SetProps(1, &comment, nullptr), S_OK);
  EXPECT_EQ(store_->notices.size(), 1u) << "a changed folder is no new subfolder";

  // A second new folder adds to the known count; PR_SUBFOLDERS stays and is not announced.
  VNMAPIFolder* sibling = nullptr;
  ASSERT_EQ(parent->CreateChildFolder(FOLDER_GENERIC, u"Sibling", nullptr, kCreateChildWideTexts, &sibling), S_OK);
  FolderRef siblingRef{sibling};
  ASSERT_EQ(sibling->SetProps(1, &comment, nullptr), S_OK);
  EXPECT_EQ(parent->ItemData().GetSubfolderCount(), 2);
  EXPECT_EQ(store_->notices.size(), 1u);

  FolderRef reopened;
  ASSERT_EQ(Reopen(parent->Descriptor().EntryId(), reopened.out()), S_OK);
  EXPECT_EQ(reopened->ItemData().GetSubfolderCount(), 2);
  EXPECT_EQ(reopened->ItemData().GetHasSubfolders(), 1u);
}

TEST_F(FolderTest, ANewFolderStoresTheStickyNoteClassAsTheNoteClass) {
  FolderRef folder{MakeChild(RootFolder(), u"Notes")};
  SPropValue sticky = WideValue(PR_CONTAINER_CLASS_W, u"ipf.STICKYNOTE");
  ASSERT_EQ(folder->SetProps(1, &sticky, nullptr), S_OK);
  TagArray classes({PR_CONTAINER_CLASS_A, PR_CONTAINER_CLASS_W});
  PropValues values;
  ASSERT_EQ(folder->GetProps(classes.get(), 0, &values.count, &values.p), S_OK);
  EXPECT_EQ(NarrowOf(values[0]), "IPF.Note");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(values[1].Value.lpszW)), u"IPF.Note");

  // Once saved the folder is no longer new: the class is kept as written, and the folder
  // answers the class it was given last, not the one it held before.
  SPropValue again{};
  again.ulPropTag = PR_CONTAINER_CLASS_A;
  again.Value.lpszA = const_cast<char*>("IPF.StickyNote");
  ASSERT_EQ(folder->SetProps(1, &again, nullptr), S_OK);
  PropValues later;
  ASSERT_EQ(folder->GetProps(classes.get(), 0, &later.count, &later.p), S_OK);
  EXPECT_EQ(NarrowOf(later[0]), "IPF.StickyNote");
}

TEST_F(FolderTest, ARefusedFolderIsNotSavedAndLosesItsCacheEntryWhenWritten) {
  FolderRef folder{MakeChild(RootFolder(), u"Tasks")};
  folder->AddFolderFlags(kFolderFlagRefused);
  EXPECT_EQ(folder->SaveChanges(0), E_ACCESSDENIED);
  EXPECT_NE(ErrorText(folder.p, E_ACCESSDENIED).find(u"not modifiable"), std::u16string::npos);

  SPropValue comment = WideValue(PR_COMMENT_W, u"x");
  EXPECT_EQ(folder->SetProps(1, &comment, nullptr), E_ACCESSDENIED);
  FolderRef reopened;
  EXPECT_EQ(Reopen(folder->Descriptor().EntryId(), reopened.out()), MAPI_E_NOT_FOUND);
  EXPECT_TRUE(store_->notices.empty());
}

// A value a folder accepted is in its stored file: a new logon over the same cache reads it.
// In memory mode the folders numbered 1 to 4 are the ones kept in files of their own.
TEST_F(FolderTest, AnAcceptedCommentOutlivesTheLogon) {
  const auto relogon = [this](bool memory) {
    root_.Reset();
    store_->Logoff();
    store_->GetCacheRoot()->Release();
    vncache::UseCacheMode(memory);
    store_ = NewStore();
    ASSERT_EQ(store_->GetCacheRoot()->Open(0, store_.get()), S_OK);
  };
  // The folder in a new logon, below a root made again: in memory mode nothing else is kept.
  const auto reopenAfterLogon = [&](bool memory, const std::vector<BYTE>& id, FolderRef& folder) {
    relogon(memory);
    if (memory) {
      ASSERT_NE(RootFolder(), nullptr);
    }
    ASSERT_EQ(Reopen(id.data(), folder.out()), S_OK);
  };
  for (const auto& [memory, narrow] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(std::string(memory ? "memory cache" : "file cache") + (narrow ? ", narrow" : ", wide"));
    relogon(memory);
    std::vector<BYTE> id;
    {
      FolderRef made{MakeChild(RootFolder(), u"Kept")};
      const BYTE* entryId = made->Descriptor().EntryId();
      id.assign(entryId, entryId + kEntryIdBytes);
      if (memory) {
        // The same folder again as folder 1, whose values outlive the process.
        Held<MAPIObject> source;
        ULONG flags = 2;
        ASSERT_EQ(store_->GetCacheRoot()->OpenObject(id.data(), &flags, nullptr, source.out()), S_OK);
        PropValues all;
        ASSERT_EQ(source->GetProps(nullptr, MAPI_UNICODE, &all.count, &all.p), S_OK);
        std::memset(id.data() + kEntryIdPathOffset, 0, kObjectPathMaxChars);
        std::strcpy(reinterpret_cast<char*>(id.data() + kEntryIdPathOffset), "1-0.fld");
        for (ULONG i = 0; i < all.count; ++i)
          if (all.p[i].ulPropTag == PR_ENTRYID) all.p[i].Value.bin.lpb = id.data();
        Held<MAPIObject> target;
        flags = 0x112;
        ASSERT_EQ(store_->GetCacheRoot()->OpenObject(id.data(), &flags, nullptr, target.out()), S_OK);
        ASSERT_EQ(target->SetProps(all.count, all.p, nullptr), S_OK);
        ASSERT_EQ(target->SaveChanges(0), S_OK);
      }
    }
    // Written in a later logon than the one that made it, then read in a third.
    {
      FolderRef folder;
      ASSERT_NO_FATAL_FAILURE(reopenAfterLogon(memory, id, folder));
      SPropValue comment = WideValue(PR_COMMENT_W, u"remembered");
      if (narrow) {
        comment.ulPropTag = PR_COMMENT_A;
        comment.Value.lpszA = const_cast<char*>("remembered");
      }
      ASSERT_EQ(folder->SetProps(1, &comment, nullptr), S_OK);
      ASSERT_EQ(folder->SaveChanges(0), S_OK);
    }
    FolderRef reopened;
    ASSERT_NO_FATAL_FAILURE(reopenAfterLogon(memory, id, reopened));
    TagArray tags({PR_COMMENT_W});
    PropValues read;
    ASSERT_EQ(reopened->GetProps(tags.get(), MAPI_UNICODE, &read.count, &read.p), S_OK);
    ASSERT_EQ(read[0].ulPropTag, PR_COMMENT_W);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read[0].Value.lpszW)), u"remembered");
  }
}

TEST_F(FolderTest, WritingTheEntryIdentifierIsRefusedAsAProblem) {
  FolderRef folder{MakeChild(RootFolder(), u"Fixed")};
  BYTE other[kEntryIdBytes] = {};
  SPropValue value{};
  value.ulPropTag = PR_ENTRYID;
  value.Value.bin = {kEntryIdBytes, other};
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(folder->SetProps(1, &value, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].scode, E_ACCESSDENIED);
  MAPIFreeBuffer(problems);
  FolderRef reopened;
  EXPECT_EQ(Reopen(folder->Descriptor().EntryId(), reopened.out()), S_OK);
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

TEST_F(FolderTest, AFolderMarkedForRereadTakesItsIdentityFromTheCacheAgain) {
  FolderRef folder{MakeChild(RootFolder(), u"Old name")};
  SPropValue renamed = WideValue(PR_DISPLAY_NAME_W, u"New name");
  SPropValue counted{};
  counted.ulPropTag = PR_CONTENT_UNREAD;
  counted.Value.l = 3;
  {
    // Another object of the same folder (a table's row) writes the cache behind its back.
    FolderRef other;
    ASSERT_EQ(Reopen(folder->Descriptor().EntryId(), other.out()), S_OK);
    SPropValue both[] = {renamed, counted};
    ASSERT_EQ(other->SetPropsAndSave(2, both), S_OK);
  }
  TagArray tags({PR_DISPLAY_NAME_W, PR_CONTENT_UNREAD});
  PropValues before;
  folder->GetProps(tags.get(), MAPI_UNICODE, &before.count, &before.p);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(before[0].Value.lpszW)), u"Old name");

  folder->MarkForReread();
  PropValues after;
  ASSERT_EQ(folder->GetProps(tags.get(), MAPI_UNICODE, &after.count, &after.p), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(after[0].Value.lpszW)), u"New name");
  EXPECT_EQ(after[1].Value.l, 3);
  EXPECT_EQ(folder->ItemData().GetUnreadCount(), 3);
  EXPECT_FALSE(folder->GetDescriptorState() & kFolderStateReread);
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

TEST_F(FolderTest, NamedPropertiesAreMappedOnlyWhenCreationIsAsked) {
  FolderRef folder{MakeChild(RootFolder(), u"Named")};
  GUID set = {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  MAPINAMEID name{};
  name.lpguid = &set;
  name.ulKind = MNID_STRING;
  name.Kind.lpwstrName = reinterpret_cast<LPWSTR>(const_cast<char16_t*>(u"FolderColour"));
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray unmapped = nullptr;
  EXPECT_EQ(folder->GetIDsFromNames(1, names, 0, &unmapped), MAPI_W_ERRORS_RETURNED);
  ASSERT_NE(unmapped, nullptr);
  EXPECT_EQ(PROP_ID(unmapped->aulPropTag[0]), 0u) << "no id for a name never mapped";
  MAPIFreeBuffer(unmapped);

  LPSPropTagArray created = nullptr;
  ASSERT_EQ(folder->GetIDsFromNames(1, names, MAPI_CREATE, &created), S_OK);
  const ULONG id = PROP_ID(created->aulPropTag[0]);
  EXPECT_GE(id, 0x8000u);
  MAPIFreeBuffer(created);
  LPSPropTagArray again = nullptr;
  ASSERT_EQ(folder->GetIDsFromNames(1, names, 0, &again), S_OK);
  EXPECT_EQ(PROP_ID(again->aulPropTag[0]), id);
  MAPIFreeBuffer(again);

  // Names of the fixed tables are mapped without the cache: they still map when the
  // folder's cache entry is gone, a stored name no longer does.
  ASSERT_EQ(store_->GetCacheRoot()->DeleteObject(folder->Descriptor().EntryId(), 1, nullptr), S_OK);
  MAPINAMEID keywords = name;
  keywords.Kind.lpwstrName = reinterpret_cast<LPWSTR>(const_cast<char16_t*>(u"Keywords"));
  LPMAPINAMEID fixed[] = {&keywords};
  LPSPropTagArray fixedTags = nullptr;
  ASSERT_EQ(folder->GetIDsFromNames(1, fixed, 0, &fixedTags), S_OK);
  EXPECT_NE(PROP_ID(fixedTags->aulPropTag[0]), 0u);
  MAPIFreeBuffer(fixedTags);
  LPSPropTagArray stored = nullptr;
  EXPECT_TRUE(FAILED(folder->GetIDsFromNames(1, names, 0, &stored)));
  MAPIFreeBuffer(stored);
}

}  // namespace
}  // namespace vntest
