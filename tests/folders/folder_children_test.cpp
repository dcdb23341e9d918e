// Child folders: CreateFolder and CreateChildFolder (names, duplicates, OPEN_IF_EXISTS and
// the store's validation, refusals) and OpenEntry's folder cases.
#include <cstring>
#include <vector>

#include "messages/pages/summary_message.h"
#include "server/object_handles.h"
#include "tests/folders/folder_fixture.h"

namespace vntest {
namespace {

std::u16string DisplayName(VNMAPIFolder* folder) {
  TagArray tags({PR_DISPLAY_NAME_W});
  PropValues values;
  EXPECT_EQ(folder->GetProps(tags.get(), MAPI_UNICODE, &values.count, &values.p), S_OK);
  return values.p && values[0].ulPropTag == PR_DISPLAY_NAME_W
             ? std::u16string(reinterpret_cast<const char16_t*>(values[0].Value.lpszW))
             : u"<none>";
}

TEST_F(FolderTest, CreateFolderTakesNarrowAndWideNamesAndRefusesATakenNameUnlessAskedToOpen) {
  VNMAPIFolder* root = RootFolder();
  IMAPIFolder* made = nullptr;
  // With flags 0 the name is read as narrow text, so the char pointer is cast to LPTSTR; with
  // MAPI_UNICODE the same parameter must point to UTF-16.
  ASSERT_EQ(root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char*>("Inbox")), nullptr, nullptr,
                               0, &made),
            S_OK);
  FolderRef inbox{GetProviderFolder(made)};
  made->Release();
  EXPECT_EQ(DisplayName(inbox.p), u"Inbox");
  // The euro sign lies outside Latin-1, so an exact match shows that the name did not pass through
  // a one-byte form.
  FolderRef wide{MakeChild(root, u"Grüße €")};
  EXPECT_EQ(DisplayName(wide.p), u"Grüße €");

  // A second folder of a taken name, narrow or wide, is refused and none is made.
  LONG before = 0;
  ASSERT_EQ(root->CountCachedChildren(MAPI_FOLDER, &before), S_OK);
  // Name and flag must change together, since the flag alone tells CreateFolder how to read the
  // pointer. Both passes collide with the Inbox that was made from a narrow name.
  for (const ULONG flags : {0u, static_cast<ULONG>(MAPI_UNICODE)}) {
    const void* name = flags ? static_cast<const void*>(u"Inbox") : static_cast<const void*>("Inbox");
    // Starts as a non-null dummy, so the null check after the call proves that a refused creation
    // clears the caller's pointer.
    IMAPIFolder* again = reinterpret_cast<IMAPIFolder*>(1);
    EXPECT_EQ(root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<void*>(name)), nullptr, nullptr,
                                 flags, &again),
              MAPI_E_COLLISION);
    EXPECT_EQ(again, nullptr);
  }
  LONG after = 0;
  ASSERT_EQ(root->CountCachedChildren(MAPI_FOLDER, &after), S_OK);
  EXPECT_EQ(after, before);
  FolderRef opened{MakeChild(root, u"Inbox", MAPI_UNICODE | OPEN_IF_EXISTS)};
  EXPECT_EQ(PathOf(opened.p), PathOf(inbox.p)) << "the first folder of that name";
  // This switch belongs to the store that the whole test shares, so it goes back to false at once;
  // otherwise later creations would also skip the search for an existing name.
  store_->validating = true;
  // Same name and flags as the call before, yet a different path comes back: from here on the root
  // holds two folders called Inbox.
  FolderRef validated{MakeChild(root, u"Inbox", MAPI_UNICODE | OPEN_IF_EXISTS)};
  store_->validating = false;
  EXPECT_NE(PathOf(validated.p), PathOf(inbox.p)) << "validation makes every folder anew";

  // Comment, subfolders and the requested interface.
  VNMAPIFolder* leaf = nullptr;
  ASSERT_EQ(root->CreateChildFolder(FOLDER_GENERIC, u"Leaf", u"a comment",
                                    kCreateChildWideTexts | kCreateChildNoSubfolders, &leaf),
            S_OK);
  FolderRef leafRef{leaf};
  TagArray tags({PR_COMMENT_W, PR_SUBFOLDERS});
  PropValues values;
  // The values come back in the order of the tags, so index 0 is the comment and index 1 the
  // subfolder flag, which kCreateChildNoSubfolders must have left at 0.
  ASSERT_EQ(leaf->GetProps(tags.get(), MAPI_UNICODE, &values.count, &values.p), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(values[0].Value.lpszW)), u"a comment");
  EXPECT_EQ(values[1].Value.b, 0);
  LPMAPIFOLDER asMessage = reinterpret_cast<LPMAPIFOLDER>(1);
  EXPECT_EQ(root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Other")), nullptr,
                               &IID_IMessage, MAPI_UNICODE, &asMessage),
            E_NOINTERFACE);
  EXPECT_EQ(asMessage, nullptr);
  LONG children = 0;
  ASSERT_EQ(root->CountCachedChildren(MAPI_FOLDER, &children), S_OK);
  // Inbox, Grüße €, the Inbox made anew under validation and Leaf are four. If the root starts
  // empty, the fifth is Other, which stays counted although the interface asked for was refused.
  EXPECT_EQ(children, 5);
}

TEST_F(FolderTest, ContainersAreRefusedInTheServerRootDeletedItemsAndSpecialFolders) {
  VNMAPIFolder* root = RootFolder();
  FolderRef subtreeEntry{MakeChild(root, u"IPM_SUBTREE")};
  FolderRef wasteEntry{MakeChild(root, u"Deleted Items")};
  FolderRef inboxEntry{MakeChild(root, u"Inbox")};
  FolderRef subtree{AsSpecialFolder(*store_, subtreeEntry.p, PR_IPM_SUBTREE_ENTRYID)};
  FolderRef waste{AsSpecialFolder(*store_, wasteEntry.p, PR_IPM_WASTEBASKET_ENTRYID)};
  FolderRef inbox{AsSpecialFolder(*store_, inboxEntry.p, PROP_TAG(PT_BINARY, 0x660A))};
  // The kinds are asserted before the table runs, because the refusals below depend on them; a
  // folder that came back as an ordinary one would make those cases meaningless.
  ASSERT_EQ(subtree->GetKind(), kFolderKindIpmSubtree);
  ASSERT_EQ(waste->GetKind(), kFolderKindWastebasket);
  ASSERT_EQ(inbox->GetKind(), kFolderKindSpecial);

  struct Case {
    VNMAPIFolder* parent;
    ULONG flags;
    HRESULT result;
  };
  // The first three rows ask plainly and are refused. The next two repeat subtree and waste with
  // one extra flag each, and that flag lets the creation through. The subtree refused New in the
  // first row, so its S_OK with kCreateChildOpenIfExists means a folder was made, not found.
  const Case cases[] = {
      {subtree.p, 0, MAPI_E_NO_SUPPORT},
      {waste.p, 0, MAPI_E_NO_SUPPORT},
      {inbox.p, 0, MAPI_E_NO_SUPPORT},
      {subtree.p, kCreateChildOpenIfExists, S_OK},
      {waste.p, kCreateChildNoContainerCheck, S_OK},
      {root, 0, S_OK},
  };
  for (const Case& c : cases) {
    VNMAPIFolder* made = nullptr;
    const HRESULT hr =
        c.parent->CreateChildFolder(FOLDER_GENERIC, u"New", nullptr, kCreateChildWideTexts | c.flags, &made);
    EXPECT_EQ(hr, c.result) << c.parent->GetKind() << " " << c.flags;
    if (made) static_cast<IVNMapiFolder*>(made)->Release();
    // The error text is asked of the parent that refused, with the same result code, and only a
    // fragment is compared, so the rest of the message may change freely.
    if (FAILED(hr)) {
      EXPECT_EQ(made, nullptr);
      EXPECT_NE(ErrorText(c.parent, hr).find(u"may not be created in a container"), std::u16string::npos);
    }
  }

  // Server folders, known by their server handle: a collection takes new containers (marked
  // for the server), a calendar none.
  auto serverFolder = [&](const char16_t* name, const char* handle) {
    FolderRef entry{MakeChild(root, name)};
    SPropValue value{};
    value.ulPropTag = kPropServerReference;
    value.Value.lpszA = const_cast<char*>(handle);
    EXPECT_EQ(entry->SetPropsAndSave(1, &value), S_OK);
    VNMAPIFolder* folder = nullptr;
    EXPECT_EQ(Reopen(entry->Descriptor().EntryId(), &folder), S_OK);
    return folder;
  };
  FolderRef collection{serverFolder(u"Projects", "Collection-5")};
  FolderRef serverCalendar{serverFolder(u"Dates", "Calendar-7")};
  // The kind follows the handle, not the display name: Projects with Collection-5 is a collection,
  // Dates with Calendar-7 a calendar.
  ASSERT_EQ(collection->GetKind(), kFolderKindCollection);
  ASSERT_EQ(serverCalendar->GetKind(), kFolderKindCalendar);
  VNMAPIFolder* container = nullptr;
  ASSERT_EQ(collection->CreateChildFolder(FOLDER_GENERIC, u"New", nullptr, kCreateChildWideTexts, &container), S_OK);
  EXPECT_TRUE(container->GetFolderFlags() & kFolderFlagNewContainer);
  static_cast<IVNMapiFolder*>(container)->Release();
  // The released pointer is cleared so that it cannot be mistaken for a result of the next call.
  container = nullptr;
  EXPECT_EQ(serverCalendar->CreateChildFolder(FOLDER_GENERIC, u"New", nullptr, kCreateChildWideTexts, &container),
            MAPI_E_NO_SUPPORT);
  EXPECT_NE(ErrorText(serverCalendar.p, MAPI_E_NO_SUPPORT).find(u"may not be created in a container"),
            std::u16string::npos);

  // A calendar or bulletin board of the server takes no subfolder at all.
  for (const auto& [classCode, name] : {std::pair{kTypeCalendar, u"Calendar"}, std::pair{kTypeBulletinBoard, u"Board"}}) {
    FolderRef calendar{MakeChild(root, name)};
    // The identity is set on the live descriptor without a reopen, and the refusal already sees
    // it. It differs from the container refusal above: E_FAIL with another text, and
    // OPEN_IF_EXISTS does not get round it.
    calendar->Descriptor().SetServerIdentity(classCode, classCode, 42);
    LPMAPIFOLDER made = nullptr;
    EXPECT_EQ(calendar->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Sub")), nullptr,
                                     nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, &made),
              E_FAIL);
    EXPECT_EQ(made, nullptr);
    EXPECT_NE(ErrorText(calendar.p, E_FAIL).find(u"does not support creation of a sub-folder"), std::u16string::npos);
  }
}

TEST_F(FolderTest, OpenEntryOpensChildFoldersAndHandsTheRestToTheStore) {
  VNMAPIFolder* root = RootFolder();
  // Set on the root before anything is opened, so that the loop can check that a folder opened
  // through the root carries its parent's flag.
  root->AddFolderFlags(0x20000000);
  FolderRef child{MakeChild(root, u"Projects")};
  const BYTE* childId = child->Descriptor().EntryId();

  std::vector<BYTE> shortId(childId, childId + 64);
  constexpr size_t kWrapperBytes = 16;
  // The 16 bytes in front are filled with 0xEE to show that their content does not matter; the
  // full identifier follows them unchanged.
  std::vector<BYTE> wrapped(kWrapperBytes + kEntryIdBytes, 0xEE);
  std::memcpy(wrapped.data() + kWrapperBytes, childId, kEntryIdBytes);
  // Builds an identifier for a path in this store, then overwrites its kind field, so path and
  // kind can be varied separately. For instance, otherKind has the child's own path but kind 2,
  // and goes to the store instead of being opened here.
  auto idOf = [&](const char* path, LONG kind) {
    std::vector<BYTE> id(kEntryIdBytes);
    EXPECT_EQ(BuildEntryId(path, store_->uid, id.data()), S_OK);
    std::memcpy(id.data() + kEntryIdKindOffset, &kind, sizeof kind);
    return id;
  };
  const std::vector<BYTE> rootId = idOf("0.fld", 1);
  const std::vector<BYTE> missing = idOf(UnusedRootChildPath(child.p, 1000).c_str(), 1);
  // These have kind 1 like the child folder; the path's ending marks them as messages. The root
  // looks for them in its own cache and reports them missing without asking the store.
  const std::vector<BYTE> message = idOf("12-1-0.msg", 1);
  const std::vector<BYTE> associated = idOf("13-1-0.ams", 1);
  const std::vector<BYTE> otherKind = idOf(PathOf(child.p).c_str(), 2);
  const std::vector<BYTE> odd(20, 1);

  // An empty path means that no object may come back; toStore tells whether the store must have
  // been asked exactly once or not at all.
  struct Case {
    const char* what;
    const std::vector<BYTE>* id;
    const IID* iid;
    HRESULT result;
    ULONG type;
    bool toStore;
    std::string path;
  };
  const std::vector<BYTE> full(childId, childId + kEntryIdBytes);
  const Case cases[] = {
      {"child folder", &full, nullptr, S_OK, MAPI_FOLDER, false, PathOf(child.p)},
      {"64-byte form", &shortId, nullptr, S_OK, MAPI_FOLDER, false, PathOf(child.p)},
      {"wrapped by MAPI", &wrapped, nullptr, S_OK, MAPI_FOLDER, false, PathOf(child.p)},
      {"private interface", &full, &IID_IVNMapiFolder, S_OK, MAPI_FOLDER, false, PathOf(child.p)},
      {"not a message", &full, &IID_IMessage, E_NOINTERFACE, 0, false, ""},
      {"missing folder", &missing, nullptr, MAPI_E_NOT_FOUND, 0, false, ""},
      {"the root", &rootId, nullptr, S_OK, MAPI_FOLDER, true, "0.fld"},
      {"another kind", &otherKind, nullptr, E_NOINTERFACE, 0, true, ""},
      {"another size", &odd, nullptr, E_NOINTERFACE, 0, true, ""},
      {"message missing from the cache", &message, nullptr, MAPI_E_NOT_FOUND, 0, false, ""},
      {"associated message missing from the cache", &associated, nullptr, MAPI_E_NOT_FOUND, 0, false, ""},
  };
  for (const Case& c : cases) {
    // The log of store opens grows across the cases, so only the difference counts. It is what
    // separates two equal results: the IMessage request and the odd-sized identifier both give
    // E_NOINTERFACE, but only the second reaches the store.
    const size_t storeOpens = store_->storeOpens.size();
    // Starts at 99, a value no case expects, so a 0 after a failure was written by OpenEntry and
    // not left over.
    ULONG type = 99;
    IUnknown* object = nullptr;
    EXPECT_EQ(root->OpenEntry(static_cast<ULONG>(c.id->size()),
                              reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(c.id->data())), c.iid, 0, &type, &object),
              c.result)
        << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(store_->storeOpens.size() - storeOpens, c.toStore ? 1u : 0u) << c.what;
    if (!object) {
      EXPECT_TRUE(c.path.empty()) << c.what;
      continue;
    }
    FolderRef opened{GetProviderFolder(object)};
    object->Release();
    ASSERT_NE(opened.p, nullptr) << c.what;
    EXPECT_EQ(PathOf(opened.p), c.path) << c.what;
    // Only a folder opened by the root itself must have that very object as its parent and inherit
    // the flag; the root obtained from the store is exempt.
    if (!c.toStore) {
      EXPECT_EQ(opened->GetParentFolderObject(), root) << c.what;
      EXPECT_TRUE(opened->GetFolderFlags() & 0x20000000) << c.what;
    }
  }
  ULONG type = 0;
  IUnknown* object = nullptr;
  EXPECT_EQ(root->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK) << "no identifier: the store's root";
  if (object) object->Release();
}

}  // namespace
}  // namespace vntest

namespace vntest {

TEST_F(FolderTest, ThePostedItemsFolderMakesPostedMessages) {
  VNMAPIFolder* root = RootFolder();
  FolderRef wasteEntry{MakeChild(root, u"Deleted Items")};
  FolderRef postedEntry{MakeChild(root, u"Inbox")};
  FolderRef waste{AsSpecialFolder(*store_, wasteEntry.p, PR_IPM_WASTEBASKET_ENTRYID)};
  FolderRef posted{AsSpecialFolder(*store_, postedEntry.p, PROP_TAG(PT_BINARY, 0x660A))};
  ASSERT_EQ(posted->GetKind(), kFolderKindSpecial);
  struct Case {
    VNMAPIFolder* folder;
    bool postedMessage;
  };
  // The wastebasket is a special folder too, so its plain message shows that being special is not
  // enough to get the posted class.
  const Case cases[] = {{posted.p, true}, {waste.p, false}, {root, false}};
  for (const Case& c : cases) {
    VNMAPIMessage* made = c.folder->NewMessageObject();
    ASSERT_NE(made, nullptr);
    // NewMessageObject returns the base type for every folder, so the cast is needed to tell the
    // posted class from a plain message.
    EXPECT_EQ(dynamic_cast<VNMAPIPostedMessage*>(made) != nullptr, c.postedMessage) << c.folder->GetKind();
    EXPECT_EQ(made->GetFolder(), c.folder);
    static_cast<IMessage*>(made)->Release();
  }
}

}  // namespace vntest
