// Outlook's Advanced Find over the mapped sample server: a search folder under the store's
// finder over two server collections, the conditions the client received, the result rows
// with the folder each item lies in, the result files read and gone, and one search-complete
// notice on Outlook's thread; a slow search stopped; the searches the store refuses.
#include "store_logon_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/folders/search_restrictions.h"
#include "vnoutlook/advanced_find.h"

namespace {

using rttest::Ref;
using namespace storetest;
using vnoutlook::FoundRow;

constexpr DWORD kSearchWaitMs = 30000;

// Strings of the store's refusals.
constexpr UINT kRedundantScope = 1064;
constexpr UINT kNotOnServer = 1074;
constexpr UINT kNotTranslatable = 1080;
constexpr UINT kNotSupported = 1217;

// The number of threads of this process.
size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Files whose name starts with "Srch-" anywhere below the folder.
std::vector<std::string> ResultFilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    if (it->path().filename().string().rfind("Srch-", 0) == 0) found.push_back(it->path().string());
  return found;
}

class SearchFolderE2eTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    vnoutlook::HostOptions options;
    options.profile = profile_;
    options.registerClasses = false;
    options.idle = vnoutlook::IdleRoutines::kOnRequest;
    ASSERT_EQ(host_.Start(options), S_OK);
    ASSERT_EQ(host_.Stores().size(), 1u);
    OpenStore(host_.Session(), host_.Stores()[0].entryId, store_);
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store_.p, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    subtreeId_.assign(subtreeId->Value.bin.lpb, subtreeId->Value.bin.lpb + subtreeId->Value.bin.cb);
    MAPIFreeBuffer(subtreeId);
    OpenById(store_.p, subtreeId_, subtree_);
    vnclient::sim::ClearRecordedSearches();
  }
  void TearDown() override {
    subtree_.reset();
    store_.reset();
    host_.Stop();
    vnclient::sim::ClearFailures();
    vnclient::sim::ClearRecordedSearches();
    StoreLogonTest::TearDown();
  }
  std::u16string StringText(UINT id) {
    WCHAR text[512] = {};
    LoadStringW(module_, id, text, 512);
    return text;
  }

  vnoutlook::Host host_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
  std::vector<BYTE> subtreeId_;
  vntest::Restrictions r_;
};

TEST_F(SearchFolderE2eTest, AdvancedFindOverTwoCollectionsListsWhatTheServerFound) {
  auto& r = r_;
  // Outlook's "Messages" search: notes whose subject holds "invoice".
  const SRestriction restriction = r.And({r.Or({r.Class(u"IPM.Note")}), r.Content(PR_SUBJECT_W, u"invoice")});
  const std::vector<std::vector<BYTE>> scope = {ChildId(subtree_.p, u"Mail archive"), ChildId(subtree_.p, u"Policies")};
  vnoutlook::AdvancedFind find(host_);
  ASSERT_EQ(find.Start(store_.p, u"Invoices in mail", &restriction, scope), S_OK);
  ASSERT_TRUE(find.WaitForCompletion(kSearchWaitMs));

  // One query per collection, as the store translated Outlook's restriction.
  auto searches = vnclient::sim::RecordedSearches();
  ASSERT_EQ(searches.size(), 2u);
  std::sort(searches.begin(), searches.end(), [](const auto& a, const auto& b) { return a.scope < b.scope; });
  EXPECT_EQ(searches[0].scope, "Collection-13");
  EXPECT_EQ(searches[1].scope, "Collection-14");
  for (const auto& asked : searches) {
    EXPECT_EQ(asked.limit, 4000u);
    EXPECT_EQ(asked.itemTypes, std::vector<std::string>{"MailMessage"});
    EXPECT_EQ(asked.conditions, R"(and(and(or(entitytype contains "MailMessage"), subject contains "invoice")))");
  }
  // The rows came on Outlook's thread, each with the folder it lies in on the server.
  std::vector<FoundRow> rows;
  ASSERT_EQ(find.Read(&rows), S_OK);
  ASSERT_FALSE(rows.empty());
  for (const FoundRow& row : rows) {
    EXPECT_FALSE(row.entryId.empty());
    EXPECT_NE(row.subject.find(u"Invoice"), std::u16string::npos);
    EXPECT_EQ(row.inFolder, u"Mail archive");
    EXPECT_EQ(row.messageClass.rfind(u"IPM.Note", 0), 0u);
  }
  const auto events = find.TableEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), ULONG{TABLE_ROW_ADDED}), events.end());
  // One notice, delivered on Outlook's thread; the result files were read and deleted.
  EXPECT_EQ(find.Completions(), 1u);
  EXPECT_TRUE(find.CompletionsOnUiThread());
  EXPECT_TRUE(ResultFilesBelow(scratch_.hostPath("Work")).empty());
  // A row opens as a message of the store.
  ULONG type = 0;
  Ref<IMessage> message;
  ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(rows[0].entryId.size()),
                              reinterpret_cast<LPENTRYID>(rows[0].entryId.data()), nullptr, 0, &type,
                              message.out_unknown()),
            S_OK);
  EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
  LPSPropValue inFolder = nullptr;
  ASSERT_EQ(HrGetOneProp(message.p, PR_PARENT_DISPLAY_W, &inFolder), S_OK);
  EXPECT_EQ(std::u16string(inFolder->Value.lpszW), u"Mail archive");
  MAPIFreeBuffer(inFolder);
  find.Close();
}

TEST_F(SearchFolderE2eTest, StopSearchEndsASlowSearchAndItsThread) {
  auto& r = r_;
  const SRestriction restriction = r.Content(PR_SUBJECT_W, u"policy");
  const std::vector<std::vector<BYTE>> scope = {ChildId(subtree_.p, u"Policies")};
  {
    // A first search starts what every search shares.
    vnoutlook::AdvancedFind warm(host_);
    ASSERT_EQ(warm.Start(store_.p, u"Warm", &restriction, scope), S_OK);
    ASSERT_TRUE(warm.WaitForCompletion(kSearchWaitMs));
  }
  vnclient::sim::ClearRecordedSearches();
  const size_t threadsBefore = ThreadCount();
  constexpr int kSlowQueryMs = 60000;
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kQuery, vnclient::sim::Failure::Slow(kSlowQueryMs));
  vnoutlook::AdvancedFind find(host_);
  ASSERT_EQ(find.Start(store_.p, u"Slow", &restriction, scope), S_OK);
  EXPECT_EQ(ThreadCount(), threadsBefore + 1);
  // The worker's result file is made (empty) in the store's folder before it runs.
  EXPECT_EQ(ResultFilesBelow(scratch_.hostPath("Work")).size(), 1u);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(find.Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kSlowQueryMs / 2));
  // Aborted before the server ran it: no query, no rows, the worker gone.
  EXPECT_TRUE(vnclient::sim::RecordedSearches().empty());
  std::vector<FoundRow> rows;
  host_.RunPass();
  ASSERT_EQ(find.Read(&rows), S_OK);
  EXPECT_TRUE(rows.empty());
  // The worker has returned; the system takes a moment more to remove its thread.
  for (int i = 0; i < 100 && ThreadCount() != threadsBefore; ++i) Sleep(10);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_TRUE(ResultFilesBelow(scratch_.hostPath("Work")).empty());
}

TEST_F(SearchFolderE2eTest, SearchesTheStoreRefusesTellWhy) {
  auto& r = r_;
  const SRestriction subject = r.Content(PR_SUBJECT_W, u"policy");
  const SRestriction bitmask = r.Of(RES_BITMASK);
  const std::vector<BYTE> policies = ChildId(subtree_.p, u"Policies");
  const std::vector<BYTE> inbox = ChildId(subtree_.p, u"Inbox");
  ASSERT_FALSE(inbox.empty());
  struct Case {
    const char* what;
    const SRestriction* restriction;
    std::vector<std::vector<BYTE>> scope;
    HRESULT result;
    UINT text;
  };
  const Case cases[] = {
      {"the whole server and a collection", &subject, {subtreeId_, policies}, E_INVALIDARG, kRedundantScope},
      {"a folder of the store", &subject, {inbox}, E_INVALIDARG, kNotOnServer},
      {"a bit mask", &bitmask, {policies}, MAPI_E_TOO_COMPLEX, kNotTranslatable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vnoutlook::AdvancedFind find(host_);
    EXPECT_EQ(find.Start(store_.p, std::u16string(c.what, c.what + std::strlen(c.what)), c.restriction, c.scope),
              c.result);
    EXPECT_EQ(find.ErrorText(c.result), StringText(c.text));
  }
  EXPECT_TRUE(vnclient::sim::RecordedSearches().empty());

  // Accepted, but the server has no name for a condition under the NOT: the worker warns
  // and asks nothing.
  constexpr ULONG kNormalizedSubject = PROP_TAG(PT_UNICODE, 0x0E1D);
  const SRestriction negated =
      r.And({r.Content(PR_SUBJECT_W, u"policy"), r.Not(r.Or({r.Content(kNormalizedSubject, u"draft")}))});
  vnoutlook::AdvancedFind find(host_);
  ASSERT_EQ(find.Start(store_.p, u"Not drafts", &negated, {policies}), S_OK);
  ASSERT_TRUE(find.WaitForCompletion(kSearchWaitMs));
  const auto boxes = responder_->Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, StringText(kNotSupported));
  EXPECT_TRUE(vnclient::sim::RecordedSearches().empty());
  std::vector<FoundRow> rows;
  ASSERT_EQ(find.Read(&rows), S_OK);
  EXPECT_TRUE(rows.empty());
}

}  // namespace
