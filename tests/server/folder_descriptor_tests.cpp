// The folder descriptor: folder kinds and their access, classes of server containers, the
// decorated display names and their stripping on write-back, markup conversion of names,
// mapped server objects (shortcuts), default views, sibling order, and the fallback of
// folder and message properties to the store descriptor.
#include "server/folder_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "platform/win32/kernel/modules.h"
#include "server/message_descriptor.h"
#include "server/object_handles.h"
#include "server/store_descriptor.h"
#include "support/core_link.h"
#include "tests/server/fake_descriptor_store.h"
#include "tests/server/sample_server_fixture.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::FakeDescriptorStore;
using vntest::FakeOwner;

// A store with its descriptor and root folder; folders below it.
class FolderTest : public vntest::SampleServerTest {
 protected:
  // Built from the top down: the store's descriptor, then the root, then the subtree, because a
  // folder's path ends with its parent's and what a folder doesn't compute goes to the store's
  // descriptor. An ASSERT that fails here keeps the test body from running.
  void SetUp() override {
    vntest::SampleServerTest::SetUp();
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    StoreDescriptorSetup setup;
    setup.configuredUid = store_.uid;
    setup.providerDllName = "VNCMS32.dll";
    setup.displayName = u"Vantorial - Halvik Research";
    ASSERT_EQ(storeDescriptor_.Init(&store_, setup), S_OK);
    store_.storeDescriptor = &storeDescriptor_;
    store_.storeOwner = &storeOwner_;
    ASSERT_EQ(root_.InitLocal(&rootOwner_, FOLDER_ROOT, u""), S_OK);
    ASSERT_EQ(subtree_.InitLocal(&subtreeOwner_, kFolderTypeStoreMade, u"IPM_SUBTREE"), S_OK);
  }

  IItemObj* Open(const char* handle) {
    IItemObj* item = nullptr;
    BSTR text = vntest::NewBstr(handle);
    EXPECT_EQ(server_->OpenItem(text, &item), S_OK) << handle;
    SysFreeString(text);
    return item;
  }

  // Reads a name through GetComputedProp, which reports kHandled even when there is no name. A
  // PT_ERROR value then turns into a marker text, so the test fails with readable output instead
  // of following a string pointer that isn't there.
  std::u16string DisplayName(VNObjectDescriptorFolder& folder, FakeOwner& owner, ULONG tag = PR_DISPLAY_NAME_W) {
    MAPIPropValues values(1);
    EXPECT_EQ(values.Allocate(1), S_OK);
    EXPECT_EQ(folder.GetComputedProp(tag, &values, nullptr, &owner), kHandled);
    if (PROP_TYPE(values[0].ulPropTag) == PT_ERROR) return u"<not found>";
    if (PROP_TYPE(tag) == PT_STRING8) {
      const char* text = values[0].Value.lpszA;
      return std::u16string(text, text + std::strlen(text));
    }
    return values[0].Value.lpszW;
  }

  FakeDescriptorStore store_;
  VNObjectDescriptorMsgStore storeDescriptor_;
  FakeOwner storeOwner_{&storeDescriptor_, &store_};
  VNObjectDescriptorFolder root_, subtree_;
  FakeOwner rootOwner_{&root_, &store_};
  FakeOwner subtreeOwner_{&subtree_, &store_, &rootOwner_};
};

// Calendar-21 and BulletinBoard-22 appear twice to show what the option changes: without it level
// 0 and access 34, with it level 1 and access 55. The collection keeps its bare name, while the
// other containers show their kind in brackets after it.
TEST_F(FolderTest, ServerContainersGetTheirClassKindAndAccess) {
  struct Case {
    const char* handle;
    const char* folderClass;
    int kind;
    ULONG options;
    LONG level;
    LONG access;
    const char16_t* shown;
  };
  const Case cases[] = {
      {"Collection-13", "IPF.Note", kFolderKindCollection, 0, 1, 63, u"Policies"},
      {"Workspace-12", "IPF.Note", kFolderKindWorkspace, 0, 1, 63, u"Finance (Vantorial Workspace)"},
      {"Calendar-21", "IPF.Appointment", kFolderKindCalendar, 0, 0, 34, u"Team calendar (Vantorial Calendar)"},
      {"Calendar-21", "IPF.Appointment", kFolderKindCalendar, kModifyCalendars, 1, 55,
       u"Team calendar (Vantorial Calendar)"},
      {"BulletinBoard-22", "IPF.Note", kFolderKindBulletinBoard, 0, 0, 34, u"Discussions (Vantorial BulletinBoard)"},
      {"BulletinBoard-22", "IPF.Note", kFolderKindBulletinBoard, kModifyDiscussions, 1, 55,
       u"Discussions (Vantorial BulletinBoard)"},
      {"Weblog-24", "IPF.Note", kFolderKindWeblog, 0, 0, 34, u"Engineering weblog (Vantorial Weblog)"},
      {"Wiki-23", "IPF.Note", kFolderKindUnresolved, kModifyWebObjects, 1, 59, u"Handbook wiki (Vantorial Wiki)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    store_.modifyOptions = c.options;
    IItemObj* item = Open(c.handle);
    ASSERT_TRUE(item);
    VNObjectDescriptorFolder folder;
    FakeOwner owner(&folder, &store_, &subtreeOwner_);
    ASSERT_EQ(folder.InitFromServerObject(&owner, item), S_OK);
    // Released straight after InitFromServerObject, so the values checked below come from the
    // descriptor and don't lean on a reference the test holds.
    item->Release();
    EXPECT_EQ(folder.GetClass(), c.folderClass);
    EXPECT_EQ(folder.GetKind(), c.kind);
    EXPECT_EQ(folder.GetAccessLevel(), c.level);
    EXPECT_EQ(folder.GetAccess(), c.access);
    EXPECT_EQ(folder.GetServerReference(), c.handle);
    EXPECT_EQ(folder.GetFolderType(), static_cast<int>(FOLDER_GENERIC));
    EXPECT_EQ(DisplayName(folder, owner), c.shown);
    const std::string path = reinterpret_cast<const char*>(folder.EntryId() + kEntryIdPathOffset);
    // The folder's path is its record number put before the parent's whole path: number 9 below a
    // parent "1-0.fld" would read "9-1-0.fld".
    EXPECT_EQ(path, std::to_string(folder.GetRecordNumber()) + "-" +
                        reinterpret_cast<const char*>(subtree_.EntryId() + kEntryIdPathOffset));
  }
}

// The name is stored bare and the decoration is added when it is read. CheckPropWrite has to undo
// this, because a client that writes back what it has read would otherwise see the decoration
// twice.
TEST_F(FolderTest, DecoratedNamesAreStrippedOnWriteBack) {
  IItemObj* item = Open("Calendar-21");
  VNObjectDescriptorFolder folder;
  FakeOwner owner(&folder, &store_, &subtreeOwner_);
  ASSERT_EQ(folder.InitFromServerObject(&owner, item), S_OK);
  item->Release();
  folder.SetDisplayName(u"Projects");
  EXPECT_EQ(DisplayName(folder, owner), u"Projects (Vantorial Calendar)");
  EXPECT_EQ(DisplayName(folder, owner, PROP_TAG(PT_STRING8, 0x3001)), u"Projects (Vantorial Calendar)");

  vntest::PropertyBag cached;
  SPropValue writes[3] = {};
  // The second argument of CheckPropWrite picks one of these three: a decorated name, a decoration
  // without a name, and a plain name as an 8-bit string.
  writes[0].ulPropTag = PR_DISPLAY_NAME_W;
  writes[0].Value.lpszW = const_cast<WCHAR*>(u"Plans (Vantorial Calendar)");
  writes[1].ulPropTag = PR_DISPLAY_NAME_W;
  writes[1].Value.lpszW = const_cast<WCHAR*>(u" (Vantorial Calendar)");
  writes[2].ulPropTag = PROP_TAG(PT_STRING8, 0x3001);
  writes[2].Value.lpszA = const_cast<char*>("Undecorated");
  MAPIPropProblems problems(true);
  // kHandled tells the caller not to write the value itself: the folder has put the stripped name
  // into cached, noted the change in its flags and told its owner through OnValueWrittenInstead.
  EXPECT_EQ(folder.CheckPropWrite(writes, 0, &problems, &cached, &owner), kHandled);
  EXPECT_EQ(folder.GetDisplayName(), u"Plans");
  ASSERT_NE(cached.Find(PR_DISPLAY_NAME_W), nullptr);
  EXPECT_EQ(std::u16string(cached.Find(PR_DISPLAY_NAME_W)->Value.lpszW), u"Plans");
  EXPECT_EQ(owner.writtenInstead, std::vector<ULONG>{PR_DISPLAY_NAME_W});
  EXPECT_TRUE(folder.GetFlags() & kDescriptorNameChanged);
  EXPECT_EQ(DisplayName(folder, owner), u"Plans (Vantorial Calendar)");
  // Only the decoration: no name left.
  EXPECT_EQ(folder.CheckPropWrite(writes, 1, &problems, &cached, &owner), kHandled);
  EXPECT_EQ(folder.GetDisplayName(), u"Plans");
  // A name without the decoration is written as it stands.
  EXPECT_EQ(folder.CheckPropWrite(writes, 2, &problems, &cached, &owner), kNotHandled);
  // Detach passes the array to the test, which frees it. One problem is expected, with index 1:
  // the refused write is reported by its place in writes, and the other two add nothing.
  SPropProblemArray* array = nullptr;
  problems.Detach(&array);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->cProblem, 1u);
  EXPECT_EQ(array->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(array->aProblem[0].scode, E_INVALIDARG);
  MAPIFreeBuffer(array);

  // Plain folders take the written name themselves and let the cache write it.
  IItemObj* collection = Open("Collection-13");
  VNObjectDescriptorFolder plain;
  FakeOwner plainOwner(&plain, &store_, &subtreeOwner_);
  ASSERT_EQ(plain.InitFromServerObject(&plainOwner, collection), S_OK);
  collection->Release();
  // A collection has no decoration, so the bracketed text counts as part of the name and is kept.
  // The problem list may be null here, as nothing is refused.
  EXPECT_EQ(plain.CheckPropWrite(writes, 0, nullptr, &cached, &plainOwner), kNotHandled);
  EXPECT_EQ(plain.GetDisplayName(), u"Plans (Vantorial Calendar)");
  // Identifiers are never written; a row id is taken.
  SPropValue identity[2] = {};
  identity[0].ulPropTag = PR_ENTRYID;
  identity[1].ulPropTag = PR_ROWID;
  identity[1].Value.l = 4711;
  MAPIPropProblems refused(true);
  // Handled can also mean refused: the identifier adds a problem and isn't taken. The row id below
  // is handled too, but by storing it in the descriptor.
  EXPECT_EQ(plain.CheckPropWrite(identity, 0, &refused, &cached, &plainOwner), kHandled);
  EXPECT_EQ(refused.Count(), 1u);
  EXPECT_EQ(plain.CheckPropWrite(identity, 1, &refused, &cached, &plainOwner), kHandled);
  EXPECT_EQ(plain.GetRowId(), 4711);
}

TEST_F(FolderTest, MarkupInNamesIsConvertedOnlyWhenBalanced) {
  IItemObj* item = Open("Collection-13");
  VNObjectDescriptorFolder folder;
  FakeOwner owner(&folder, &store_, &subtreeOwner_);
  ASSERT_EQ(folder.InitFromServerObject(&owner, item), S_OK);
  item->Release();
  folder.SetDisplayName(u"A <b>B</b>");
  EXPECT_EQ(DisplayName(folder, owner), u"A B");
  std::u16string converted;
  EXPECT_EQ(folder.ResolveDisplayNameMarkup(&converted), 1);
  // A lone "<" has no partner, so the text isn't treated as markup: ResolveDisplayNameMarkup
  // returns 0 and the name is shown unchanged, whereas the balanced name before returned 1 and
  // lost its tags.
  folder.SetDisplayName(u"x < y");
  EXPECT_EQ(DisplayName(folder, owner), u"x < y");
  EXPECT_EQ(folder.ResolveDisplayNameMarkup(&converted), 0);
  // Without the client's conversion the plain name stays.
  vnclient::RevokeClientClasses();
  folder.SetDisplayName(u"A <b>B</b>");
  EXPECT_EQ(DisplayName(folder, owner), u"A <b>B</b>");
  // Puts back what was revoked above, so tests that run later in the same process find the
  // client's conversion again.
  vnclient::RegisterClientClasses();
}

TEST_F(FolderTest, MappedObjectsReadAsShortcutsInTheHierarchyTable) {
  IServerMapStore* objectMap = nullptr;
  ASSERT_EQ(server_->GetObjectMap(&objectMap), S_OK);
  LONG status = -1;
  objectMap->Load(&status);
  struct Case {
    LONG number;
    const char* reference;
    const char16_t* name;
  };
  for (const Case& c : {Case{1, "Collection-15 [MAP-1]", u"Project Aurora"}, Case{2, "Workspace-12 [MAP-2]", u"Finance"}}) {
    SCOPED_TRACE(c.reference);
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    key.lVal = c.number;
    IServerObject* mapped = nullptr;
    ASSERT_EQ(objectMap->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &mapped), S_OK);
    VNObjectDescriptorFolder folder;
    FakeOwner owner(&folder, &store_, &subtreeOwner_);
    // FormatMappedName builds the reference from the mapped object and its map number, as in
    // "Collection-15 [MAP-1]", and makes the descriptor a link. GetMapNumber then gives the number
    // back and returns 0 for success.
    ASSERT_EQ(folder.FormatMappedName(mapped), S_OK);
    mapped->Release();
    EXPECT_EQ(folder.GetServerReference(), c.reference);
    EXPECT_EQ(folder.IsLinkObject(), 1);
    ULONG number = 0;
    EXPECT_EQ(folder.GetMapNumber(&number), 0);
    EXPECT_EQ(number, static_cast<ULONG>(c.number));
    folder.SetDisplayName(c.name);
    SPropValue reference = {};
    reference.ulPropTag = kPropServerReference;
    reference.Value.lpszA = const_cast<char*>(c.reference);
    folder.AbsorbProps(&owner, &reference, 1);
    EXPECT_EQ(folder.GetKind(), kFolderKindMapped);
    EXPECT_EQ(DisplayName(folder, owner), c.name);
    // The prefix depends on the reading: with the table flag on the owner or the sorting flag on
    // the store the name becomes a shortcut text, otherwise it stays bare. Each flag is cleared
    // afterwards so that it can't affect the next check, and store_ is shared by both rounds.
    owner.flags = kFolderFlagTableRead;
    EXPECT_EQ(DisplayName(folder, owner), u"Shortcut to '" + std::u16string(c.name) + u"'");
    owner.flags = 0;
    store_.flags = kStoreFlagSortingHierarchy;
    EXPECT_EQ(DisplayName(folder, owner), u"Shortcut to '" + std::u16string(c.name) + u"'");
    store_.flags = 0;
  }
  // The server itself is no mapped object.
  VNObjectDescriptorFolder unmapped;
  EXPECT_TRUE(FAILED(unmapped.FormatMappedName(server_)));
  // Starts at 7 to show that GetMapNumber writes 0 as well as returning 1 when there is no map
  // number.
  ULONG number = 7;
  EXPECT_EQ(unmapped.GetMapNumber(&number), 1);
  EXPECT_EQ(number, 0u);
  objectMap->Release();
}

// AbsorbProps is the step that works out the kind, even when it is called without properties. A
// special folder's identifier wins over a collection parent, and the container class decides for
// folders directly below the subtree, including one flagged as a personal collection.
TEST_F(FolderTest, StoreMadeFoldersTakeTheirKindFromParentAndClass) {
  struct Case {
    const char* folderClass;
    int kind;
  };
  // A longer class still matches by its start, so "IPF.Task.Sub" counts as tasks; "IPF.Note"
  // settles nothing for a store-made folder and leaves the kind unresolved.
  for (const Case& c : {Case{"IPF.Contact", kFolderKindContacts}, Case{"IPF.Task.Sub", kFolderKindTasks},
                        Case{"IPF.Journal", kFolderKindJournal}, Case{"IPF.Note", kFolderKindUnresolved}}) {
    VNObjectDescriptorFolder folder;
    FakeOwner owner(&folder, &store_, &subtreeOwner_);
    ASSERT_EQ(folder.InitLocal(&owner, FOLDER_GENERIC, u"Local"), S_OK);
    SPropValue cls = {};
    cls.ulPropTag = PR_CONTAINER_CLASS_A;
    cls.Value.lpszA = const_cast<char*>(c.folderClass);
    folder.AbsorbProps(&owner, &cls, 1);
    EXPECT_EQ(folder.GetKind(), c.kind) << c.folderClass;
  }
  // Below a collection folder a store-made folder is a collection with the parent's code.
  IItemObj* item = Open("Collection-13");
  VNObjectDescriptorFolder collection;
  FakeOwner collectionOwner(&collection, &store_, &subtreeOwner_);
  ASSERT_EQ(collection.InitFromServerObject(&collectionOwner, item), S_OK);
  item->Release();
  VNObjectDescriptorFolder local;
  FakeOwner localOwner(&local, &store_, &collectionOwner);
  ASSERT_EQ(local.InitLocal(&localOwner, FOLDER_GENERIC, u"Drafts"), S_OK);
  local.AbsorbProps(&localOwner, nullptr, 0);
  EXPECT_EQ(local.GetKind(), kFolderKindCollection);
  EXPECT_EQ(local.GetTypeCode(), kTypeCollection);
  EXPECT_EQ(local.GetAccess(), 63);
  // Special folders by their identifier; personal collections by their class.
  std::vector<BYTE> wastebasket(local.EntryId(), local.EntryId() + kEntryIdBytes);
  // Registers the local folder's own identifier as the wastebasket. specialLoaded can stay false,
  // because the fake store's lookup by identifier doesn't ask for it.
  store_.special[PR_IPM_WASTEBASKET_ENTRYID] = wastebasket;
  VNObjectDescriptorFolder reopened;
  FakeOwner reopenedOwner(&reopened, &store_, &collectionOwner);
  reopened.InitWithEntryId(&reopenedOwner, wastebasket.data());
  reopened.AbsorbProps(&reopenedOwner, nullptr, 0);
  EXPECT_EQ(reopened.GetKind(), kFolderKindWastebasket);
  VNObjectDescriptorFolder personal;
  FakeOwner personalOwner(&personal, &store_, &subtreeOwner_);
  personalOwner.flags = kFolderFlagPersonalCollection;
  personal.SetClass("IPF.Appointment");
  personal.AbsorbProps(&personalOwner, nullptr, 0);
  EXPECT_EQ(personal.GetKind(), kFolderKindCalendar);
  EXPECT_EQ(personal.GetBaseTypeCode(), kTypeCalendar);
  EXPECT_EQ(root_.GetKind(), kFolderKindRoot);
  EXPECT_EQ(subtree_.GetKind(), kFolderKindIpmSubtree);
  EXPECT_EQ(root_.GetRecordNumber(), 0u);
}

TEST_F(FolderTest, DefaultViewOnlyWhileTheViewDefinitionExists) {
  IItemObj* item = Open("Collection-13");
  VNObjectDescriptorFolder folder;
  FakeOwner owner(&folder, &store_, &subtreeOwner_);
  ASSERT_EQ(folder.InitFromServerObject(&owner, item), S_OK);
  item->Release();
  // mkdtemp replaces the six X characters in place, so the path needs writable storage and is
  // final only after that call.
  std::string scratch = (std::filesystem::temp_directory_path() / "vnviews-XXXXXX").string();
  ASSERT_NE(mkdtemp(scratch.data()), nullptr);
  std::filesystem::create_directories(scratch + "/MAPIView");
  std::u16string windows(scratch.begin(), scratch.end());
  for (auto& c : windows) c = c == u'/' ? u'\\' : c;
  vntest::SetStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location", u"Data.OLClient", windows);
  MAPIPropValues missing(1);
  ASSERT_EQ(missing.Allocate(1), S_OK);
  // A missing view file still gets an answer, PT_ERROR with kHandled, whereas a null value list
  // further down gives kNotHandled.
  EXPECT_EQ(folder.GetComputedProp(PR_DEFAULT_VIEW_ENTRYID, &missing, nullptr, &owner), kHandled);
  EXPECT_EQ(PROP_TYPE(missing[0].ulPropTag), static_cast<ULONG>(PT_ERROR));
  std::ofstream(scratch + "/MAPIView/col.vdm") << "view";
  MAPIPropValues found(1);
  ASSERT_EQ(found.Allocate(1), S_OK);
  EXPECT_EQ(folder.GetComputedProp(PR_DEFAULT_VIEW_ENTRYID, &found, nullptr, &owner), kHandled);
  ASSERT_EQ(found[0].ulPropTag, PR_DEFAULT_VIEW_ENTRYID);
  std::string folderPath = reinterpret_cast<const char*>(folder.EntryId() + kEntryIdPathOffset);
  // Only "fld" is cut and the dot stays, so a folder "9-1-0.fld" becomes "9-1-0." and the expected
  // view path "0-9-1-0.col.vdm".
  folderPath.resize(folderPath.size() - std::strlen("fld"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found[0].Value.bin.lpb + kEntryIdPathOffset)),
            "0-" + folderPath + "col.vdm");
  EXPECT_EQ(folder.GetComputedProp(PR_DEFAULT_VIEW_ENTRYID, nullptr, nullptr, &owner), kNotHandled);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvik\\Vantorial Client\\Location");
}

TEST_F(FolderTest, SiblingOrderAndRows) {
  VNObjectDescriptorFolder a, b, c;
  // The first two folders share a kind and differ in number, 9 before 12. The third has the
  // smallest number, 1, but still comes after the first, so the kind weighs more than the number.
  a.SetServerIdentity(2, 2, 9);
  b.SetServerIdentity(2, 2, 12);
  c.SetServerIdentity(5, 5, 1);
  FakeOwner ao(&a, &store_, &subtreeOwner_), bo(&b, &store_, &subtreeOwner_), co(&c, &store_, &subtreeOwner_);
  a.AbsorbProps(&ao, nullptr, 0);
  b.AbsorbProps(&bo, nullptr, 0);
  c.AbsorbProps(&co, nullptr, 0);
  EXPECT_LT(a.Compare(b), 0);
  EXPECT_GT(b.Compare(a), 0);
  EXPECT_LT(a.Compare(c), 0);  // kind 15 before kind 16
  EXPECT_EQ(a.Compare(a), 0);
  VNObjectDescriptorFolder x, y;
  FakeOwner xo(&x, &store_, &subtreeOwner_), yo(&y, &store_, &subtreeOwner_);
  ASSERT_EQ(x.InitLocal(&xo, FOLDER_GENERIC, u"Beta"), S_OK);
  ASSERT_EQ(y.InitLocal(&yo, FOLDER_GENERIC, u"Alpha"), S_OK);
  // Local folders of one type sort by name. In the next line the type decides first:
  // FOLDER_GENERIC is 1 and FOLDER_SEARCH is 2, so "Beta" comes before a search folder called
  // "Alpha".
  EXPECT_GT(x.Compare(y), 0);
  EXPECT_LT(x.CompareTypeAndName(FOLDER_SEARCH, "Alpha"), 0);

  SPropValue row[8] = {};
  ULONG count = 0;
  x.SetClass("IPF.Note");
  // Fills row from count on and moves count forward, so the array needs room for six values here.
  // Their order is fixed, with folder type, class and name in slots 3 to 5.
  x.AppendHierarchyRowProps(&count, row);
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(row[3].ulPropTag, PR_FOLDER_TYPE);
  EXPECT_EQ(row[3].Value.l, static_cast<LONG>(FOLDER_GENERIC));
  EXPECT_STREQ(row[4].Value.lpszA, "IPF.Note");
  EXPECT_EQ(std::u16string(row[5].Value.lpszW), u"Beta");
}

TEST_F(FolderTest, WhatFoldersAndMessagesDoNotComputeTheStoreAnswers) {
  IItemObj* item = Open("Collection-13");
  VNObjectDescriptorFolder folder;
  FakeOwner owner(&folder, &store_, &subtreeOwner_);
  ASSERT_EQ(folder.InitFromServerObject(&owner, item), S_OK);
  item->Release();
  // Each answered call takes the next free slot, so the checks below read slots 0 to 3 in the
  // order of the calls.
  MAPIPropValues values(4);
  ASSERT_EQ(values.Allocate(4), S_OK);
  EXPECT_EQ(folder.GetComputedProp(PR_MDB_PROVIDER, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(values[0].Value.bin.cb, 16u);
  EXPECT_EQ(folder.GetComputedProp(kPropServerId, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(values[1].Value.l, static_cast<LONG>(store_.serverId));
  EXPECT_EQ(folder.GetComputedProp(PR_DISPLAY_TYPE, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(values[2].Value.l, 0x01000000);

  // Never initialised, which is enough here: the support mask comes from the store's descriptor,
  // not from anything the message itself holds.
  VNObjectDescriptorMessage message;
  FakeOwner messageOwner(&message, &store_, &owner);
  EXPECT_EQ(message.GetComputedProp(PR_STORE_SUPPORT_MASK, &values, nullptr, &messageOwner), kHandled);
  EXPECT_EQ(values[3].Value.l, static_cast<LONG>(kStoreSupportMask));

  // The folder property list: what the descriptor serves outside the reserved ranges.
  MAPIPropTagList tags(16);
  folder.AddServedTags(tags, &owner);
  std::vector<ULONG> served;
  for (ULONG i = 0; i < tags.Count(); ++i) served.push_back(tags.TagAt(i));
  // The comparison covers the order too, so a newly served tag has to be added here in its place.
  EXPECT_EQ(served, (std::vector<ULONG>{PR_FOLDER_TYPE, PR_CONTAINER_CLASS_A, PR_DISPLAY_NAME_W, PR_ROWID, PR_DEPTH}));
}

}  // namespace
