// The server map's records as mail programs use them: each server's record key and
// identifier, the profile entries they keep in it (changed between Prepare and Commit),
// the change a removed server is told of, and the map's steps answering as planned.
#include <cstring>
#include <string>
#include <vector>

#include "com_test_support.h"
#include "test_support.h"
#include "vnclient/registration.h"

namespace vnclient::testing {
namespace {

// Drives the server map store through its COM interfaces and compares the answers with what the
// simulated server keeps underneath. The fixture registers the classes, loads the sample folder
// and resets servers 1 to 6 and the map records on both sides of a test, because that state lives
// in the simulation and would outlast the objects that changed it. Server objects come from
// OpenServer, which loads the map before it opens the entry. Changes go in through the interfaces,
// and the sim functions then show what arrived.
class ServerMapRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use store_
    // without checking it; TearDown still runs.
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    sim::SetExtraServers(sim::DefaultExtraServers());
    for (unsigned long id = 1; id <= 6; ++id) sim::ResetServerSession(id);
    sim::ResetServerMapRecords();
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(store_.put())),
              S_OK);
  }
  void TearDown() override {
    // Dropped here because the fixture's members are destroyed only after TearDown, and by then
    // CoUninitialize has run; the store must be released while COM is still initialised.
    store_ = Ref<IServerMapStore>();
    sim::ResetServerMapRecords();
    for (unsigned long id = 1; id <= 6; ++id) sim::ResetServerSession(id);
    CoUninitialize();
  }

  // Loads the map anew on each call. The checks are EXPECT because ASSERT returns without a value
  // and does not compile in a function that has to return one, so after a failure the caller may
  // hold an empty reference.
  Ref<IServerObject> OpenServer(LONG id) {
    LONG status = -1;
    EXPECT_EQ(store_->Load(&status), S_OK);
    Ref<IServerObject> server;
    EXPECT_EQ(store_->OpenEntry(Long(id), kEntryKindServer, kOpenEntryDefault, server.put()), S_OK);
    return server;
  }

  Ref<IServerMapStore> store_;
};

TEST_F(ServerMapRecords, EachServerHasItsOwnStableRecordKeyAndIdentifier) {
  auto first = OpenServer(2);
  auto second = OpenServer(3);
  ASSERT_TRUE(first && second);
  ULONG key2 = 0, key3 = 0, again = 0;
  GUID uid2{}, uid3{}, uidAgain{};
  ASSERT_EQ(first->GetRecordKey(&key2), S_OK);
  ASSERT_EQ(second->GetRecordKey(&key3), S_OK);
  ASSERT_EQ(first->GetUid(&uid2), S_OK);
  ASSERT_EQ(second->GetUid(&uid3), S_OK);
  EXPECT_NE(key2, key3);
  EXPECT_FALSE(IsEqualGUID(uid2, uid3));
  EXPECT_EQ(key2, sim::ServerRecordKey(2));
  unsigned char bytes[16];
  sim::ServerUid(2, bytes);
  // Compared as the bytes lie in memory: the simulation has to give them in the GUID structure's
  // own layout, whose first three fields are in the host's byte order.
  EXPECT_EQ(std::memcmp(bytes, &uid2, 16), 0);
  // Opened again, the same record.
  auto reopened = OpenServer(2);
  reopened->GetRecordKey(&again);
  reopened->GetUid(&uidAgain);
  EXPECT_EQ(again, key2);
  EXPECT_TRUE(IsEqualGUID(uidAgain, uid2));
  // A mapped object of the server has no record of its own.
  Ref<IServerMapStore> objects;
  ASSERT_EQ(first->GetObjectMap(objects.put()), S_OK);
  Ref<IServerObject> shortcut;
  ASSERT_EQ(objects->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, shortcut.put()), S_OK);
  EXPECT_EQ(shortcut->GetRecordKey(&again), E_FAIL);
}

TEST_F(ServerMapRecords, ProfileEntryChangesShowOnlyOnceCommitted) {
  auto server = OpenServer(2);
  Ref<IServerProfileEntry> entry;
  EXPECT_EQ(server->OpenProfileEntry(Bstr(""), entry.put()), E_INVALIDARG);
  ASSERT_EQ(server->OpenProfileEntry(Bstr("MAPIProfile_656361"), entry.put()), S_OK);

  Ref<IServerProfileItem> item;
  EXPECT_EQ(entry->FindItem(Bstr("ConfigResult"), item.put()), E_UNEXPECTED);  // not prepared
  ASSERT_EQ(entry->Prepare(), S_OK);
  // A missing item is S_FALSE, which passes SUCCEEDED, so callers have to compare with S_OK or
  // look at the reference, which stays empty.
  EXPECT_EQ(entry->FindItem(Bstr("ConfigResult"), item.put()), S_FALSE);
  EXPECT_FALSE(item);
  ASSERT_EQ(entry->AddItem(Bstr("ConfigResult"), item.put()), S_OK);
  Ref<IServerProfileItem> twice;
  // Names are unique within the entry even before a commit: the first ConfigResult is still only
  // in the working copy, and a second one is refused.
  EXPECT_EQ(entry->AddItem(Bstr("ConfigResult"), twice.put()), E_INVALIDARG);
  item->SetLabel(Bstr("2"));
  item->SetValue(Bstr("0"));
  item->SetPath(Bstr("{0a1b}"));
  item->SetFlags(1);
  EXPECT_TRUE(sim::ProfileEntryItems(2, "MAPIProfile_656361").empty());
  ASSERT_EQ(entry->Commit(), S_OK);

  const auto items = sim::ProfileEntryItems(2, "MAPIProfile_656361");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "ConfigResult");
  EXPECT_EQ(items[0].label, "2");
  EXPECT_EQ(items[0].value, "0");
  EXPECT_EQ(items[0].path, "{0a1b}");
  EXPECT_EQ(items[0].flags, 1u);
  // Another profile and another server keep entries of their own.
  EXPECT_TRUE(sim::ProfileEntryItems(2, "MAPIProfile_1").empty());
  EXPECT_TRUE(sim::ProfileEntryItems(3, "MAPIProfile_656361").empty());

  // A second entry object finds the committed item; its edits stay away until committed.
  Ref<IServerProfileEntry> other;
  ASSERT_EQ(server->OpenProfileEntry(Bstr("MAPIProfile_656361"), other.put()), S_OK);
  other->Prepare();
  Ref<IServerProfileItem> found;
  ASSERT_EQ(other->FindItem(Bstr("ConfigResult"), found.put()), S_OK);
  BSTR path = nullptr;
  ASSERT_EQ(found->GetPath(&path), S_OK);
  EXPECT_EQ(Take(path), "{0a1b}");
  found->SetFlags(16);
  // The found item belongs to the second entry's working copy: its flags went from 1 to 16 there,
  // while the simulation still answers 1 until that entry commits.
  EXPECT_EQ(sim::ProfileEntryItems(2, "MAPIProfile_656361")[0].flags, 1u);
  other->Commit();
  EXPECT_EQ(sim::ProfileEntryItems(2, "MAPIProfile_656361")[0].flags, 16u);
}

TEST_F(ServerMapRecords, RemovalIsLoggedAndTheRecordToldOfIt) {
  auto server = OpenServer(4);
  LONG status = -1;
  // The removal and the Save run between Protect and Unprotect, and the removed server is told
  // only after the Save has succeeded.
  ASSERT_EQ(store_->Protect(&status), S_OK);
  ASSERT_EQ(store_->RemoveEntry(Long(4), &status), S_OK);
  ASSERT_EQ(store_->Save(&status), S_OK);
  // The object was opened before the removal and still takes the call, though entry 4 can no
  // longer be opened, as the end of the test shows.
  ASSERT_EQ(server->NotifyMapChange(kMapChangeRemoved), S_OK);
  ASSERT_EQ(store_->Unprotect(), S_OK);
  // The whole log is compared, so it has to start empty and OpenServer may be called only once, or
  // a second Load would appear. OpenEntry and NotifyMapChange leave no line.
  EXPECT_EQ(sim::ServerMapLog(), (std::vector<std::string>{"Load", "Protect", "RemoveEntry 4", "Save", "Unprotect"}));
  EXPECT_EQ(sim::ServerMapChanges(4), std::vector<long>{kMapChangeRemoved});
  EXPECT_TRUE(sim::ServerMapChanges(2).empty());
  Ref<IServerObject> gone;
  EXPECT_NE(store_->OpenEntry(Long(4), kEntryKindServer, kOpenEntryDefault, gone.put()), S_OK);
}

TEST_F(ServerMapRecords, EachStepAnswersAsPlannedOnce) {
  struct Case {
    sim::MapStep step;
    long result;
    long status;
  };
  // Result and status are planned apart: a step can fail with status 0 or return S_OK with a
  // status other than 0, so a caller has to look at both. Unprotect has no status to give.
  const Case cases[] = {
      {sim::MapStep::kLoad, E_FAIL, 0},        {sim::MapStep::kLoad, S_OK, 3},
      {sim::MapStep::kProtect, S_OK, 5},        {sim::MapStep::kProtect, E_ACCESSDENIED, 0},
      {sim::MapStep::kRemove, E_INVALIDARG, 0}, {sim::MapStep::kRemove, S_OK, 2},
      {sim::MapStep::kSave, E_FAIL, 0},         {sim::MapStep::kSave, S_OK, 7},
      {sim::MapStep::kUnprotect, E_FAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // Planned for one call only. With kSave, S_OK and 7, the first Save answers S_OK with status 7
    // and the second S_OK with status 0.
    sim::FailServerMapStep(c.step, c.result, c.status);
    auto call = [&](LONG* status) -> HRESULT {
      switch (c.step) {
        case sim::MapStep::kLoad: return store_->Load(status);
        case sim::MapStep::kProtect: return store_->Protect(status);
        case sim::MapStep::kRemove: return store_->RemoveEntry(Long(5), status);
        case sim::MapStep::kSave: return store_->Save(status);
        default: return store_->Unprotect();
      }
    };
    LONG status = 0;
    EXPECT_EQ(call(&status), static_cast<HRESULT>(c.result));
    if (c.step != sim::MapStep::kUnprotect) {
      EXPECT_EQ(status, c.status);
    }
    // Used up: the next call succeeds.
    status = -1;
    EXPECT_EQ(call(&status), S_OK);
    if (c.step != sim::MapStep::kUnprotect) {
      // The status was set to -1 before the call, so a 0 here was written by the step itself.
      EXPECT_EQ(status, 0);
    }
    // Gives the second kRemove case server 5 in the same state as the first, after an unplanned
    // RemoveEntry has run.
    sim::ResetServerSession(5);
  }
}

}  // namespace
}  // namespace vnclient::testing
