// CreateMessage with MAPI_ASSOCIATED in a server collection: the associated message is made
// in the local cache alone, so it neither takes the drag-and-drop's check-in bits nor meets
// the access-list check that an ordinary message of the same folder meets.
#include "folders/edit/folder_checkin.h"
#include "messages/associated_message.h"
#include "state/global_options.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

class AssociatedInServerFolderTest : public ServerMessageTest {
 protected:
  void TearDown() override {
    ClearCheckinControlBits(~0u);
    ServerMessageTest::TearDown();
  }
};

TEST_F(AssociatedInServerFolderTest, AnAssociatedMessageTakesNoCheckinAndNoAccessCheck) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  ASSERT_GE(policies->GetKind(), kFolderKindCollection);
  SetCheckinControlBits(kCheckinAskUpload);

  LPMESSAGE associated = nullptr;
  ASSERT_EQ(static_cast<IVNMapiFolder*>(policies)->CreateMessage(nullptr, MAPI_ASSOCIATED, &associated), S_OK);
  VNMAPICommon* common = GetProviderObject(associated);
  auto* message = dynamic_cast<VNMAPIAssociatedMessage*>(common);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->GetFolder(), policies);
  EXPECT_EQ(message->GetFlags() & kAssocNew, kAssocNew);
  common->Release();
  associated->Release();
  EXPECT_EQ(GlobalOptions.CheckinControl.load() & (kCheckinAskUpload | kCheckinUploadRunning), kCheckinAskUpload)
      << "the drag-and-drop's bits wait for its first ordinary item";

  // An ordinary message of the same folder takes the asked bit, and meets the access list,
  // which does not name this user.
  LPMESSAGE ordinary = nullptr;
  EXPECT_EQ(static_cast<IVNMapiFolder*>(policies)->CreateMessage(nullptr, 0, &ordinary), E_ACCESSDENIED);
  EXPECT_EQ(ordinary, nullptr);
  EXPECT_EQ(GlobalOptions.CheckinControl.load() & kCheckinAskUpload, 0u) << "taken by the ordinary message";
}

}  // namespace
}  // namespace vntest
