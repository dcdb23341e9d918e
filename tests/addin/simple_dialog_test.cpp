// HvnSimpleDlg's dialog procedure on the module's dialog 12226: which handler each message
// reaches with which arguments, what a handled message leaves in DWLP_MSGRESULT, the object
// in DWLP_USER only between WM_INITDIALOG and WM_DESTROY, and a throwing OnInitDialog.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/properties_dialog.h"
#include "addin/simple_dialog.h"
#include "platform/testing/ui_responder.h"

namespace {

// Runs a real modal dialog without a user and records which handlers its messages reach. The
// fixture makes VNOLAddin.dll the add-in's instance, then Run installs a responder and calls
// DoModal; the responder passes the dialog's window to the test's step. The step sends messages
// and finally a button command, which ends the dialog and lets DoModal return. Each override
// writes its arguments as one line into calls, so a test compares plain text.
class RecordedSimpleDialog final : public HvnSimpleDlg {
 public:
  RecordedSimpleDialog() : HvnSimpleDlg(nullptr, kPropertiesDialogId) {}

  std::vector<std::string> calls;
  bool throwOnInit = false;
  // OnNotify returns this value; 0 means not handled and anything else handled, which the message
  // test uses to see both outcomes.
  LRESULT notifyAnswer = 0;

 protected:
  BOOL OnInitDialog() override {
    // Thrown before the call is recorded, so a failed start leaves no "init" in the list.
    if (throwOnInit) throw std::runtime_error("cannot start");
    calls.push_back("init");
    return TRUE;
  }
  void OnDestroy() override {
    calls.push_back("destroy");
    HvnSimpleDlg::OnDestroy();
  }
  LRESULT OnNotify(NMHDR* header) override {
    calls.push_back("notify " + std::to_string(header->code));
    return notifyAnswer;
  }
  void OnContextMenu(HWND window, int x, int y) override {
    // The first number tells whether the window given is the dialog itself: 1 if so, otherwise 0.
    calls.push_back("menu " + std::to_string(window == Window()) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void OnTimer(UINT_PTR timerId) override { calls.push_back("timer " + std::to_string(timerId)); }
  void OnSize(UINT kind, int width, int height) override {
    calls.push_back("size " + std::to_string(kind) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
};

class DrivingResponder final : public vnp::testing::UiResponder {
 public:
  explicit DrivingResponder(std::function<void(HWND)> step) : step_(std::move(step)) {}
  // Takes the default button, so a message box can't hold up the test run.
  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override { return request.defaultButton; }
  // Called while DoModal is still running, so the step works on a live dialog.
  void DriveDialog(const vnp::testing::DialogRequest& request) override { step_(request.dialog); }

 private:
  std::function<void(HWND)> step_;
};

class SimpleDialogTest : public ::testing::Test {
 protected:
  // The previous instance is remembered first, because it is global state that other tests in the
  // process share.
  void SetUp() override {
    previousInstance_ = AddinInstance();
    module_ = LoadLibraryW(u"VNOLAddin.dll");
    ASSERT_NE(module_, nullptr);
    SetAddinInstance(module_);
  }
  // The instance is put back before the module is freed, so the global never refers to an unloaded
  // library.
  void TearDown() override {
    vnp::testing::InstallUiResponder(nullptr);
    SetAddinInstance(previousInstance_);
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // DoModal returns after the dialog has ended, so a step may safely capture the test's locals by
  // reference.
  INT_PTR Run(RecordedSimpleDialog& dialog, std::function<void(HWND)> step) {
    vnp::testing::InstallUiResponder(std::make_shared<DrivingResponder>(std::move(step)));
    return dialog.DoModal();
  }

  HINSTANCE previousInstance_ = nullptr;
  HMODULE module_ = nullptr;
};

struct DialogMessageCase {
  const char* name;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // Null means that no handler may be called.
  const char* call;  // what the handler saw
  bool handled;
};

TEST_F(SimpleDialogTest, EachMessageReachesItsHandlerAndHandledOnesAnswerThroughMsgResult) {
  RecordedSimpleDialog dialog;
  NMHDR header{nullptr, 7, 42};
  // The sizes and positions are packed into two words: MAKELPARAM(300, 200) must arrive as width
  // 300 and height 200. The menu's window is null here, hence the 0 in "menu 0 15,25".
  const DialogMessageCase cases[] = {
      {"size", WM_SIZE, 2, MAKELPARAM(300, 200), "size 2 300x200", true},
      {"timer", WM_TIMER, 9, 0, "timer 9", true},
      {"notify not handled", WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&header), "notify 42", false},
      {"context menu", WM_CONTEXTMENU, 0, MAKELPARAM(15, 25), "menu 0 15,25", true},
      {"another command", WM_COMMAND, MAKEWPARAM(55, BN_CLICKED), 0, nullptr, false},
      {"a message nobody handles", WM_USER + 5, 0, 0, nullptr, false},
  };
  std::vector<LONG_PTR> users;
  const INT_PTR result = Run(dialog, [&](HWND window) {
    users.push_back(GetWindowLongPtrW(window, DWLP_USER));
    for (const DialogMessageCase& c : cases) {
      SCOPED_TRACE(c.name);
      dialog.calls.clear();
      // Set back to 0 so that the 1 left by an earlier handled message isn't taken for this one's.
      SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
      // The procedure is called directly to see its own return value. Through SendMessage the
      // dialog manager stands in between and gives back DWLP_MSGRESULT for a handled message.
      EXPECT_EQ(c.handled ? TRUE : FALSE, HvnSimpleDlg::DialogProc(window, c.message, c.wParam, c.lParam));
      EXPECT_EQ(c.handled ? 1 : 0, GetWindowLongPtrW(window, DWLP_MSGRESULT));
      EXPECT_EQ(c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{}, dialog.calls);
    }
    dialog.notifyAnswer = 1;
    // The same notification as in the table now counts as handled, because the handler answers
    // with something other than 0.
    EXPECT_EQ(TRUE, HvnSimpleDlg::DialogProc(window, WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&header)));
    // Emptied before closing, so that the list afterwards holds just what ending the dialog
    // caused.
    dialog.calls.clear();
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  EXPECT_EQ(IDCANCEL, result);
  // One entry equal to the dialog's address shows that the step ran once and that the object was
  // attached by then.
  EXPECT_EQ((std::vector<LONG_PTR>{reinterpret_cast<LONG_PTR>(&dialog)}), users);
  EXPECT_EQ((std::vector<std::string>{"destroy"}), dialog.calls);
  EXPECT_EQ(nullptr, dialog.Window()) << "cleared when the window went";
}

TEST_F(SimpleDialogTest, OkAndCancelEndTheDialogWithTheirIds) {
  for (int button : {IDOK, IDCANCEL}) {
    RecordedSimpleDialog dialog;
    EXPECT_EQ(button, Run(dialog, [&](HWND window) {
                SendMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
              }));
    // Covers the whole life of the dialog: one start and one end, in this order, for either
    // button.
    EXPECT_EQ((std::vector<std::string>{"init", "destroy"}), dialog.calls);
  }
}

TEST_F(SimpleDialogTest, AThrowingInitEndsTheDialogWith3) {
  RecordedSimpleDialog dialog;
  dialog.throwOnInit = true;
  bool driven = false;
  // The exception must not leave DoModal; it turns into the result code. The step isn't reached,
  // as driven shows.
  EXPECT_EQ(kDialogInitFailed, Run(dialog, [&](HWND) { driven = true; }));
  EXPECT_FALSE(driven);
}

TEST_F(SimpleDialogTest, MessagesBeforeInitFindNoObject) {
  // A bare window of the system's dialog class has the DWLP_USER slot, but nobody has stored an
  // object in it.
  HWND window = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  for (UINT message : {UINT{WM_SIZE}, UINT{WM_COMMAND}, UINT{WM_TIMER}, UINT{WM_DESTROY}}) {
    // The procedure must return FALSE without touching an object. IDOK goes along as wParam, so
    // WM_COMMAND carries a button that would end an attached dialog.
    EXPECT_EQ(FALSE, HvnSimpleDlg::DialogProc(window, message, IDOK, 0)) << message;
  }
  // WM_INITDIALOG is expected to bring the object in lParam; with 0 there is nothing to attach and
  // the message stays unhandled.
  EXPECT_EQ(FALSE, HvnSimpleDlg::DialogProc(window, WM_INITDIALOG, 0, 0)) << "no object given";
  DestroyWindow(window);
}

}  // namespace
