// The handle a new item answers once it is stored becomes the message's server reference: only
// "<class>-<number>" is taken; any other text from the server fails the commit with the
// internal-error message, and the message keeps no reference.
#include <string>

#include "tests/messages/commit_fixture.h"
#include "vnclient/item_requests.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

constexpr const char16_t* kInternalError =
    u"Vantorial Message Store encountered an internal processing error and could not complete the operation.";

class StoredHandleTest : public CommitTest {
 protected:
  void TearDown() override {
    vnclient::sim::ClearFailures();
    CommitTest::TearDown();
  }
};

TEST_F(StoredHandleTest, OnlyAClassAndNumberHandleBecomesTheMessagesServerReference) {
  struct Case {
    std::string answered;
    bool taken;
  } cases[] = {
      {"MailMessage-777", true},
      {"Document-4294967295", true},
      {"", false},
      {"MailMessage", false},
      {"MailMessage-", false},
      {"-777", false},
      {"Document-0", false},
      {"MailMessage-4294967296", false},
      {"MailMessage-12a", false},
      {"Mail Message-7", false},
      {"..\\..\\Work-7", false},
      {"MailMessage-7 Collection-13", false},
      {"Mail\tMessage-7", false},
  };
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  for (const Case& c : cases) {
    MessageRef mail{NewMessage(policies, u"IPM.Note", u"Handle check")};
    vnclient::sim::AnswerNextStoredHandle(c.answered);
    const HRESULT saved = static_cast<IMessage*>(mail.p)->SaveChanges(KEEP_OPEN_READWRITE);
    vnclient::sim::ClearFailures();
    if (c.taken) {
      EXPECT_EQ(saved, S_OK) << c.answered << ": " << AnsiOfWide(ErrorText(mail.p, saved));
      continue;
    }
    EXPECT_TRUE(FAILED(saved)) << "'" << c.answered << "' taken";
    EXPECT_EQ(ErrorText(mail.p, saved), kInternalError) << c.answered;
    EXPECT_NE(mail->Descriptor().GetServerReference(), c.answered) << c.answered;
  }
}

}  // namespace
}  // namespace vntest
