/*
 * Runs a recording add-in inside the add-in host and checks which callbacks its ribbon XML causes,
 * and in what order. Start() writes the XML to the test add-in's registry key before the host
 * starts, since the add-in is asked for its ribbon during Startup(). The tests then press, tick or
 * invalidate controls on the returned ribbon, or open inspectors on the host, and compare the text
 * of Events(). That text grows from step to step, so a test clears it before a step it wants to
 * see alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "addin_fixture.h"
#include "object_model/application.h"
#include "vnoutlook/addins.h"

namespace {

using addintest::Events;

const char16_t kHead[] =
    u"<customUI xmlns=\"http://schemas.microsoft.com/office/2006/01/customui\" onLoad=\"OnLoad\" "
    u"loadImage=\"GetImage\"><ribbon><tabs>";
const char16_t kTail[] = u"</tabs></ribbon></customUI>";

// The head names OnLoad and GetImage, so a refused document built here still offers callbacks that
// must not run.
std::u16string Ribbon(const std::u16string& tabs) { return kHead + tabs + kTail; }

// The tests rely on the order of these controls: Chk is third, so it is controls[2] and the fifth
// line of Describe(). A further get callback here lengthens the event lists the first two tests
// compare whole. The escaped label must read back as plain characters.
const std::u16string kGoodTab =
    u"<tab id=\"TestTab\" label=\"Test &lt;b&gt;\">"
    u"<group id=\"G1\" label=\"Group\" getVisible=\"GetVisible\">"
    u"<button id=\"Btn\" label=\"Press\" size=\"large\" image=\"btn.ico\" onAction=\"ButtonAction\" "
    u"getEnabled=\"GetEnabled\"/>"
    u"<button id=\"Refresh\" label=\"Refresh\" imageMso=\"Refresh\" onAction=\"ButtonAction\"/>"
    u"<checkBox id=\"Chk\" label=\"Lock\" onAction=\"CheckAction\" getPressed=\"GetPressed\" getEnabled=\"GetEnabled\"/>"
    u"<editBox id=\"Edit\" label=\"by \" getText=\"GetText\" enabled=\"false\"/>"
    u"<button id=\"InvalidateAll\" label=\"All\" onAction=\"ButtonAction\"/>"
    u"<button id=\"InvalidateChk\" label=\"One\" onAction=\"ButtonAction\"/>"
    u"<button id=\"CloseMe\" label=\"Close\" onAction=\"ButtonAction\"/>"
    u"</group></tab>";

class RibbonTest : public addintest::AddinFixture {
 protected:
  // The add-in is named with load at startup, so the host's Startup() connects it without a
  // further step.
  void SetUp() override {
    AddinFixture::SetUp();
    application_ = vnoutlook::NewApplication(std::make_shared<vnoutlook::HostCore>(16), false);
    addintest::NameAddin(HKEY_CURRENT_USER, kRecordingProgId, vnoutlook::kLoadBehaviorAtStartup, u"Recording");
  }
  // The host was built on application_ and goes first; then the reference NewApplication gave is
  // released, and the base fixture is torn down last.
  void TearDown() override {
    host_.reset();
    application_->Release();
    AddinFixture::TearDown();
  }
  // Returns null when the explorer got no ribbon. On a second call the new host is built before
  // the assignment destroys the old one, so a ribbon pointer from an earlier call should not be
  // used after it.
  vnoutlook::Ribbon* Start(const std::u16string& xml) {
    addintest::SetString(HKEY_CURRENT_USER, kTestAddinKey, u"RibbonXml", xml);
    host_ = std::make_unique<vnoutlook::AddinHost>(application_);
    host_->Startup();
    return host_->FindRibbon(kRecordingProgId, vnoutlook::kExplorerRibbonId);
  }
  // Drops the calls recorded so far, so the exact comparison after the next step sees that step
  // alone.
  static void ClearEvents() { addintest::SetString(HKEY_CURRENT_USER, kTestAddinKey, u"Events", u""); }

  IDispatch* application_ = nullptr;
  std::unique_ptr<vnoutlook::AddinHost> host_;
};

TEST_F(RibbonTest, ImagesOnLoadAndTheGetCallbacksComeInOfficesOrderAndShowAsText) {
  vnoutlook::Ribbon* ribbon = Start(Ribbon(kGoodTab));
  ASSERT_NE(ribbon, nullptr);
  // The image comes before OnLoad, and the get callbacks follow in document order. For Chk the XML
  // writes getPressed first, yet GetEnabled is asked first, so attribute order does not decide.
  // The imageMso button causes no GetImage.
  EXPECT_EQ(Events(),
            "OnConnection(1,VnTest.RecordingAddin.1,custom 0); GetCustomUI(Microsoft.Outlook.Explorer); "
            "GetImage(btn.ico); OnLoad; GetVisible(G1); GetEnabled(Btn); GetEnabled(Chk); GetPressed(Chk); "
            "GetText(Edit); OnStartupComplete");
  // One line for the tab, one for the group, then the controls in document order: Edit is
  // controls[3], hence lines[5].
  const std::vector<std::u16string> lines = ribbon->Describe();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], u"tab TestTab \"Test <b>\"") << "a label is text, never markup";
  EXPECT_EQ(lines[1], u"  group G1 \"Group\"");
  EXPECT_EQ(lines[2], u"    button Btn \"Press\" image=btn.ico(loaded)");
  EXPECT_EQ(lines[3], u"    button Refresh \"Refresh\" image=mso:Refresh");
  EXPECT_EQ(lines[4], u"    checkBox Chk \"Lock\" [ ]");
  EXPECT_EQ(lines[5], u"    editBox Edit \"by \" disabled text=\"owner\"");
  std::u16string text;
  ASSERT_EQ(ribbon->EditBoxText(u"Edit", &text), S_OK);
  EXPECT_EQ(text, u"owner");
}

TEST_F(RibbonTest, PressingTickingAndInvalidatingRedrawOnlyWhatWasInvalidated) {
  vnoutlook::Ribbon* ribbon = Start(Ribbon(kGoodTab));
  ASSERT_NE(ribbon, nullptr);
  ClearEvents();
  ASSERT_EQ(ribbon->Check(u"Chk", true), S_OK);
  // Ticking runs the action alone; GetPressed is not asked again, and the pressed state is the
  // value passed to Check.
  EXPECT_EQ(Events(), "CheckAction(Chk,on)");
  EXPECT_TRUE(ribbon->Tabs()[0].groups[0].controls[2].pressed);

  ClearEvents();
  ASSERT_EQ(ribbon->Press(u"InvalidateChk"), S_OK);
  // The press runs to its action first, then the callbacks of Chk alone are asked again.
  EXPECT_EQ(Events(), "ButtonAction(InvalidateChk); GetEnabled(Chk); GetPressed(Chk)");
  ClearEvents();
  ASSERT_EQ(ribbon->Press(u"InvalidateAll"), S_OK);
  // A full invalidation repeats the get callbacks in their startup order, but neither GetImage nor
  // OnLoad.
  EXPECT_EQ(Events(),
            "ButtonAction(InvalidateAll); GetVisible(G1); GetEnabled(Btn); GetEnabled(Chk); GetPressed(Chk); "
            "GetText(Edit)");
  // This list is kept by the ribbon and is not touched by ClearEvents(), so it holds both presses
  // in order.
  EXPECT_EQ(ribbon->Invalidations(), (std::vector<std::u16string>{u"InvalidateControl(Chk)", u"Invalidate"}));

  // A disabled or unknown control cannot be used.
  EXPECT_EQ(ribbon->Press(u"Edit"), E_INVALIDARG);
  EXPECT_EQ(ribbon->Press(u"Nothing"), E_INVALIDARG);
}

TEST_F(RibbonTest, RefusedRibbonXmlShowsNoTabRecordsWhyAndCallsNothing) {
  // Twelve groups opened and closed in balance, so the text is well formed and is not refused as
  // malformed.
  const std::u16string deep = [] {
    std::u16string groups;
    for (int i = 0; i < 12; ++i) groups += u"<group id=\"g\">";
    for (int i = 0; i < 12; ++i) groups += u"</group>";
    return u"<tab id=\"T\">" + groups + u"</tab>";
  }();
  const struct {
    const char* what;
    std::u16string xml;
    const char16_t* reason;
  } cases[] = {
      {"malformed", Ribbon(u"<tab id=\"T\"><group id=\"G\"></tab>"), u"not well formed"},
      {"an unknown attribute", Ribbon(u"<tab id=\"T\" onShow=\"ButtonAction\"/>"), u"unknown attribute onShow on tab"},
      {"an unknown element", Ribbon(u"<tab id=\"T\"><group id=\"G\"><gallery id=\"X\"/></group></tab>"),
       u"unknown element gallery in group"},
      {"a missing callback", Ribbon(u"<tab id=\"T\"><group id=\"G\"><button id=\"B\" onAction=\"Nowhere\"/></group></tab>"),
       u"callback Nowhere not found"},
      {"a callback of the wrong shape",
       Ribbon(u"<tab id=\"T\"><group id=\"G\"><button id=\"B\" onAction=\"GetEnabled\"/></group></tab>"),
       u"callback GetEnabled does not take the arguments Office passes"},
      {"too deep", Ribbon(deep), u"too deep"},
      {"another namespace", u"<customUI xmlns=\"http://example.com/ui\"/>", u"the root is not customUI"},
      {"an entity declaration",
       u"<!DOCTYPE customUI [<!ENTITY big \"boom\">]>" + Ribbon(u"<tab id=\"T\" label=\"&big;\"/>"),
       u"a document type declaration"},
  };
  for (const auto& c : cases) {
    // Removes the XML and events of the case before; Start() writes the XML again, and the event
    // text compared below starts afresh.
    SHDeleteKeyW(HKEY_CURRENT_USER, kTestAddinKey);
    EXPECT_EQ(Start(c.xml), nullptr) << c.what;
    const vnoutlook::AddinRecord record = host_->Addins().at(0);
    // A refused ribbon costs the add-in its tab, not its connection: it stays connected and still
    // gets OnStartupComplete.
    EXPECT_EQ(record.state, vnoutlook::AddinState::kConnected) << c.what;
    EXPECT_NE(record.ribbonError.find(c.reason), std::u16string::npos) << c.what;
    EXPECT_EQ(Events(),
              "OnConnection(1,VnTest.RecordingAddin.1,custom 0); GetCustomUI(Microsoft.Outlook.Explorer); "
              "OnStartupComplete")
        << c.what;
    host_->Quit();
  }
}

TEST_F(RibbonTest, AnAddinClosingItselfFromItsButtonIsDisconnectedOnceThePressIsOver) {
  vnoutlook::Ribbon* ribbon = Start(Ribbon(kGoodTab));
  ASSERT_NE(ribbon, nullptr);
  ClearEvents();
  // The ribbon being pressed outlives the disconnection the press causes.
  ASSERT_EQ(ribbon->Press(u"CloseMe"), S_OK);
  // rfind with position 0 tests for a prefix, so events after the disconnection do not fail the
  // check.
  EXPECT_EQ(Events().rfind("ButtonAction(CloseMe); OnDisconnection(1)", 0), 0u) << Events();
  EXPECT_EQ(host_->Addins()[0].state, vnoutlook::AddinState::kDisconnected);
  EXPECT_EQ(host_->FindRibbon(kRecordingProgId, vnoutlook::kExplorerRibbonId), nullptr);
  host_->Quit();
  EXPECT_NE(Events().find("Release"), std::string::npos) << Events();
  // The add-in is already disconnected when Quit() runs, so it must not hear of the shutdown.
  EXPECT_EQ(Events().find("OnBeginShutdown"), std::string::npos) << Events();
  EXPECT_FALSE(addintest::AddinLoaded());
}

TEST_F(RibbonTest, AnInspectorsRibbonIsAskedForAfterStartupAndAnEmptyAnswerShowsNothing) {
  ASSERT_NE(Start(Ribbon(kGoodTab)), nullptr);
  ClearEvents();
  host_->OpenInspector(u"Microsoft.Outlook.Mail.Read");
  EXPECT_EQ(Events(), "GetCustomUI(Microsoft.Outlook.Mail.Read)");
  EXPECT_EQ(host_->FindRibbon(kRecordingProgId, u"Microsoft.Outlook.Mail.Read"), nullptr);
  host_->OpenInspector(u"Microsoft.Outlook.Mail.Read");
  // The events were not cleared in between, so both requests show: the empty answer for the first
  // inspector is not remembered for the second.
  EXPECT_EQ(Events(), "GetCustomUI(Microsoft.Outlook.Mail.Read); GetCustomUI(Microsoft.Outlook.Mail.Read)");
}

}  // namespace
