// The save of a server document whose properties alone changed: what Outlook writes on its
// own (the last verb and its time after a reply or forward, a document's Internet code page)
// is no change the server is told of; a real change goes up without them.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/messages/commit_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char16_t* kDocument = u"Document-100";
constexpr LONG kVerbReplyToSender = 102;
constexpr LONG kCodePageUtf8 = 65001;

// The tag as the server's tagged-text name of a changed property.
std::string TaggedName(ULONG tag) {
  char name[32] = {};
  std::snprintf(name, sizeof name, "zpv_0x%08X", static_cast<unsigned>(tag));
  return name;
}

TEST_F(CommitTest, TagsTheServerIgnoresAreNoChangeOfADocument) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  SPropValue verb{};
  verb.ulPropTag = PR_LAST_VERB_EXECUTED;
  verb.Value.l = kVerbReplyToSender;
  SPropValue verbTime{};
  verbTime.ulPropTag = PR_LAST_VERB_EXECUTION_TIME;
  verbTime.Value.ft = now;
  SPropValue codePage{};
  codePage.ulPropTag = PR_INTERNET_CPID;
  codePage.Value.l = kCodePageUtf8;
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = const_cast<WCHAR*>(u"Handbook 2026");
  struct Case {
    const char* what;
    std::vector<SPropValue> written;
    bool updated;
  } cases[] = {
      {"the last verb", {verb}, false},
      {"the last verb's time", {verbTime}, false},
      {"a document's Internet code page", {codePage}, false},
      {"all three", {verb, verbTime, codePage}, false},
      {"a new subject beside them", {verb, verbTime, codePage, subject}, true},
  };
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  for (Case& c : cases) {
    vnclient::sim::ClearStoreRecords();
    MessageRef document{LoadMessage(policies, kDocument)};
    ASSERT_EQ(document->Descriptor().GetClass().rfind("IPM.Document", 0), 0u) << document->Descriptor().GetClass();
    document->Descriptor().SetAccess(1, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE);
    ASSERT_EQ(static_cast<IMessage*>(document.p)->SetProps(static_cast<ULONG>(c.written.size()), c.written.data(),
                                                           nullptr),
              S_OK)
        << c.what;
    ASSERT_EQ(static_cast<IMessage*>(document.p)->SaveChanges(0), S_OK) << c.what;
    const auto stores = Stores();
    if (!c.updated) {
      EXPECT_TRUE(stores.empty()) << c.what << ": nothing to tell the server, yet " << stores.size() << " calls";
      continue;
    }
    ASSERT_EQ(stores.size(), 1u) << c.what;
    EXPECT_EQ(stores[0].call.rfind("Update", 0), 0u) << c.what << ": " << stores[0].call;
    EXPECT_EQ(stores[0].title, "Handbook 2026") << c.what;
    for (ULONG ignored : {PR_LAST_VERB_EXECUTED, PR_LAST_VERB_EXECUTION_TIME, PR_INTERNET_CPID})
      EXPECT_EQ(stores[0].properties.count(TaggedName(ignored)), 0u) << c.what << ": " << TaggedName(ignored);
  }
}

}  // namespace
}  // namespace vntest
