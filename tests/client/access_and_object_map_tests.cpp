// Access lists with users, groups, groups in groups and a cycle of two groups, as a server
// answers them (rights and the entries listed), and a server's map of mapped objects
// changed in its steps (begin, prepare, open entry, remove, save, end), each failing on
// demand.
#include <string>
#include <vector>

#include "com/client_runtime.h"
#include "mapped_server_fixture.h"
#include "vnclient/item_collection.h"

namespace vnclient::testing {
namespace {

// Runs the simulated server's access lists and its map of mapped objects through the client's COM
// interfaces, with sim calls to set up or plan and logs to check. ListOf turns a list into pairs
// of handle and rights, so that one comparison covers both content and order. The access test
// edits groups and lists, then asks the model which rights result. The map tests take a store from
// server_ and drive its steps, checking result, status and log. AccessLists and ObjectMapChange
// are aliases of this one fixture and differ in suite name only.
class ClientFixture : public MappedServerFixture {
 protected:
  // Handles and rights of an item's access list (or a group's members).
  std::vector<std::pair<std::string, ULONG>> ListOf(const std::string& handle) {
    Ref<IItemObj> item;
    EXPECT_EQ(server_->OpenItem(Bstr(handle), item.put()), S_OK);
    Ref<IItemCollection> list;
    EXPECT_EQ(item->GetChildren(kChildrenAccessList, list.put()), S_OK);
    std::vector<std::pair<std::string, ULONG>> entries;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    // Reset says through atEnd whether there is anything to read, so an empty list skips the loop
    // and gives an empty vector. Next updates the same flag, which ends the loop.
    list->Reset(&atEnd);
    while (atEnd == VARIANT_FALSE) {
      Ref<IItemObj> entry;
      // A failing Next records no test failure of its own; the caller's comparison sees the
      // shorter list.
      if (list->Next(&atEnd, entry.put()) != S_OK) break;
      BSTR text = nullptr;
      entry->GetHandle(&text);
      ULONG rights = 0;
      entry->GetAccessRights(&rights);
      entries.emplace_back(Take(text), rights);
    }
    return entries;
  }
};

using AccessLists = ClientFixture;

TEST_F(AccessLists, RightsReachTheUserThroughNestedGroupsAndACycleEnds) {
  const std::string user = "User-2";  // the sample server's current user
  model::ServerModel& model = com::ClientRuntime::Get().Model();
  const uint32_t collection = 16;
  struct Case {
    const char* what;
    std::vector<sim::AccessListEntry> acl;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    uint32_t rights;
  };
  // In the cycle rows Group-4 and Group-6 contain each other. With User-5 as the only user inside,
  // the walk has to end with 0; with the current user in Group-6, the 0x3 given to Group-4 reaches
  // it.
  const Case cases[] = {
      {"direct", {{user, 0x3}}, {}, 0x3},
      {"group", {{"Group-6", 0x2}}, {{"Group-6", {"User-3", user}}}, 0x2},
      {"nested group", {{"Group-4", 0x2}}, {{"Group-4", {"User-3", "Group-6"}}, {"Group-6", {user}}}, 0x2},
      {"cycle without the user", {{"Group-4", 0x3}}, {{"Group-4", {"Group-6"}}, {"Group-6", {"Group-4", "User-5"}}}, 0},
      {"cycle with the user", {{"Group-4", 0x3}}, {{"Group-4", {"Group-6"}}, {"Group-6", {"Group-4", user}}}, 0x3},
      {"someone else", {{"User-3", 0xF}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Membership outlives its row: the last row sets no groups, yet Group-6 is listed below with
    // the members of the row before it.
    for (const auto& [group, members] : c.groups) ASSERT_TRUE(sim::SetGroupMembers(group, members));
    ASSERT_TRUE(sim::SetAccessList("Collection-16", c.acl));
    // The model takes numbers where the sim calls take handles: 2 is User-2 and 16 is
    // Collection-16.
    EXPECT_EQ(model.RightsOf(2, collection), c.rights);
  }
  // The last lists as they stand: the collection's entries with their rights, a group's members.
  EXPECT_EQ(ListOf("Collection-16"), (std::vector<std::pair<std::string, ULONG>>{{"User-3", 0xF}}));
  EXPECT_EQ(ListOf("Group-6"), (std::vector<std::pair<std::string, ULONG>>{{"Group-4", 0}, {"User-2", 0}}));

  EXPECT_FALSE(sim::SetGroupMembers("User-3", {"User-2"})) << "a user has no members";
  EXPECT_FALSE(sim::SetAccessList("Collection-16", {{"Group-99", 1}}));
  EXPECT_EQ(ListOf("Collection-16").size(), 1u) << "a refused edit changes nothing";
}

using ObjectMapChange = ClientFixture;

TEST_F(ObjectMapChange, AShortcutLeavesTheMapInSteps) {
  Ref<IServerMapStore> objects;
  ASSERT_EQ(server_->GetObjectMap(objects.put()), S_OK);
  LONG status = -1;
  ASSERT_EQ(objects->Begin(&status), S_OK);
  ASSERT_EQ(objects->Prepare(&status), S_OK);
  Ref<IServerObject> entry;
  // This step has no status argument, so its outcome is in the result alone. The log below shows
  // its number, kind and options, the options in hex.
  ASSERT_EQ(objects->OpenEntry(Long(2), kEntryKindServer, kOpenEntryDefault, entry.put()), S_OK);
  ASSERT_EQ(objects->RemoveEntry(Long(2), &status), S_OK);
  ASSERT_EQ(objects->Save(&status), S_OK);
  ASSERT_EQ(objects->End(), S_OK);
  EXPECT_EQ(sim::ObjectMapLog(), (std::vector<std::string>{"Begin", "Prepare", "OpenEntry 2 3 0x80000020",
                                                           "RemoveEntry 2", "Save", "End"}));
  LONG count = 0;
  objects->GetCount(&count);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(sim::ServerMapLog().size() == 1) << "the map of servers only loaded";
  EXPECT_EQ(objects->End(), E_UNEXPECTED) << "an end without a begin";
}

TEST_F(ObjectMapChange, EachStepAnswersAsPlannedOnce) {
  struct Case {
    sim::MapStep step;
    long result;
    long status;
  };
  const Case cases[] = {
      {sim::MapStep::kBegin, E_FAIL, 0},         {sim::MapStep::kBegin, S_OK, 4},
      {sim::MapStep::kPrepare, E_ACCESSDENIED, 0}, {sim::MapStep::kPrepare, S_OK, 6},
      {sim::MapStep::kOpenEntry, E_INVALIDARG, 0}, {sim::MapStep::kRemove, E_FAIL, 0},
      {sim::MapStep::kSave, S_OK, 7},            {sim::MapStep::kEnd, E_FAIL, 0},
  };
  Ref<IServerMapStore> objects;
  ASSERT_EQ(server_->GetObjectMap(objects.put()), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    LONG status = 0;
    auto call = [&]() -> HRESULT {
      // Cleared before each call because OpenEntry and End don't write it; otherwise they would be
      // judged by the status of an earlier call.
      status = 0;
      switch (c.step) {
        case sim::MapStep::kBegin: return objects->Begin(&status);
        case sim::MapStep::kPrepare: return objects->Prepare(&status);
        case sim::MapStep::kOpenEntry: {
          Ref<IServerObject> entry;
          return objects->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, entry.put());
        }
        // Number 9 lies beyond the sample map's two entries, so the unplanned second call removes
        // nothing, and its answer is left unchecked below.
        case sim::MapStep::kRemove: return objects->RemoveEntry(Long(9), &status);
        case sim::MapStep::kSave: return objects->Save(&status);
        default: return objects->End();
      }
    };
    // Begin has to run before the plan is set. In the kBegin rows it would otherwise use up the
    // planned answer that is meant for call().
    ASSERT_EQ(objects->Begin(&status), S_OK);
    sim::FailObjectMapStep(c.step, c.result, c.status);
    EXPECT_EQ(call(), static_cast<HRESULT>(c.result));
    EXPECT_EQ(status, c.status);
    const HRESULT again = call();  // used up: the next call does what the step does
    if (c.step != sim::MapStep::kRemove) {
      EXPECT_EQ(again, S_OK);
    }
    // Closes the change for the next row. The result is ignored because in the kEnd row the second
    // call has already ended it, and one more End answers E_UNEXPECTED.
    objects->End();
  }
  EXPECT_TRUE(sim::ServerMapLog().size() == 1) << "object map plans leave the map of servers alone";
}

}  // namespace
}  // namespace vnclient::testing
