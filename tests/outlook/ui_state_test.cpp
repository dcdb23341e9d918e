// The headless UI's boxes, dialogs and cursor, as the recording responder and the cursor
// leave them.
#include "outlook_fixture.h"
#include "platform/win32.h"
#include "vnoutlook/ui_state.h"

namespace outlooktest {
namespace {

class UiStateTest : public OutlookTest {
 protected:
  // Puts back the responder the test replaced, before the base fixture is torn down, so that later
  // tests do not meet the scripted one.
  void TearDown() override {
    vnp::testing::InstallUiResponder(previous_);
    OutlookTest::TearDown();
  }
  std::shared_ptr<vnp::testing::UiResponder> previous_;
};

TEST_F(UiStateTest, BoxesShownOnOutlooksThreadAreKeptWithTheirAnswerAndTheWaitCursorShows) {
  StartHost();
  auto scripted = std::make_shared<vnp::testing::ScriptedUiResponder>();
  scripted->AnswerNextBox(IDNO);
  // The recorder wraps the scripted responder: the IDNO queued above is the answer the box gives,
  // and the recorder keeps it with the box.
  previous_ = vnp::testing::InstallUiResponder(vnoutlook::RecordingUiResponder(scripted));
  int answer = 0;
  host_.RunOnUiThread([&] {
    answer = MessageBoxW(nullptr, u"Lock the document?", u"Vantorial", MB_YESNO | MB_ICONQUESTION);
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  });
  EXPECT_EQ(answer, IDNO);
  vnoutlook::UiState ui = vnoutlook::ReadUiState(host_);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, u"Vantorial");
  EXPECT_EQ(ui.boxes[0].text, u"Lock the document?");
  EXPECT_EQ(ui.boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(ui.boxes[0].answer, IDNO);
  EXPECT_TRUE(ui.waitCursor);
  // The cursor is read afresh at each ReadUiState call, so the arrow replaces the earlier wait
  // cursor.
  host_.RunOnUiThread([&] { SetCursor(LoadCursorW(nullptr, IDC_ARROW)); });
  EXPECT_FALSE(vnoutlook::ReadUiState(host_).waitCursor);
  // A new recording starts empty.
  vnp::testing::InstallUiResponder(vnoutlook::RecordingUiResponder(scripted));
  // The second installation does not assign previous_, so TearDown still restores the responder
  // from before the test.
  EXPECT_TRUE(vnoutlook::ReadUiState(host_).boxes.empty());
}

}  // namespace
}  // namespace outlooktest
