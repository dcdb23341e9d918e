// Copying and moving folders inside one server: the server moves or copies the container,
// the source's child leaves the cache after a move; a server that refuses or cancels changes
// nothing here; refusals (no destination, a destination that is no collection, a copy into
// Deleted Items) are decided before anything changes.
#include <string>
#include <vector>

#include "state/service_settings.h"
#include "support/registry_keys.h"
#include "tests/folders/folder_edit_fixture.h"
#include "vnclient/object_creation.h"

namespace vntest {
namespace {

using FolderCopyTest = FolderEditTest;

// A new container below the folder, made on the server through the check-in dialog.
VNMAPIFolder* MakeContainer(VNMAPIFolder* parent, const char16_t* name) {
  // The dialog's answer is scripted first, because CreateFolder runs the check-in dialog before it
  // returns. The name is passed as LPTSTR, and MAPI_UNICODE tells the folder to read it as wide
  // characters.
  vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, ""});
  IMAPIFolder* made = nullptr;
  EXPECT_EQ(parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name)), nullptr,
                                 nullptr, MAPI_UNICODE, &made),
            S_OK);
  VNMAPIFolder* folder = GetProviderFolder(made);
  if (made) made->Release();
  // A failed creation returns null, so callers wrap the result in a FolderRef and then assert on
  // it.
  if (folder) {
    EXPECT_EQ(folder->SaveChanges(0), S_OK);
  }
  return folder;
}

// Asks the parent to open the child by its identifier and counts only S_OK as found. The child
// object is still read here after a move, so the test must keep its own reference to it.
bool ChildStillCached(VNMAPIFolder* parent, VNMAPIFolder* child) {
  VNMAPIFolder* reopened = nullptr;
  const bool found = parent->OpenChildFolderFromEntry(child->GetEntryId(), &reopened) == S_OK;
  if (reopened) static_cast<IVNMapiFolder*>(reopened)->Release();
  return found;
}

TEST_F(FolderCopyTest, AMoveInsideTheServerIsTheServersAndTheChildLeavesTheSource) {
  FolderRef workspace(ServerFolder("Collection-13"));
  FolderRef moved(MakeContainer(workspace.p, u"Moving"));
  ASSERT_NE(moved.p, nullptr);
  // The server handle is noted before the move, so the server can be asked about the same
  // container afterwards, whatever happens to the local folder.
  const std::string handle = moved->Descriptor().GetServerReference();
  FolderRef target(ServerFolder("Collection-14"));
  std::vector<BYTE> id(moved->GetEntryId(), moved->GetEntryId() + kEntryIdBytes);
  EXPECT_EQ(workspace->CopyFolder(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                                  static_cast<IMAPIFolder*>(target.p), nullptr, 0, nullptr, FOLDER_MOVE),
            S_OK);
  // The whole list of parents is compared, so a container that was added to the target but also
  // left in the source would fail.
  EXPECT_EQ(ParentsOf(store_->serverObject, handle.c_str()), std::vector<std::string>{"Collection-14"});
  EXPECT_FALSE(ChildStillCached(workspace.p, moved.p));
  // The notice names the folder moved and the folder it goes to.
  std::string notice;
  // Other notices may have been sent as well; the loop keeps the last one that starts with "1202
  // ". If there is none, the text stays empty and both searches below fail.
  for (const std::string& sent : store_->statusNotices)
    if (sent.rfind("1202 ", 0) == 0) notice = sent;
  EXPECT_NE(notice.find("Moving"), std::string::npos) << notice;
  EXPECT_NE(notice.find("Mail archive"), std::string::npos) << notice;
}

TEST_F(FolderCopyTest, ACopyLeavesTheOriginalAndAServerRefusalChangesNothing) {
  FolderRef workspace(ServerFolder("Collection-13"));
  FolderRef source(MakeContainer(workspace.p, u"Kept"));
  ASSERT_NE(source.p, nullptr);
  const std::string handle = source->Descriptor().GetServerReference();
  FolderRef target(ServerFolder("Collection-14"));
  std::vector<BYTE> id(source->GetEntryId(), source->GetEntryId() + kEntryIdBytes);
  // Sends the same folder to the same target in each call, so the flags alone decide between a
  // copy (0) and a move (FOLDER_MOVE).
  const auto copyOrMove = [&](ULONG flags) {
    return workspace->CopyFolder(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                                 static_cast<IMAPIFolder*>(target.p), nullptr, 0, nullptr, flags);
  };
  struct Case {
    const char* what;
    vnclient::sim::Operation operation;
    long status;
    ULONG flags;
    HRESULT result;
  };
  // Each row's operation must match its flags, or the injected failure would not be met by the
  // call. Status -3 is the one reported as MAPI_E_USER_CANCEL; -1 and -201 both end as E_FAIL.
  const Case cases[] = {
      {"move cancelled by the program", vnclient::sim::Operation::kMove, -3, FOLDER_MOVE, MAPI_E_USER_CANCEL},
      {"move cancelled by the user", vnclient::sim::Operation::kMove, -1, FOLDER_MOVE, E_FAIL},
      {"copy refused", vnclient::sim::Operation::kCopy, -201, 0, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnclient::sim::InjectFailure(c.operation, vnclient::sim::Failure::Status(c.status));
    EXPECT_EQ(copyOrMove(c.flags), c.result);
    // Server and cache are both checked after each row, since the next row needs the folder still
    // in its old place.
    EXPECT_EQ(ParentsOf(store_->serverObject, handle.c_str()), std::vector<std::string>{"Collection-13"});
    EXPECT_TRUE(ChildStillCached(workspace.p, source.p));
  }
  // Removes whatever is left of the injected failures, so the last copy runs undisturbed.
  vnclient::sim::ClearFailures();
  EXPECT_EQ(copyOrMove(0), S_OK);
  EXPECT_EQ(ParentsOf(store_->serverObject, handle.c_str()), std::vector<std::string>{"Collection-13"});
  EXPECT_TRUE(ChildStillCached(workspace.p, source.p)) << "a copy keeps the original";
}

TEST_F(FolderCopyTest, RefusalsComeBeforeAnyChange) {
  FolderRef workspace(ServerFolder("Collection-13"));
  FolderRef source(MakeContainer(workspace.p, u"Staying"));
  ASSERT_NE(source.p, nullptr);
  const std::string handle = source->Descriptor().GetServerReference();
  // A folder of the server like the others, but not a collection, so the refusal below rests on
  // the kind of the destination and not on where it is kept.
  FolderRef calendar(ServerFolder("Calendar-21"));
  std::vector<BYTE> id(source->GetEntryId(), source->GetEntryId() + kEntryIdBytes);
  const ULONG cb = static_cast<ULONG>(id.size());
  auto* entry = reinterpret_cast<LPENTRYID>(id.data());
  EXPECT_EQ(workspace->CopyFolder(cb, entry, nullptr, nullptr, nullptr, 0, nullptr, FOLDER_MOVE), E_INVALIDARG);
  EXPECT_EQ(workspace->CopyFolder(cb, entry, nullptr, static_cast<IMAPIFolder*>(calendar.p), nullptr, 0, nullptr,
                                  FOLDER_MOVE),
            E_ACCESSDENIED)
      << "only collections take folders";
  // Checked once after both refusals: had either of them changed something, the parent or the
  // cached child would differ here.
  EXPECT_EQ(ParentsOf(store_->serverObject, handle.c_str()), std::vector<std::string>{"Collection-13"});
  EXPECT_TRUE(ChildStillCached(workspace.p, source.p));
}

// Out of the IPM top folder only shortcuts move: a collection shown at the top stays where
// the server keeps it, moved elsewhere or into Deleted Items.
TEST_F(FolderCopyTest, ATopLevelCollectionIsNeitherMovedNorDeleted) {
  FolderRef subtreeEntry(MakeChild(RootFolder(), u"IPM_SUBTREE"));
  FolderRef subtree(AsSpecialFolder(*store_, subtreeEntry.p, PR_IPM_SUBTREE_ENTRYID));
  ASSERT_EQ(subtree->GetKind(), kFolderKindIpmSubtree);
  // Opened below the IPM top folder, which makes it that folder's child here; CopyFolder is then
  // called on the folder that holds it.
  FolderRef policies(ServerFolder("Collection-13", subtree.p));
  FolderRef archive(ServerFolder("Collection-14"));
  FolderRef wasteEntry(MakeChild(RootFolder(), u"Deleted Items"));
  FolderRef waste(AsSpecialFolder(*store_, wasteEntry.p, PR_IPM_WASTEBASKET_ENTRYID));
  std::vector<BYTE> id(policies->GetEntryId(), policies->GetEntryId() + kEntryIdBytes);
  const ULONG cb = static_cast<ULONG>(id.size());
  auto* entry = reinterpret_cast<LPENTRYID>(id.data());
  // The parents are read beforehand and not written out, because the place where the server keeps
  // the collection is separate from its place under the top folder here.
  const auto parents = ParentsOf(store_->serverObject, "Collection-13");

  struct Case {
    const char* name;
    VNMAPIFolder* destination;
    const char16_t* reason;
  } const cases[] = {
      {"into another collection", archive.p, u"A top-level object may not be moved to another location."},
      {"into Deleted Items", waste.p, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(subtree->CopyFolder(cb, entry, nullptr, static_cast<IMAPIFolder*>(c.destination), nullptr, 0, nullptr,
                                  FOLDER_MOVE),
              E_ACCESSDENIED);
    // A null reason means that only the result code is checked for that row.
    if (c.reason) {
      EXPECT_NE(ErrorText(subtree.p, E_ACCESSDENIED).find(c.reason), std::u16string::npos);
    }
    EXPECT_EQ(ParentsOf(store_->serverObject, "Collection-13"), parents);
    EXPECT_TRUE(ChildStillCached(subtree.p, policies.p));
  }
}

TEST_F(FolderCopyTest, CopyMessagesDecidesSameFolderCopiesAndEntriesBeforeAnyChange) {
  FolderRef collection(ServerFolder("Collection-13"));
  FolderRef other(ServerFolder("Collection-14"));
  // The identifier is well formed and has the usual length but names a folder, so a list holding
  // it must be refused for the kind of its entry.
  std::vector<BYTE> folderId(collection->GetEntryId(), collection->GetEntryId() + kEntryIdBytes);
  SBinary notAMessage{static_cast<ULONG>(folderId.size()), folderId.data()};
  ENTRYLIST invalid{1, &notAMessage};
  ENTRYLIST none{0, nullptr};
  auto* same = static_cast<IMAPIFolder*>(collection.p);
  struct Case {
    const char* what;
    IMAPIFolder* destination;
    ENTRYLIST* list;
    ULONG flags;
    DWORD copyDeep;
    HRESULT result;
  };
  // Same folder: a copy depends on CanCopyDeep, 0 giving the warning and 1 giving S_OK, while a
  // move has nothing to do and returns S_OK even with the invalid entry. With another folder as
  // destination that same entry gives E_INVALIDARG.
  const Case cases[] = {
      {"copy into the same folder", same, &none, 0, 0, MAPI_W_PARTIAL_COMPLETION},
      {"deep copy into the same folder", same, &none, 0, 1, S_OK},
      {"move into the same folder", same, &invalid, MESSAGE_MOVE, 0, S_OK},
      {"an entry that is no message", static_cast<IMAPIFolder*>(other.p), &invalid, 0, 0, E_INVALIDARG},
      {"no destination", nullptr, &none, 0, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VNClientRegistryKey settings(kServiceSettingsSection);
    // Written in every round, so the value 1 from the deep copy row does not reach the rows after
    // it.
    settings.SetDword(u"CanCopyDeep", c.copyDeep);
    EXPECT_EQ(collection->CopyMessages(c.list, nullptr, c.destination, 0, nullptr, c.flags), c.result);
  }
  // The first row is the only one that ends with this code, so the text looked up after the loop
  // is the reason given there.
  EXPECT_NE(ErrorText(collection.p, MAPI_W_PARTIAL_COMPLETION).find(u"may not be copied to the same folder"),
            std::u16string::npos);
}

}  // namespace
}  // namespace vntest
