/*
 * Drives message boxes and modal dialogs without a person at the screen: a scripted responder
 * gives the answers and records what it was shown. Dialog tests lay out a template in memory, run
 * it modally through a dialog procedure, and pass a log by lParam that the procedure fills for the
 * test to read afterwards. The installed responder is shared by all threads and outlasts a test
 * unless removed, so tests that install one also take it away. Where none is installed, the
 * default button is expected to answer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/testing/ui_responder.h"
#include "platform/win32.h"
#include "win32/user/dialog_template.h"

namespace {

using vnp::testing::MessageBoxRequest;
using vnp::testing::ScriptedUiResponder;

// Installs a scripted responder for one test and takes it away at the end.
class ScopedResponder {
 public:
  ScopedResponder() : responder_(std::make_shared<ScriptedUiResponder>()) { vnp::testing::InstallUiResponder(responder_); }
  ~ScopedResponder() { vnp::testing::InstallUiResponder(nullptr); }
  ScriptedUiResponder& operator*() { return *responder_; }
  ScriptedUiResponder* operator->() { return responder_.get(); }

 private:
  // Held here as well as by the installer, so the test can add answers and read the recorded boxes
  // through the same object.
  std::shared_ptr<ScriptedUiResponder> responder_;
};

TEST(MessageBox, ScriptedAnswersFromAWorkerThread) {
  ScopedResponder responder;
  // Queued before the worker starts, so the answer is waiting when the box comes up.
  responder->AnswerNextBox(IDCANCEL);
  int answer = 0;
  DWORD worker = 0;
  // The join puts the writes to answer and worker before the checks below, so neither variable
  // needs a lock.
  std::thread([&] {
    worker = GetCurrentThreadId();
    answer = MessageBoxW(nullptr, u"There are 2 item(s) in queue.", u"Vantorial Client",
                         MB_OKCANCEL | MB_ICONWARNING | MB_TOPMOST);
  }).join();
  EXPECT_EQ(answer, IDCANCEL);
  std::vector<MessageBoxRequest> boxes = responder->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"There are 2 item(s) in queue.");
  EXPECT_EQ(boxes[0].caption, u"Vantorial Client");
  EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_ICONWARNING | MB_TOPMOST);
  EXPECT_EQ(boxes[0].threadId, worker);
  EXPECT_EQ(boxes[0].buttons, (std::vector<int>{IDOK, IDCANCEL}));
  EXPECT_EQ(boxes[0].defaultButton, IDOK);
}

TEST(MessageBox, DefaultButtonAnswersWhenNobodyScripted) {
  // type combines a button set in its lowest four bits with a default-button position in the next
  // four. MB_YESNO | MB_DEFBUTTON2 is 0x104: set 4 gives Yes and No, position 1 counted from 0
  // picks the second, so IDNO is expected.
  struct Case {
    UINT type;
    int expected;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_YESNO | MB_DEFBUTTON2 | MB_TOPMOST, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL | MB_DEFBUTTON4, IDRETRY},  // no fourth button: the first one
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", c.type), c.expected) << c.type;
  ScopedResponder responder;  // installed, but with no answers left: the default again
  // A null caption is replaced by "Error" before the responder sees the box, while the language id
  // reaches it unchanged.
  EXPECT_EQ(MessageBoxExW(nullptr, u"t", nullptr, MB_YESNO | MB_DEFBUTTON2, 0x0C0A), IDNO);
  ASSERT_EQ(responder->Boxes().size(), 1u);
  EXPECT_EQ(responder->Boxes()[0].languageId, 0x0C0A);
  EXPECT_EQ(responder->Boxes()[0].caption, u"Error");
}

TEST(MessageBox, RefusesBadStylesOwnersAndAnswers) {
  ScopedResponder responder;
  // Button set 7 is one past MB_CANCELTRYCONTINUE, which is 6 and the last one defined.
  EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
  EXPECT_EQ(MessageBoxW(reinterpret_cast<HWND>(0x5151), u"t", u"c", MB_OK), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Both refusals come before the responder is asked, so neither box is recorded.
  EXPECT_TRUE(responder->Boxes().empty());
  responder->AnswerNextBox(IDYES);  // not a button of an OK box
  // A scripted answer the box has no button for makes the call fail; it is not handed to the
  // caller as if pressed.
  EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", MB_OK), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MessageBox, OwnerIsDisabledWhileTheBoxIsUp) {
  class Observer : public ScriptedUiResponder {
   public:
    int AnswerMessageBox(const MessageBoxRequest& request) override {
      // Sampled while the box is up, because MessageBoxW enables the owner again before it returns
      // and a later look would miss it.
      ownerEnabled = IsWindowEnabled(request.owner);
      return ScriptedUiResponder::AnswerMessageBox(request);
    }
    // Starts as TRUE so that the test fails if the override never ran.
    BOOL ownerEnabled = TRUE;
  };
  auto observer = std::make_shared<Observer>();
  vnp::testing::InstallUiResponder(observer);
  HWND owner = CreateWindowExW(0, u"Message", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(MessageBoxW(owner, u"t", u"c", MB_OK | MB_APPLMODAL), IDOK);
  EXPECT_FALSE(observer->ownerEnabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  MessageBeep(0);
  EXPECT_EQ(observer->Beeps(), (std::vector<UINT>{0}));
  // Observer takes the place of ScopedResponder here, so the removal has to be done by hand.
  vnp::testing::InstallUiResponder(nullptr);
  DestroyWindow(owner);
}

// Builds a DLGTEMPLATE in memory the way the resource compiler lays it out.
class TemplateBuilder {
 public:
  // The item count starts at 0 and grows with each Button call. With the title "Propiedades" the
  // header takes 18 bytes, the two words 4 and the text 24, which makes 46; the first Button then
  // pads to 48.
  TemplateBuilder(DWORD style, const char16_t* title, short cx, short cy) {
    DLGTEMPLATE header{style, 0, 0, 0, 0, cx, cy};
    Append(&header, sizeof(header));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(title);
  }
  void Button(WORD id, const char16_t* title, DWORD style) {
    // Item records must start on a four-byte boundary, and the variable-length text before them
    // can end on any even offset.
    Align();
    DLGITEMTEMPLATE item{WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 10, 10, 50, 14, id};
    Append(&item, sizeof(item));
    // 0xFFFF says that a class ordinal follows instead of a class name.
    Word(0xFFFF);
    Word(0x0080);  // Button
    Text(title);
    Word(0);  // no creation data
    // Fetched after the appends, since growing bytes_ can move the buffer and leave an earlier
    // pointer dangling.
    DLGTEMPLATE* header = reinterpret_cast<DLGTEMPLATE*>(bytes_.data());
    ++header->cdit;
  }
  std::vector<BYTE> bytes() const { return bytes_; }
  // The pointer is good until the next Button call or the end of the builder, so callers keep the
  // builder in a named variable while the dialog runs.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void Append(const void* data, size_t size) {
    const BYTE* raw = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), raw, raw + size);
  }
  void Word(WORD value) { Append(&value, sizeof(value)); }
  void Text(const char16_t* text) { Append(text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t)); }
  void Align() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  std::vector<BYTE> bytes_;
};

// Lives on the test's stack and reaches the dialog procedure as the creation parameter, so it must
// outlive the dialog. commands lists the ids in order of arrival, the refused OK included.
struct DialogLog {
  LPARAM initParam = 0;
  std::vector<WORD> commands;
  bool applyRefused = false;  // OK refuses once, as a failing Apply keeps the dialog open
};

INT_PTR CALLBACK PropertiesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer, which is why that case works from lParam and
  // log is first used under WM_COMMAND.
  auto* log = reinterpret_cast<DialogLog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      reinterpret_cast<DialogLog*>(lParam)->initParam = lParam;
      EnableWindow(GetDlgItem(dialog, 3), FALSE);  // Apply starts disabled
      return TRUE;
    case WM_COMMAND:
      log->commands.push_back(LOWORD(wParam));
      // The command is logged before this test, so a refused OK still shows in the log. Cancel is
      // not refused.
      if (LOWORD(wParam) == IDOK && !log->applyRefused) {
        log->applyRefused = true;
        return TRUE;
      }
      // The value given to EndDialog becomes the result of the modal call: 1 for OK, 2 for Cancel.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 2);
      return TRUE;
    default:
      return FALSE;
  }
}

TemplateBuilder PropertiesTemplate() {
  TemplateBuilder builder(WS_POPUP | WS_CAPTION | DS_MODALFRAME, u"Propiedades", 300, 290);
  builder.Button(IDOK, u"Aceptar", BS_DEFPUSHBUTTON);
  builder.Button(IDCANCEL, u"Cancelar", BS_PUSHBUTTON);
  builder.Button(3, u"Aplicar", BS_PUSHBUTTON);
  return builder;
}

TEST(DialogBox, DrivenThroughInitDialogAndCommands) {
  ScopedResponder responder;
  // A click on the disabled Apply does nothing; OK is refused once, then accepted.
  responder->DriveNextDialog({3, IDOK, IDOK});
  TemplateBuilder layout = PropertiesTemplate();
  DialogLog log;
  INT_PTR result = DialogBoxIndirectParamW(nullptr, layout.get(), nullptr, PropertiesDialogProc,
                                           reinterpret_cast<LPARAM>(&log));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(log.initParam, reinterpret_cast<LPARAM>(&log));
  // The list would begin with 3 if the click on the disabled button had been delivered.
  EXPECT_EQ(log.commands, (std::vector<WORD>{IDOK, IDOK}));
  ASSERT_EQ(responder->Dialogs().size(), 1u);
  EXPECT_EQ(responder->Dialogs()[0].defaultId, IDOK);
  EXPECT_FALSE(IsWindow(responder->Dialogs()[0].dialog));  // gone once it ended
}

TEST(DialogBox, WithoutAScriptTheDefaultButtonThenCancelAnswer) {
  TemplateBuilder layout = PropertiesTemplate();
  DialogLog log;
  // No responder: the default button (OK, refused once) and then Cancel.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, layout.get(), nullptr, PropertiesDialogProc, reinterpret_cast<LPARAM>(&log)), 2);
  EXPECT_EQ(log.commands, (std::vector<WORD>{IDOK, IDCANCEL}));
  // A dialog ended from WM_INITDIALOG ends at once with that result.
  auto endAtInit = [](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
    // Ending here means no button is pressed, so the result can come only from this call.
    if (message == WM_INITDIALOG) EndDialog(dialog, 3);
    return message == WM_INITDIALOG;
  };
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, layout.get(), nullptr, endAtInit, 0), 3);
  EXPECT_FALSE(EndDialog(reinterpret_cast<HWND>(0x4545), 1));
  // A resource template the module does not have.
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(12226), nullptr, PropertiesDialogProc, 0), -1);
}

TEST(DialogTemplate, MalformedTemplatesAreRefused) {
  std::vector<BYTE> good = PropertiesTemplate().bytes();
  ASSERT_TRUE(vnp::ParseDialogTemplate(good.data(), good.size()).has_value());
  std::optional<vnp::DialogTemplate> parsed = vnp::ParseDialogTemplate(good.data(), good.size());
  ASSERT_EQ(parsed->items.size(), 3u);
  EXPECT_EQ(parsed->title, u"Propiedades");
  EXPECT_EQ(parsed->items[2].className, u"Button");
  EXPECT_EQ(parsed->items[2].title, u"Aplicar");
  // The whole template is 172 bytes. The cuts leave nothing, part of the header, half of the menu
  // word (18 bytes of header plus 1), the first item without its creation-data word (86), and the
  // last word without its second byte (171).
  for (size_t cut : {size_t{0}, size_t{10}, size_t{19}, good.size() / 2, good.size() - 1}) {
    EXPECT_FALSE(vnp::ParseDialogTemplate(good.data(), cut).has_value()) << cut;
  }
  std::vector<BYTE> unknownClass = good;
  // The first item's class ordinal becomes one no predefined class has.
  for (size_t i = 0; i + 3 < unknownClass.size(); ++i) {
    // Looks for the stored bytes FF FF 80 of a class ordinal and changes the low byte, giving
    // 0x0099. Stopping at the first match leaves the other items valid, so the refusal is due to
    // this one item.
    if (unknownClass[i] == 0xFF && unknownClass[i + 1] == 0xFF && unknownClass[i + 2] == 0x80) {
      unknownClass[i + 2] = 0x99;
      break;
    }
  }
  EXPECT_FALSE(vnp::ParseDialogTemplate(unknownClass.data(), unknownClass.size()).has_value());
}

}  // namespace
