// What a folder takes from and gives to its server container: the counts of the load
// columns, the bulletin boards' expiry codes, the computed PR_SUBFOLDERS and PR_CONTENT_COUNT,
// and the container class written on a new folder with the server class the user assigned.
#include "folders/folder_item_data.h"
#include "support/ole_holders.h"
#include "storekit/properties/prop_values.h"
#include "tests/messages/commit_fixture.h"
#include "server/creation_types.h"

namespace vntest {
namespace {

class FolderItemDataTest : public CommitTest {
 protected:
  // A new folder below the server collection, as CreateFolder makes it.
  VNMAPIFolder* NewChildFolder(VNMAPIFolder* parent, const char16_t* name) {
    VNMAPIFolder* child = nullptr;
    EXPECT_EQ(parent->CreateChildFolder(FOLDER_GENERIC, name, nullptr, kCreateChildWideTexts, &child), S_OK);
    if (child) folders_.push_back(child);
    return child;
  }
  static HRESULT WriteClass(VNMAPIFolder* folder, const char16_t* containerClass) {
    SPropValue value{};
    value.ulPropTag = PR_CONTAINER_CLASS_W;
    value.Value.lpszW = const_cast<WCHAR*>(containerClass);
    return static_cast<IMAPIFolder*>(folder)->SetProps(1, &value, nullptr);
  }
  // What the last container creation sent: its class code and its "OutlookFolderClass".
  static LONG CreatedClass() {
    const auto stores = Stores();
    return stores.empty() || stores.back().call != "Create" ? -1 : stores.back().classCode;
  }
  static std::string CreatedFolderClass() {
    const auto stores = Stores();
    if (stores.empty()) return "(nothing created)";
    auto found = stores.back().properties.find("OutlookFolderClass");
    return found == stores.back().properties.end() ? "(none)" : found->second;
  }
};

TEST_F(FolderItemDataTest, CountsAreTakenOnlyFromTheirExactTagsAndPositions) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  FolderItemData data(policies);
  SPropValue row[14] = {};
  for (ULONG i = 0; i < 14; ++i) row[i].ulPropTag = PROP_TAG(PT_LONG, 0x6700 + i);
  row[8].ulPropTag = PR_SUBFOLDERS;
  row[8].Value.b = 1;
  row[9].ulPropTag = PR_STATUS;
  row[9].Value.l = 7;
  row[10].ulPropTag = PR_CONTENT_COUNT;
  row[10].Value.l = 12;
  row[11].ulPropTag = PR_CONTENT_UNREAD;
  row[11].Value.l = 3;
  // The associated count in another type and the subfolder count at another place are not taken.
  row[12].ulPropTag = PROP_TAG(PT_I2, PROP_ID(PR_ASSOC_CONTENT_COUNT));
  row[12].Value.i = 5;
  row[7].ulPropTag = kPropSubfolderCount;
  row[7].Value.l = 4;
  data.LoadCountsFromRow(row, 14);
  EXPECT_EQ(data.GetHasSubfolders(), 1u);
  EXPECT_EQ(data.GetStatus(), 7u);
  EXPECT_EQ(data.GetContentCount(), 12);
  EXPECT_EQ(data.GetUnreadCount(), 3);
  EXPECT_EQ(data.GetAssocContentCount(), -1);
  EXPECT_EQ(data.GetSubfolderCount(), -1);
  // A short row takes what it has.
  FolderItemData shortRow(policies);
  shortRow.LoadCountsFromRow(row, 10);
  EXPECT_EQ(shortRow.GetStatus(), 7u);
  EXPECT_EQ(shortRow.GetContentCount(), -1);
}

TEST_F(FolderItemDataTest, ExpireCodesGiveTheLifeOfBulletins) {
  VNMAPIFolder* board = ServerFolder(u"BulletinBoard-603");
  // The board's own code, read when its counts load: 1 is a day.
  EXPECT_EQ(board->ItemData().GetExpirySeconds(), 86400);
  struct Case {
    const char16_t* code;  // null: no property
    int answer;
    LONGLONG seconds;
  } cases[] = {{u"0", 0, 3600},   {u"1", 0, 86400},     {u"9", 0, 5184000}, {u"10", 0, -1},
               {u"11", 0, 0},     {u"7 days", 0, 1209600}, {u"never", 0, 0},  {u"", 1, 0},
               {nullptr, 1, 0}};
  for (const Case& c : cases) {
    IItemObj* item = OpenItem(u"BulletinBoard-603");
    OwnedBstr name(u"expire");
    OwnedVariant value;
    if (c.code) {
      V_VT(value.Out()) = VT_BSTR;
      V_BSTR(&value.Get()) = SysAllocString(c.code);
    }
    item->SetProperty(name.Get(), 7, value.Get());
    FolderItemData data(board);
    EXPECT_EQ(data.ReadExpire(item), c.answer) << (c.code ? AnsiOfWide(c.code) : "none");
    EXPECT_EQ(data.GetExpirySeconds(), c.seconds) << (c.code ? AnsiOfWide(c.code) : "none");
    item->Release();
  }
}

TEST_F(FolderItemDataTest, CollectionsHaveSubfoldersUntilCountedAndUncountedServerFoldersNoContentCount) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  MAPIPropValues values(4);
  ASSERT_EQ(policies->ItemData().ComputeProp(PR_SUBFOLDERS, &values), kItemDataHandled);
  ASSERT_EQ(values.Count(), 1u);
  EXPECT_EQ(values[0].Value.b, 1);
  // Counted, the cache's empty child-folder directory decides.
  policies->ItemData().SetSubfolderCount(0);
  MAPIPropValues counted(4);
  ASSERT_EQ(policies->ItemData().ComputeProp(PR_SUBFOLDERS, &counted), kItemDataHandled);
  EXPECT_EQ(counted[0].Value.b, 0);
  // An uncounted server folder does not know its messages.
  policies->ItemData().SetContentCount(-1);
  EXPECT_EQ(policies->ItemData().ComputeProp(PR_CONTENT_COUNT, nullptr), kItemDataHandled);
  MAPIPropValues contents(4);
  ASSERT_EQ(policies->ItemData().ComputeProp(PR_CONTENT_COUNT, &contents), kItemDataHandled);
  EXPECT_EQ(PROP_TYPE(contents[0].ulPropTag), static_cast<ULONG>(PT_ERROR));
  // A known count is the cache's.
  policies->ItemData().SetContentCount(4);
  EXPECT_EQ(policies->ItemData().ComputeProp(PR_CONTENT_COUNT, nullptr), kItemDataNotHandled);
}

TEST_F(FolderItemDataTest, AnUncountedLocalFolderCountsItsCachedMessages) {
  const SpecialFolderMaps::Entry* wasteEntry = nullptr;
  ASSERT_EQ(logged_.Object()->SpecialFolders().FindByTag(PR_IPM_WASTEBASKET_ENTRYID, &wasteEntry), S_OK);
  VNMAPIFolder* waste = nullptr;
  ASSERT_EQ(logged_.Object()->OpenSpecialFolderEntry(*wasteEntry, &waste), S_OK);
  folders_.push_back(waste);
  ASSERT_EQ(waste->GetKind(), kFolderKindWastebasket);
  auto counted = [&](const char* when) {
    waste->ItemData().SetContentCount(-1);
    EXPECT_EQ(waste->ItemData().ComputeProp(PR_CONTENT_COUNT, nullptr), kItemDataHandled) << when;
    MAPIPropValues values(2);
    EXPECT_EQ(waste->ItemData().ComputeProp(PR_CONTENT_COUNT, &values), kItemDataHandled) << when;
    return values.Count() == 1 && values[0].ulPropTag == PR_CONTENT_COUNT ? values[0].Value.l : -1;
  };
  // Never given a directory of messages: none, not "not found".
  EXPECT_EQ(counted("without a directory"), 0);
  Held<VNMAPIMessage> first{LoadMessage(waste, u"Document-100")};
  Held<VNMAPIMessage> second{LoadMessage(waste, u"Document-101")};
  EXPECT_EQ(counted("with two entries"), 2);
  // Through the folder's own GetProps, as the store's callers read it.
  waste->ItemData().SetContentCount(-1);
  SizedSPropTagArray(1, tag) = {1, {PR_CONTENT_COUNT}};
  ULONG count = 0;
  LPSPropValue value = nullptr;
  ASSERT_EQ(static_cast<IMAPIFolder*>(waste)->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &count, &value), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(value[0].ulPropTag, static_cast<ULONG>(PR_CONTENT_COUNT));
  EXPECT_EQ(value[0].Value.l, 2);
  MAPIFreeBuffer(value);
}

TEST_F(FolderItemDataTest, ANewFolderTakesItsServerClassFromItsContainerClass) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  // A class the user assigned for folders of IPF.Contact below collections.
  SetStringValue(HKEY_CURRENT_USER, AssignmentSection(kTypeCollection), u"IPF.Contact", u"Workspace");
  struct Case {
    const char16_t* name;
    const char16_t* containerClass;
    LONG code;
  } cases[] = {
      {u"Meetings", u"IPF.Appointment", kTypeCalendar},
      {u"Meetings 2", u"ipf.appointment", kTypeCalendar},
      {u"Notes", u"IPF.Note", kTypeCollection},
      {u"People", u"IPF.Contact", kTypeWorkspace},
  };
  // Each write is saved at once: the new container is created with its class.
  for (const Case& c : cases) {
    VNMAPIFolder* folder = NewChildFolder(policies, c.name);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(WriteClass(folder, c.containerClass), S_OK) << AnsiOfWide(c.name);
    EXPECT_EQ(CreatedClass(), c.code) << AnsiOfWide(c.name);
    EXPECT_EQ(CreatedFolderClass(), AnsiOfWide(c.containerClass)) << AnsiOfWide(c.name);
    EXPECT_EQ(Stores().back().title, AnsiOfWide(c.name));
    EXPECT_EQ(folder->ItemData().LinkedItem(), nullptr);
    EXPECT_EQ(folder->GetKind(), kFolderKindCollection) << AnsiOfWide(c.name);
  }
  // The sticky-note class is kept as a note class and makes a bulletin board.
  VNMAPIFolder* board = NewChildFolder(policies, u"Stickies");
  ASSERT_EQ(WriteClass(board, u"IPF.StickyNote"), S_OK);
  EXPECT_EQ(CreatedClass(), kTypeBulletinBoard);
  EXPECT_EQ(CreatedFolderClass(), "IPF.Note");
  EXPECT_EQ(board->GetKind(), kFolderKindBulletinBoard);
  // A machine that keeps the class off the server writes none.
  SetOptionWord4(kOptions4NoOutlookFolderClass);
  VNMAPIFolder* quiet = NewChildFolder(policies, u"Quiet");
  ASSERT_EQ(WriteClass(quiet, u"IPF.Appointment"), S_OK);
  EXPECT_EQ(CreatedClass(), kTypeCalendar);
  EXPECT_EQ(CreatedFolderClass(), "(none)");
  RegDeleteTreeW(HKEY_CURRENT_USER, AssignmentSection(kTypeCollection).c_str());
}

TEST_F(FolderItemDataTest, ClassNamesThatAreNoSingleSectionAreNeverLookedUp) {
  // A value the user wrote for a default class is taken; a class name with a backslash would
  // name another section and is not looked up.
  SetStringValue(HKEY_CURRENT_USER, AssignmentSection(kTypeCollection), u"IPF.Note", u"Workspace");
  EXPECT_EQ(ResolveCreationType(kTypeCollection, u"IPF.Note"), kTypeWorkspace);
  EXPECT_EQ(ResolveCreationType(kTypeCollection, u"IPF.Task"), kTypeCollection);
  // A class no handle table knows gives 0.
  SetStringValue(HKEY_CURRENT_USER, AssignmentSection(kTypeCollection), u"IPF.Journal", u"NoSuchClass");
  EXPECT_EQ(ResolveCreationType(kTypeCollection, u"IPF.Journal"), 0);
  // Codes without a class name (unused built-in codes) keep their default.
  EXPECT_EQ(ResolveCreationType(kTypeUnknown, u"IPF.Note"), kTypeUnknown);
  RegDeleteTreeW(HKEY_CURRENT_USER, AssignmentSection(kTypeCollection).c_str());
}

}  // namespace
}  // namespace vntest
