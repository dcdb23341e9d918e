// A COM add-in in the whole system: the test add-in (tests/outlook/addin/), registered by
// its own DllRegisterServer and named in Outlook's add-in key, loaded by vnoutlook playing
// Outlook 16 over the sample server's store at its start; its ribbon's button reads the
// explorer's current server folder through the Application it was connected with. Then vnshell, a program of its own on the
// same machine, shows the same ribbon and ticks its check box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "addin/test_addin_ids.h"
#include "platform/host_configuration.h"
#include "platform/ole/dispatch_helper.h"
#include "program_folder.h"
#include "ribbon_selection.h"
#include "runtime_fixture.h"
#include "store_logon_fixture.h"
#include "tests/common/hex_text.h"
#include "tests/common/scratch_folder.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/machine_setup.h"
#include "tools/vnshell/ribbon_commands.h"
#include "tools/vnshell/shell_session.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace {

using e2etest::ControlLine;
using e2etest::EntryIdHex;
using e2etest::FirstItemOfClass;
using e2etest::FirstItemWith;
using e2etest::ProgramFolder;
using e2etest::Quoted;

constexpr char16_t kAddinsKey[] = u"Software\\Microsoft\\Office\\Outlook\\Addins\\VnTest.RecordingAddin.1";
// The tests depend on these ids: ReadFolder is pressed in the session, Lock is ticked by the
// separate program, and both are looked up by id and label in the printed ribbon.
const char16_t kRibbonXml[] =
    u"<customUI xmlns=\"http://schemas.microsoft.com/office/2006/01/customui\" onLoad=\"OnLoad\">"
    u"<ribbon><tabs><tab id=\"VnTab\" label=\"Vantorial\"><group id=\"ViewGroup\" label=\"View\">"
    u"<button id=\"ReadFolder\" label=\"Read folder\" imageMso=\"Refresh\" onAction=\"ButtonAction\"/>"
    u"<checkBox id=\"Lock\" label=\"Locked\" onAction=\"CheckAction\"/>"
    u"</group></tab></tabs></ribbon></customUI>";

// A failed assertion here ends only this helper, and the calling test goes on. The byte count
// includes the terminating null: "Test add-in" has 11 characters, so 12 * 2 = 24 bytes are
// written.
void SetString(HKEY hive, const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

void SetDword(HKEY hive, const std::u16string& path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// One WCHAR of the buffer is held back from the size passed, so the text stays terminated. A value
// that is not there leaves the zeroed buffer as it was and gives an empty string.
std::u16string ReadString(const char16_t* name) {
  WCHAR buffer[8192] = {};
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  RegGetValueW(HKEY_CURRENT_USER, kTestAddinKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
  return buffer;
}

std::u16string DisplayName(IMAPIProp* object) {
  // Starts as null because MAPIFreeBuffer below runs even when the property could not be read; the
  // name is copied out before that.
  LPSPropValue value = nullptr;
  std::u16string name;
  if (SUCCEEDED(HrGetOneProp(object, PR_DISPLAY_NAME_W, &value))) name = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return name;
}

// Sessions follow one another over the same data folder, each in its own block so that it ends
// before the next begins: one installs, one uses the ribbon, one reads what the end of the second
// left behind. The order matters, because the add-in key is written after the installer's Outlook
// has started and so takes effect only from the next session.
TEST(AddinRibbon, TheRegisteredAddinsButtonReadsAServerFolderAndVnshellShowsTheSameRibbon) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  vntest::ScratchFolder scratch{"vnaddinribbon"};
  const std::string data = scratch.hostPath("data");
  const vnshell::ShellOptions options{data, std::string(source) + "/samples/server"};
  {
    // The installer: the add-in registered by its DllRegisterServer and named in the add-in
    // key, before the Outlook that loads it starts.
    vnshell::ShellSession installer;
    std::string error;
    ASSERT_TRUE(installer.Start(options, &error)) << error;
    installer.RunOnUiThread([&] {
      HMODULE addin = LoadLibraryW(kTestAddinLibrary);
      ASSERT_NE(addin, nullptr);
      // The cast goes through void (*)(), the generic function pointer type that GCC's
      // cast-function-type warning accepts, before the real signature is applied.
      auto registerServer =
          reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(addin, "DllRegisterServer")));
      ASSERT_NE(registerServer, nullptr);
      ASSERT_EQ(registerServer(), S_OK);
      FreeLibrary(addin);
    });
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAddinsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // In Office's LoadBehavior, 3 means connected and loaded at start-up, which the ribbon listing
    // later reports as "connected at start-up".
    const DWORD atStartup = 3;
    RegSetValueExW(key, u"LoadBehavior", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&atStartup), sizeof atStartup);
    RegCloseKey(key);
    SetString(HKEY_CURRENT_USER, kAddinsKey, u"FriendlyName", u"Test add-in");
    // Goes into the test add-in's own key rather than Outlook's add-in key, and before the session
    // whose ribbon is expected to show VnTab.
    SetString(HKEY_CURRENT_USER, kTestAddinKey, u"RibbonXml", kRibbonXml);
  }
  {
    vnshell::ShellSession session;
    std::string error;
    ASSERT_TRUE(session.Start(options, &error)) << error;
    std::u16string policiesId;
    std::u16string storeId;
    std::u16string storeName;
    // Only texts leave the UI thread; the folder reference is released inside the lambda.
    session.RunOnUiThread([&] {
      rttest::Ref<IMAPIFolder> policies;
      storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Policies"), policies);
      ASSERT_NE(policies.p, nullptr);
      policiesId = EntryIdHex(policies.p);
      storeId = EntryIdHex(session.Store());
      storeName = DisplayName(session.Store());
    });
    // A fatal assertion inside the lambda ends the lambda alone, so an empty id here is what stops
    // the test when the folder was not found.
    ASSERT_FALSE(policiesId.empty());
    ASSERT_FALSE(storeName.empty());
    EXPECT_NE(ReadString(u"Events").find(u"OnStartupComplete"), std::u16string::npos)
        << "the host connected the add-in at its start";
    // Has to come before the press, since the button reports the folder that is current in the
    // explorer at that moment.
    ASSERT_EQ(vnoutlook::actions::SelectFolder(session.Outlook(), policiesId, storeId), S_OK);

    std::vector<std::u16string> lines;
    ASSERT_EQ(vnshell::RunRibbonCommand(session, {"press", "ReadFolder"}, &lines), S_OK);
    // The machine's own add-in is registered beside the test add-in and connected too.
    const auto testAddin = std::find(lines.begin(), lines.end(), u"Test add-in (VnTest.RecordingAddin.1): connected at start-up");
    // Must be fatal: the next search starts from this position, so that VnTab is found after the
    // test add-in's line and not before it. The machine add-in's tab is searched from the
    // beginning, as it may be listed on either side.
    ASSERT_NE(testAddin, lines.end());
    // Both add-ins' explorer tabs are shown, the machine add-in's own among them.
    EXPECT_NE(std::find(testAddin, lines.end(), u"tab VnTab \"Vantorial\""), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"tab VantorialTab \"Vantorial\""), lines.end());
    const std::u16string events = ReadString(u"Events");
    // The expected path is two backslashes, the store's display name and the folder, so a store
    // named X would give \\X\Policies. Searching for a part of the text allows for other events
    // before and after it.
    EXPECT_NE(events.find(u"ButtonAction(ReadFolder); Folder(16.0.0.1000,\\\\" + storeName + u"\\Policies)"),
              std::u16string::npos)
        << vnshell::Utf8(events);
    EXPECT_EQ(events.find(u"OnBeginShutdown"), std::u16string::npos) << "the press leaves the add-in connected";
  }
  {
    // The registry lives in the data folder while a session runs.
    vnshell::ShellSession reader;
    std::string error;
    ASSERT_TRUE(reader.Start(options, &error)) << error;
    // This session is still running, so the shutdown entries found here were written when an
    // earlier one ended.
    const std::u16string events = ReadString(u"Events");
    EXPECT_NE(events.find(u"OnBeginShutdown; OnDisconnection(0); Release"), std::u16string::npos)
        << "Outlook's end disconnected it: " << vnshell::Utf8(events);
  }

  // A single command both ticks the box and prints the ribbon, so its output must already show the
  // new state, [x] in place of [ ].
  const vntest::CommandOutcome shown = vntest::RunCommand(
      Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data) + " check Lock on", scratch.hostPath("err"));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_NE(shown.out.find("Test add-in (VnTest.RecordingAddin.1): connected at start-up"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("    button ReadFolder \"Read folder\" image=mso:Refresh"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("    checkBox Lock \"Locked\" [x]"), std::string::npos) << shown.out;

  const vntest::CommandOutcome refused = vntest::RunCommand(
      Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(data) + " press Nothing", scratch.hostPath("err2"));
  // A well-formed command naming a control that the ribbon lacks ends with 4, unlike a malformed
  // command line, which ends with 2.
  EXPECT_EQ(refused.status, 4) << refused.out;
}

bool Disabled(const std::u16string& line) { return line.find(u" disabled") != std::u16string::npos; }

// A vnshell session over the sample server whose workspaces list their boards (the machine's
// extended class scope), with the folders and items the tests select as hexadecimal texts.
// The sample board's topic Bulletin-150 (its replies' subjects start with "Re: ").
constexpr char16_t kTopicSubject[] = u"Parking during the renovation";

// Holds identifiers as text and no MAPI references, so the values can be used outside the UI
// thread and after the folders are released. An empty item text means that nothing was found.
struct SampleSelection {
  std::u16string storeHex, policiesHex, archiveHex, boardHex, document, mail, bulletin;  // bulletin: the topic
};

// Fills picked while starting the session. Its assertions return only from this function, so
// callers wrap the call in ASSERT_NO_FATAL_FAILURE to avoid going on with a session that did not
// start.
void StartWithBoards(vntest::ScratchFolder& scratch, vnshell::ShellSession& session, SampleSelection* picked) {
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const vnshell::ShellOptions options{scratch.hostPath("data"), std::string(source) + "/samples/server"};
  std::filesystem::create_directories(options.dataFolder);
  // Makes the data folder the home of this process's registry before any session exists. Without
  // it the option written next would not land in the registry that the session starts with.
  ASSERT_EQ(vnhost::UseDataFolder(options.dataFolder.c_str()), ERROR_SUCCESS);
  // Set before Start so that the session's workspaces list their boards from the beginning; the
  // Discussions folder opened below is one of them.
  SetDword(HKEY_LOCAL_MACHINE, std::u16string(vnshell::kClientKey) + u"\\OutlookClient\\Options", u"ExtendClassScope", 1);
  std::string error;
  ASSERT_TRUE(session.Start(options, &error)) << error;
  SampleSelection& p = *picked;
  session.RunOnUiThread([&] {
    p.storeHex = EntryIdHex(session.Store());
    rttest::Ref<IMAPIFolder> policies, archive, projects, board;
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Policies"), policies);
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Mail archive"), archive);
    storetest::OpenById(session.Store(), storetest::ChildId(session.Subtree(), u"Projects (Vantorial Workspace)"),
                        projects);
    ASSERT_NE(policies.p, nullptr);
    ASSERT_NE(archive.p, nullptr);
    ASSERT_NE(projects.p, nullptr);
    // The board is a child of the project workspace and not of the subtree, so the workspace has
    // to be opened first.
    storetest::OpenById(session.Store(), storetest::ChildId(projects.p, u"Discussions (Vantorial BulletinBoard)"),
                        board);
    ASSERT_NE(board.p, nullptr);
    p.policiesHex = EntryIdHex(policies.p);
    p.archiveHex = EntryIdHex(archive.p);
    p.boardHex = EntryIdHex(board.p);
    p.document = FirstItemOfClass(policies.p, u"IPM.Document");
    p.mail = FirstItemOfClass(archive.p, u"IPM.Note");
    p.bulletin = FirstItemWith(board.p, PR_SUBJECT_W, kTopicSubject);
  });
  // These checks also catch a failure inside the lambda, whose own assertions leave only the
  // lambda and let this function continue.
  ASSERT_FALSE(p.document.empty());
  ASSERT_FALSE(p.mail.empty());
  ASSERT_FALSE(p.bulletin.empty()) << "the sample board's posts do not expire";
}

// Walks one session through a series of selections and compares the tab after each. The document
// comes back between the other items, so the controls have to be enabled again as well as
// disabled.
TEST(AddinRibbon, TheVantorialTabFollowsTheSelectedServerItem) {
  vntest::ScratchFolder scratch{"vnaddinribbonselect"};
  vnshell::ShellSession session;
  SampleSelection p;
  ASSERT_NO_FATAL_FAILURE(StartWithBoards(scratch, session, &p));
  // Checked once up front because a missing control would otherwise read as enabled in the loop.
  ASSERT_NE(ControlLine(session, u"btnTmpVnLockState"), u"<none>") << "the machine's add-in shows its tab";

  // documentControls says whether the lock, checkout and route controls should be enabled for the
  // item.
  struct Case {
    const char* name;
    std::u16string folderHex;
    std::u16string item;
    bool documentControls;
  };
  // A document, a bulletin, a server mail, then the document again: each selection redraws them.
  const Case cases[] = {{"document", p.policiesHex, p.document, true},
                        {"bulletin", p.boardHex, p.bulletin, false},
                        {"document again", p.policiesHex, p.document, true},
                        {"server mail", p.archiveHex, p.mail, false},
                        {"document last", p.policiesHex, p.document, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder comes first because the item is then selected within it.
    ASSERT_EQ(vnoutlook::actions::SelectFolder(session.Outlook(), c.folderHex, p.storeHex), S_OK);
    ASSERT_EQ(vnoutlook::actions::SelectItems(session.Outlook(), {c.item}), S_OK);
    for (const char16_t* id : {u"btnTmpVnLockState", u"btnTmpVnCheckout", u"btnTmpVnRoute"}) {
      // Both sides are true for a disabled control: the bulletin has documentControls false, so
      // its line must contain " disabled", while the document's must not.
      EXPECT_EQ(!c.documentControls, Disabled(ControlLine(session, id))) << vnshell::Utf8(ControlLine(session, id));
    }
    // Neither the sample's Policies documents nor the topic are locked: the box is clear, no owner.
    EXPECT_NE(ControlLine(session, u"btnTmpVnLockState").find(u"[ ]"), std::u16string::npos);
    EXPECT_NE(ControlLine(session, u"editTmpVnLockOwner").find(u"text=\"\""), std::u16string::npos);
  }
}

// The message class of the item in the last opened inspector, read through Outlook's object
// model on its thread as the add-in's callers do.
std::u16string LastInspectorItemClass(vnshell::ShellSession& session) {
  // Stays empty when any step below fails, so a missing application, inspector or property shows
  // up as a mismatch in the caller's comparison.
  std::u16string messageClass;
  session.RunOnUiThread([&] {
    rttest::Ref<IUnknown> active;
    rttest::Ref<IDispatch> application;
    if (GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, active.out()) != S_OK) return;
    if (active->QueryInterface(IID_IDispatch, application.out_void()) != S_OK) return;
    VARIANT inspectors, count, inspector, item, value;
    // All are initialised before the first call because the chain may stop at any step, and the
    // clearing loop below still visits each of them.
    for (VARIANT* v : {&inspectors, &count, &inspector, &item, &value}) VariantInit(v);
    // Each step runs only if the one before returned S_OK with the expected type, which is what
    // makes reading pdispVal or lVal valid. The collection counts from 1, so Count itself is
    // passed as the index of the last inspector: with two open, Item(2) is read.
    if (vnp::InvokeByName(application.p, u"Inspectors", DISPATCH_PROPERTYGET, nullptr, 0, &inspectors) == S_OK &&
        inspectors.vt == VT_DISPATCH &&
        vnp::InvokeByName(inspectors.pdispVal, u"Count", DISPATCH_PROPERTYGET, nullptr, 0, &count) == S_OK &&
        count.vt == VT_I4 && count.lVal > 0 &&
        vnp::InvokeByName(inspectors.pdispVal, u"Item", DISPATCH_METHOD, &count, 1, &inspector) == S_OK &&
        inspector.vt == VT_DISPATCH &&
        vnp::InvokeByName(inspector.pdispVal, u"CurrentItem", DISPATCH_PROPERTYGET, nullptr, 0, &item) == S_OK &&
        item.vt == VT_DISPATCH &&
        vnp::InvokeByName(item.pdispVal, u"MessageClass", DISPATCH_PROPERTYGET, nullptr, 0, &value) == S_OK &&
        value.vt == VT_BSTR && value.bstrVal != nullptr)
      messageClass.assign(value.bstrVal, SysStringLen(value.bstrVal));
    // Releases the objects and frees the string, so it has to follow the copy into messageClass.
    for (VARIANT* v : {&inspectors, &count, &inspector, &item, &value}) VariantClear(v);
  });
  return messageClass;
}

// Reads the reply's class on both sides of the save, since the change of class is expected from
// the write and not from opening the reply.
TEST(AddinRibbon, AReplyToABulletinIsClassedAsADiscussionPostOfItsTopic) {
  vntest::ScratchFolder scratch{"vnaddinribbonreply"};
  vnshell::ShellSession session;
  SampleSelection p;
  ASSERT_NO_FATAL_FAILURE(StartWithBoards(scratch, session, &p));
  ASSERT_EQ(vnoutlook::actions::SelectFolder(session.Outlook(), p.boardHex, p.storeHex), S_OK);
  ASSERT_EQ(vnoutlook::actions::SelectItems(session.Outlook(), {p.bulletin}), S_OK);
  // Outlook's reply post opens in an inspector (NewInspector: the add-in follows it); written,
  // it is classed as a discussion post of the topic.
  ASSERT_EQ(vnoutlook::actions::ReplyToSelectedItem(session.Outlook()), S_OK);
  const vnoutlook::UiState ui = vnoutlook::ReadUiState(session.Outlook());
  // With exactly one inspector open, index 0 in the save and the last inspector read by the helper
  // are the same item.
  ASSERT_EQ(ui.inspectorSubjects.size(), 1u);
  // Searches for the topic's subject instead of comparing whole texts, which leaves room for a
  // reply prefix such as "Re: ".
  EXPECT_NE(ui.inspectorSubjects[0].find(kTopicSubject), std::u16string::npos) << vnshell::Utf8(ui.inspectorSubjects[0]);
  EXPECT_EQ(LastInspectorItemClass(session), u"IPM.Post") << "not classed before it is written";
  EXPECT_EQ(vnoutlook::actions::SaveInspectorItem(session.Outlook(), 0), S_OK);
  // The last part of the class names the topic that was answered, Bulletin-150, and not the new
  // reply.
  EXPECT_EQ(LastInspectorItemClass(session), u"IPM.Post.VNDiscussion.Bulletin-150");
}

TEST(AddinRibbon, VnshellRefusesRibbonCommandsOutsideTheirForm) {
  vntest::ScratchFolder scratch{"vnaddinribbonusage"};
  // In turn: an argument too many, no control id, two ids, no state, a state that is neither on
  // nor off, and a state in the wrong case.
  const char* const cases[] = {"ribbon extra", "press", "press A B", "check Lock", "check Lock maybe", "check Lock ON"};
  for (const char* arguments : cases) {
    // The arguments are appended without quotes, so "press A B" reaches the program as three
    // separate words.
    const vntest::CommandOutcome run =
        vntest::RunCommand(Quoted(ProgramFolder() + "/vnshell") + " --data " + Quoted(scratch.hostPath("data")) + " " +
                               arguments,
                           scratch.hostPath("err"));
    EXPECT_EQ(run.status, 2) << arguments;
  }
}

}  // namespace
