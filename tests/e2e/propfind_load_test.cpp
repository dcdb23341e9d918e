// A server collection's message list as Outlook opens it, loaded by one PROPFIND request
// ("LegacyDirQuery" off, the default): the simulated Outlook's view over the mapped sample
// server, the requests as the client recorded them, and the one retry after a failure the
// load recovers from.
#include "store_logon_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vnclient/request.h"
#include "vnoutlook/folder_view.h"

namespace {

using rttest::Ref;
using namespace storetest;
using vnclient::sim::Failure;
using vnclient::sim::Operation;
using vnclient::sim::ReplyForm;

class PropfindLoadE2eTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClientKey);  // default options
    StoreLogonTest::SetUp();
    StartOutlook(host_, store_, subtree_);
  }
  void TearDown() override {
    subtree_.reset();
    store_.reset();
    host_.Stop();
    vnclient::sim::ClearFailures();
    vnclient::sim::PlanReplyForm(ReplyForm::kModel);
    vnclient::sim::ScriptProgressCancel(-1);
    vnclient::sim::ClearRecordedRequests();
    StoreLogonTest::TearDown();
  }
  // The folder's message list as Outlook reads it: the view's open result and the rows.
  HRESULT ReadList(IMAPIFolder* folder, std::vector<vnoutlook::ViewRow>* rows) {
    vnoutlook::FolderView list(host_);
    rows->clear();
    HRESULT hr = list.Open(folder, vnoutlook::FolderViewKind::kMessages);
    if (SUCCEEDED(hr)) hr = list.Read(rows);
    return hr;
  }

  vnoutlook::Host host_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
};

// What the server answers the first attempt of the load, and what Outlook's list then shows.
struct LoadCase {
  const char* what;
  long status;        // a planned server status, 0 for none
  ReplyForm form;
  size_t requests;    // the attempts the client recorded
};

// The sample server's "Policies" collection holds 29 messages and documents beside its
// collections.
constexpr const char16_t* kCollection = u"Policies";
constexpr const char* kCollectionPath = "PROPFIND/Collection-13";
constexpr size_t kCollectionItems = 29;

class PropfindLoadCaseTest : public PropfindLoadE2eTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PropfindLoadCaseTest, OutlooksListShowsTheCollectionAfterOneRequestOrOneRetry) {
  const LoadCase& c = GetParam();
  Ref<IMAPIFolder> folder;
  OpenById(store_.p, ChildId(subtree_.p, kCollection), folder);
  ASSERT_NE(folder.p, nullptr);
  vnclient::sim::ClearRecordedRequests();
  if (c.status != 0) vnclient::sim::InjectFailure(Operation::kRequest, Failure::Status(c.status));
  vnclient::sim::PlanReplyForm(c.form, 1);

  std::vector<vnoutlook::ViewRow> rows;
  EXPECT_EQ(ReadList(folder.p, &rows), S_OK);
  // Every message and document of the collection, none of its collections, each a row
  // Outlook can open.
  EXPECT_EQ(rows.size(), kCollectionItems);
  for (const auto& row : rows) {
    EXPECT_FALSE(row.entryId.empty());
    EXPECT_FALSE(row.instanceKey.empty());
  }
  const auto requests = vnclient::sim::RecordedRequests();
  ASSERT_EQ(requests.size(), c.requests);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kCollectionPath);
    ASSERT_FALSE(request.headers.empty());
    EXPECT_EQ(request.headers[0].name, "Depth");
    EXPECT_EQ(request.headers[0].text, "1");
  }
  EXPECT_EQ(requests.front().status, c.status);
  EXPECT_EQ(requests.back().status, 0);
}

const LoadCase kLoadCases[] = {
    {"first attempt", 0, ReplyForm::kModel, 1},
    {"malformed reply", -203, ReplyForm::kModel, 2},
    {"request too large", -201, ReplyForm::kModel, 2},
    {"corrupt reply", 0, ReplyForm::kCorrupt, 2},
};

INSTANTIATE_TEST_SUITE_P(Loads, PropfindLoadCaseTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// The request names what the contents table needs of the children (the mail names, the
// list of named tags and the server's name map) beside the standard properties its fetch
// masks ask for, so every row of Outlook's list keeps its subject and opens through the store
// by its entry identifier with the same subject.
TEST_F(PropfindLoadE2eTest, TheRequestNamesTheChildrensPropertiesAndEveryRowStillOpens) {
  Ref<IMAPIFolder> folder;
  OpenById(store_.p, ChildId(subtree_.p, kCollection), folder);
  ASSERT_NE(folder.p, nullptr);
  vnclient::sim::ClearRecordedRequests();
  // The list stays open while its messages are opened, as Outlook's view does.
  vnoutlook::FolderView list(host_);
  ASSERT_EQ(list.Open(folder.p, vnoutlook::FolderViewKind::kMessages), S_OK);
  std::vector<vnoutlook::ViewRow> rows;
  ASSERT_EQ(list.Read(&rows), S_OK);
  const auto requests = vnclient::sim::RecordedRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& names = requests[0].bodyNames;
  for (const char* name : {"subject", "received", "from", "getattachmentcount", "zpv_OLCPropTags", "zpv_0x660D1102"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(requests[0].settingValues.at(vnclient::kRequestValueFetchMask) & 0x107C6, 0x107C6);

  ASSERT_EQ(rows.size(), kCollectionItems);
  for (const auto& row : rows) {
    const std::string shown(row.text.begin(), row.text.end());
    EXPECT_FALSE(row.text.empty()) << "a subject in the list";
    Ref<IMessage> message;
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(row.entryId.size()),
                                reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(row.entryId.data())), nullptr,
                                MAPI_BEST_ACCESS, &type, message.out_unknown()),
              S_OK)
        << shown;
    LPSPropValue values = nullptr;
    ULONG count = 0;
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME}};
    ASSERT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values), S_OK) << shown;
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), row.text);
    EXPECT_EQ(values[1].ulPropTag, ULONG{PR_MESSAGE_DELIVERY_TIME}) << shown;
    MAPIFreeBuffer(values);
  }
}

}  // namespace
