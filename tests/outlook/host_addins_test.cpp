// The Outlook host's own add-ins: connected once the Application is registered, asked for
// an inspector's ribbon (by its item's class) as its window opens, disconnected at the host's end.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "addin_fixture.h"
#include "outlook_fixture.h"
#include "vnoutlook/addins.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace outlooktest {
namespace {

using addintest::Events;
namespace actions = vnoutlook::actions;

// Follows an add-in through the host's life by the text log that a recording add-in writes. The
// fixture registers the add-in for the current user before a test starts the host, and removes it
// once the host has stopped. Tests cause user actions and compare the log with this start-up
// sequence plus the events they expect. Settings for the add-in go through registry values, which
// have to be written before StartHost. The message class table at the end is checked without a
// host.
constexpr char kStarted[] =
    "OnConnection(1,VnTest.RecordingAddin.1,custom 0); GetCustomUI(Microsoft.Outlook.Explorer); OnStartupComplete";

class HostAddinsTest : public OutlookTest {
 protected:
  // The server is registered before the add-in is named under the user's key, so the host finds a
  // class it can create at start-up.
  void SetUp() override {
    OutlookTest::SetUp();
    ASSERT_EQ(addintest::CallServerExport("DllRegisterServer"), S_OK);
    addintest::NameAddin(HKEY_CURRENT_USER, kRecordingProgId, vnoutlook::kLoadBehaviorAtStartup, u"Recording");
  }
  // The host stops first and lets go of the add-in; only then can COM unload its library and the
  // registration be removed. SHDeleteKeyW takes subkeys and values along, so a ribbon or delay set
  // by one test does not reach the next.
  void TearDown() override {
    host_.Stop();
    CoFreeUnusedLibraries();
    EXPECT_EQ(addintest::CallServerExport("DllUnregisterServer"), S_OK);
    SHDeleteKeyW(HKEY_CURRENT_USER, addintest::kUserAddinsKey);
    SHDeleteKeyW(HKEY_CURRENT_USER, kTestAddinKey);
    OutlookTest::TearDown();
  }
};

TEST_F(HostAddinsTest, TheHostConnectsItsAddinsAsksForEachInspectorsRibbonAndDisconnectsThemAtItsEnd) {
  EXPECT_EQ(host_.Addins(), nullptr) << "no add-ins before the host runs";
  StartHost();
  EXPECT_EQ(Events(), kStarted);
  std::vector<std::u16string> shown;
  // The add-ins are asked on the host's own thread, and the call has to finish before the result
  // is compared. A failed ASSERT leaves only the lambda, so the list stays empty and the
  // comparison below fails as well.
  host_.RunOnUiThread([&] {
    ASSERT_NE(host_.Addins(), nullptr);
    shown = host_.Addins()->Describe();
  });
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Recording (VnTest.RecordingAddin.1): connected at start-up"}));

  // The appointment between two mails shows that the ribbon follows each item's class, and the
  // second mail that a class seen before is asked for again.
  ASSERT_EQ(actions::NewItem(host_, actions::NewItemKind::kMail, u"First"), S_OK);
  ASSERT_EQ(actions::NewItem(host_, actions::NewItemKind::kAppointment, u"Meeting"), S_OK);
  ASSERT_EQ(actions::NewItem(host_, actions::NewItemKind::kMail, u"Second"), S_OK);
  // The add-in answers no inspector ribbon; an empty answer is asked for again.
  const std::string inspectors =
      "; GetCustomUI(Microsoft.Outlook.Mail.Read); GetCustomUI(Microsoft.Outlook.Appointment)"
      "; GetCustomUI(Microsoft.Outlook.Mail.Read)";
  EXPECT_EQ(Events(), kStarted + inspectors);

  host_.Stop();
  // The log is cumulative, so the whole text is compared: any extra event before or during the
  // shutdown would show.
  EXPECT_EQ(Events(), kStarted + inspectors + "; OnBeginShutdown; OnDisconnection(0); Release");
  EXPECT_EQ(host_.Addins(), nullptr);
}

TEST_F(HostAddinsTest, TheUiShowsTheAddinsAndTheExplorersRibbonThatTheActionsPressAndTick) {
  // The ribbon is requested while the host starts, so the XML is stored before that. Its onAction
  // names are the callbacks that the log shows later.
  addintest::SetString(HKEY_CURRENT_USER, kTestAddinKey, u"RibbonXml",
                       u"<customUI xmlns=\"http://schemas.microsoft.com/office/2006/01/customui\">"
                       u"<ribbon><tabs><tab id=\"T\" label=\"Tab\"><group id=\"G\" label=\"Group\">"
                       u"<button id=\"ReadFolder\" label=\"Read\" onAction=\"ButtonAction\"/>"
                       u"<checkBox id=\"Lock\" label=\"Locked\" onAction=\"CheckAction\"/>"
                       u"</group></tab></tabs></ribbon></customUI>");
  StartHost();
  vnoutlook::UiState ui = vnoutlook::ReadUiState(host_);
  EXPECT_EQ(ui.addins, (std::vector<std::u16string>{u"Recording (VnTest.RecordingAddin.1): connected at start-up"}));
  ASSERT_FALSE(ui.ribbon.empty());
  EXPECT_EQ(ui.ribbon[0], u"tab T \"Tab\"");

  ASSERT_EQ(actions::PressRibbonButton(host_, u"ReadFolder"), S_OK);
  // Searching for both events as one piece of text proves that nothing was logged between start-up
  // and the press.
  EXPECT_NE(Events().find("OnStartupComplete; ButtonAction(ReadFolder)"), std::string::npos) << Events();
  ASSERT_EQ(actions::CheckRibbonBox(host_, u"Lock", true), S_OK);
  // The state is a snapshot, so it is read again after the tick. The box lies two levels below the
  // tab, in a group, and its line is indented by four spaces where the tab's has none.
  ui = vnoutlook::ReadUiState(host_);
  EXPECT_NE(std::find(ui.ribbon.begin(), ui.ribbon.end(), u"    checkBox Lock \"Locked\" [x]"), ui.ribbon.end());
  EXPECT_EQ(actions::PressRibbonButton(host_, u"Nothing"), E_INVALIDARG);
  host_.Stop();
  EXPECT_EQ(actions::PressRibbonButton(host_, u"ReadFolder"), E_UNEXPECTED) << "no Outlook, no ribbon";
}

TEST_F(HostAddinsTest, TheTimingReportNamesAnAddinThatKeepsOutlooksThread) {
  addintest::SetString(HKEY_CURRENT_USER, kTestAddinKey, u"StartupMs", u"150");
  // Reset just before the start, so that earlier work cannot supply the longest entry. The
  // add-in's 150 milliseconds are a lower bound, because a busy machine can only add to them.
  vnoutlook::ResetUiTiming();
  StartHost();
  const vnoutlook::UiTimingReport report = vnoutlook::ReadUiTiming();
  EXPECT_EQ(report.longest.what, u"add-in OnStartupComplete");
  EXPECT_GE(report.longest.milliseconds, 150.0);
  EXPECT_GE(report.overLimit, 1u);
}

// Case is ignored, and a derived class counts only after a dot: "ipm.post.reply" belongs to
// IPM.Post, while "IPM.Postal" merely starts with the same letters and gets the mail ribbon.
// Unlisted classes and the empty text get the mail ribbon too.
TEST(InspectorRibbonIdTest, TheMessageClassOrTheClassItDerivesFromNamesTheRibbon) {
  const struct {
    const char16_t* messageClass;
    const char16_t* ribbonId;
  } cases[] = {
      {u"IPM.Note", u"Microsoft.Outlook.Mail.Read"},
      {u"IPM.Post", u"Microsoft.Outlook.Post.Read"},
      {u"ipm.post.reply", u"Microsoft.Outlook.Post.Read"},
      {u"IPM.Postal", u"Microsoft.Outlook.Mail.Read"},
      {u"IPM.Appointment", u"Microsoft.Outlook.Appointment"},
      {u"IPM.Task", u"Microsoft.Outlook.Task"},
      {u"IPM.Document.Word.Document.8", u"Microsoft.Outlook.Mail.Read"},
      {u"", u"Microsoft.Outlook.Mail.Read"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(vnoutlook::InspectorRibbonId(cases[i].messageClass), cases[i].ribbonId) << "case " << i;
  }
}

}  // namespace
}  // namespace outlooktest
