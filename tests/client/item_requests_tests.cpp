// What the item interface answers a folder that loads its children: the statuses of failures
// aimed at one object, the request settings each call is recorded with, what the query
// options and the user's rights leave of a container's contents, the server's changes, and
// its dates and waits in test time.
#include <gtest/gtest.h>

#include "com/client_runtime.h"
#include "com/server_object.h"
#include "com_test_support.h"
#include "platform/testing/clock.h"
#include "test_support.h"
#include "vnclient/item_requests.h"

namespace vnclient::testing {
namespace {

// Runs the item interface against the simulated server and compares its answers with planned
// failures, recorded requests and the sample's tree. Failures and the request log belong to the
// simulation, not to an item, so the fixture clears them both before and after a test. Tests open
// items by handle through server_; Contents goes the whole way from query options through the
// fetch to the sorted handles of the children. Where time matters, a test sets the system or tick
// clock itself.
class ItemRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    sim::ClearFailures();
    sim::ClearItemRequests();
    server_ = Ref<IServerObject>(com::NewServerObject());
  }
  void TearDown() override {
    sim::ClearFailures();
    sim::ClearItemRequests();
  }
  Ref<IItemObj> Open(const char* handle) {
    Ref<IItemObj> item;
    EXPECT_EQ(server_->OpenItem(Bstr(handle), item.put()), S_OK);
    return item;
  }
  // The handles of a container's contents after the query options.
  std::vector<std::string> Contents(const char* handle, LONG scope, const char* classFilter) {
    auto item = Open(handle);
    // Set before the fetch, since the options are to narrow what it brings.
    item->SetQueryOptions(scope, Bstr(classFilter));
    LONG status = -99;
    EXPECT_EQ(item->FetchChildren(0, &status), S_OK);
    Ref<IItemCollection> children;
    EXPECT_EQ(item->GetChildren(kChildrenContents, children.put()), S_OK);
    std::vector<std::string> handles;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    children->Reset(&atEnd);
    for (;;) {
      Ref<IItemObj> child;
      // The walk ends on a failed call or a null child; atEnd is not consulted.
      if (FAILED(children->Next(&atEnd, child.put())) || !child) break;
      BSTR text = nullptr;
      child->GetHandle(&text);
      handles.push_back(Take(text));
    }
    // Sorted as text, so expected lists must be written in that order: "Collection-14" comes
    // before "Collection-600" because '1' is less than '6'.
    std::sort(handles.begin(), handles.end());
    return handles;
  }
  Ref<IServerObject> server_;
};

TEST_F(ItemRequests, AFailureAimedAtOneObjectAnswersOnlyThere) {
  // A planned Status comes back unchanged with an HTTP status of 0, while Http(404) comes back as
  // status -400 with 404 as the HTTP status. Each row expects S_FALSE, even status 2, so the
  // HRESULT alone does not tell a partial result from a failure.
  struct Case {
    sim::Failure failure;
    HRESULT result;
    LONG status;
    LONG httpStatus;
  };
  const Case cases[] = {
      {sim::Failure::Status(2), S_FALSE, 2, 0},        // done, some properties missing
      {sim::Failure::Status(-1), S_FALSE, -1, 0},      // the user cancelled
      {sim::Failure::Status(-3), S_FALSE, -3, 0},      // the program cancelled
      {sim::Failure::Status(-103), S_FALSE, -103, 0},  // busy
      {sim::Failure::Status(-201), S_FALSE, -201, 0},
      {sim::Failure::Status(-203), S_FALSE, -203, 0},
      {sim::Failure::Status(-223), S_FALSE, -223, 0},
      {sim::Failure::Status(-300), S_FALSE, -300, 0},
      {sim::Failure::Http(404), S_FALSE, -400, 404},
      {sim::Failure::Http(503), S_FALSE, -400, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Drops a failure that an earlier round may have left unused, which would otherwise answer in
    // this one.
    sim::ClearFailures();
    sim::InjectItemFailure("Collection-13", sim::Operation::kFetchChildren, c.failure);
    // Fetched while the failure is still pending; after the aimed call it would be used up and
    // this check would prove nothing.
    auto other = Open("Collection-14");
    LONG status = -99;
    EXPECT_EQ(other->FetchChildren(0, &status), S_OK);
    EXPECT_EQ(status, 0);
    auto aimed = Open("Collection-13");
    EXPECT_EQ(aimed->Fetch(&status), S_OK) << "other operations of the object are not affected";
    EXPECT_EQ(aimed->FetchChildren(0, &status), c.result);
    EXPECT_EQ(status, c.status);
    // Starts at -1, so the rows that expect 0 show that the call wrote it.
    LONG http = -1;
    aimed->GetHttpStatus(&http);
    EXPECT_EQ(http, c.httpStatus);
    EXPECT_EQ(aimed->FetchChildren(0, &status), S_OK) << "the planned answer is used up";
    EXPECT_EQ(status, 0);
  }
}

TEST_F(ItemRequests, EachCallIsRecordedWithTheItemsRequestSettings) {
  auto item = Open("BulletinBoard-22");
  item->SetFetchFlags(0x80FFCF);
  // kOptionsSet says what to do with the bits and is not stored itself: the record shows 0x400
  // alone.
  item->SetOptions(kOptionsSet | 0x400);
  item->SetSkipMasks(0xFFE2F809, 0x0FFFFFFF);
  item->SetQueryOptions(4, Bstr(""));
  item->AddFetchProperty(Bstr("isAssociatedCollection"));
  // Passed as an integer variant, recorded as the text "8".
  item->SetRequestParameter(Bstr("VNLoadChildrenDepth"), Long(8));
  LONG status = -99;
  ASSERT_EQ(item->FetchChildren(0x20000000, &status), S_OK);
  // Clears the bit between the two calls. The first record still shows 0x400 and the second 0, so
  // a record holds the settings as they were at its call.
  item->SetOptions(kOptionsClear | 0x400);
  ULONG bits = 0;
  // 0xC0000040 does not fit a signed LONG; the cast passes the same bits as -1073741760, and the
  // record gives them back unsigned.
  ASSERT_EQ(item->GetStatusBits(Long(static_cast<LONG>(0xC0000040)), &bits), S_OK);

  const auto requests = sim::ItemRequests();
  // Opening an item and changing its settings add no records; only the fetch and the status query
  // do.
  ASSERT_EQ(requests.size(), 2u);
  const auto& fetch = requests[0];
  EXPECT_EQ(fetch.call, "FetchChildren");
  EXPECT_EQ(fetch.handle, "BulletinBoard-22");
  EXPECT_EQ(fetch.flags, 0x20000000u);
  EXPECT_EQ(fetch.fetchFlags, 0x80FFCFu);
  EXPECT_EQ(fetch.options, 0x400u);
  EXPECT_EQ(fetch.skipMask, 0xFFE2F809u);
  EXPECT_EQ(fetch.skipMask2, 0x0FFFFFFFu);
  EXPECT_EQ(fetch.scope, 4);
  EXPECT_EQ(fetch.fetchProperties, std::vector<std::string>{"isAssociatedCollection"});
  EXPECT_EQ(fetch.parameters, (std::map<std::string, std::string>{{"VNLoadChildrenDepth", "8"}}));
  EXPECT_EQ(requests[1].call, "GetStatusBits");
  EXPECT_EQ(requests[1].flags, 0xC0000040u);
  EXPECT_EQ(requests[1].options, 0u);
}

TEST_F(ItemRequests, QueryOptionsAndRightsNarrowTheContents) {
  // Workspace-12 holds three collections; the user may not read the audit papers.
  EXPECT_EQ(Contents("Workspace-12", 0, ""),
            (std::vector<std::string>{"Collection-19", "Collection-20", "Collection-26"}));
  LONG status = -99;
  // Opening by handle succeeds even here. The refusal comes with Fetch, as the same -400 that HTTP
  // failures give.
  EXPECT_EQ(Open("Collection-602")->Fetch(&status), S_FALSE);
  EXPECT_EQ(status, -400);
  // The root: the class filter keeps collections and workspaces; the contents scope keeps
  // no container.
  EXPECT_EQ(Contents("Workspace-10", 1, "Collection;Workspace"),
            (std::vector<std::string>{"Collection-13", "Collection-14", "Collection-600", "Workspace-11",
                                      "Workspace-12"}));
  EXPECT_EQ(Contents("Workspace-10", 4, ""), std::vector<std::string>{});
  // The same scope as the line above, with a document left over, so the root's empty list is not
  // the scope dropping everything.
  EXPECT_EQ(Contents("Collection-600", 4, ""), std::vector<std::string>{"Document-601"});
}

TEST_F(ItemRequests, TheServerItselfListsTheTopOfItsTree) {
  // The server opens by handle like an item, and with the same scope and filter lists what
  // Workspace-10 lists.
  EXPECT_EQ(Contents("Server-1", 1, "Collection;Workspace"),
            (std::vector<std::string>{"Collection-13", "Collection-14", "Collection-600", "Workspace-11",
                                      "Workspace-12"}));
}

TEST_F(ItemRequests, TheSamplesCarryWhatLoadingMeets) {
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(Open("Collection-600")->GetProperty(Bstr("isAssociatedCollection"), kKindBool, &value), S_OK);
  EXPECT_EQ(V_VT(&value), VT_BOOL);
  // Compared with VARIANT_FALSE because VARIANT_TRUE is -1, not 1.
  EXPECT_NE(value.boolVal, VARIANT_FALSE);
  // The variant can be reused without clearing, since a VT_BOOL owns nothing. The string it
  // receives here does need the VariantClear at the end.
  ASSERT_EQ(Open("BulletinBoard-603")->GetProperty(Bstr("expire"), kKindString, &value), S_OK);
  ASSERT_EQ(V_VT(&value), VT_BSTR);
  EXPECT_EQ(com::Utf8(value.bstrVal), "1");
  VariantClear(&value);
}

TEST_F(ItemRequests, ChangesOnTheServerReachTheNextFetch) {
  // Renamed before the item is opened and fetched, so the test covers a fresh item, not one
  // already holding the old name.
  ASSERT_TRUE(sim::RenameServerObject("Collection-16", "Bräunerhof (closed)"));
  auto item = Open("Collection-16");
  LONG status = -99;
  ASSERT_EQ(item->Fetch(&status), S_OK);
  BSTR name = nullptr;
  item->GetDisplayName(&name);
  EXPECT_EQ(Take(name), "Bräunerhof (closed)");
  ASSERT_TRUE(sim::RemoveServerObject("Document-601"));
  EXPECT_EQ(Contents("Collection-600", 4, ""), std::vector<std::string>{});
  EXPECT_FALSE(sim::RenameServerObject("Collection-9999", "none"));
}

TEST_F(ItemRequests, DatesAndWaitsRunInTestTime) {
  // The third field is the day of the week, so 1 is Monday and 6 is the day of the month.
  vnp::testing::SetSystemClock(SYSTEMTIME{2024, 5, 1, 6, 12, 0, 0, 0});
  Ref<IItemObj> created;
  ASSERT_EQ(Open("Collection-600")->CreateChild(Bstr("Document"), created.put()), S_OK);
  created->SetDisplayName(Bstr("Travel notes"));
  LONG status = -99;
  ASSERT_EQ(created->Create(&status), S_OK);
  DATE date = 0;
  created->GetCreationDate(&date);
  vnp::testing::UseHostClock();
  // A DATE counts days from 30 December 1899: 45418 is 6 May 2024, and the half is noon.
  EXPECT_DOUBLE_EQ(date, 45418.5) << "2024-05-06 12:00 UTC";

  // A slow answer of a minute passes at once in test time.
  vnp::testing::ScopedTickClock clock(5000, vnp::testing::TickClockMode::kAdvancedBySleepers);
  // Slow delays the answer but does not fail it, so Fetch still gives S_OK. The wait moves the
  // tick clock from 5,000 by 60,000 ms to the 65,000 checked below.
  sim::InjectItemFailure("Collection-600", sim::Operation::kFetch, sim::Failure::Slow(60000));
  ASSERT_EQ(Open("Collection-600")->Fetch(&status), S_OK);
  EXPECT_EQ(GetTickCount64(), 65000u);
}

}  // namespace
}  // namespace vnclient::testing
