// Question and warning boxes on the calling thread and boxes on a thread of their own,
// answered by the scripted responder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/testing/ui_responder.h"
#include "platform/win32/user/dialogs.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/handles.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/windows.h"
#include "support/core_link.h"
#include "support/message_boxes.h"

namespace {

using vnp::testing::InstallUiResponder;
using vnp::testing::MessageBoxRequest;
using vnp::testing::ScriptedUiResponder;

constexpr UINT kQuestionId = 3;  // "Keep the changes?" in the test program's table

class MessageBoxTest : public ::testing::Test {
 protected:
  // The module and responder in force before the test are saved here, and TearDown puts them back,
  // so one test's script never leaks into the next. The resource module must point at the test
  // program, because kQuestionId is looked up in that program's string table.
  void SetUp() override {
    previousModule_ = VnsupGetResourceModule();
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
    previous_ = InstallUiResponder(responder_);
    owner_ = CreateWindowExW(0, u"Message", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner_);
  }
  void TearDown() override {
    // If the assertion in SetUp failed, owner_ is null and there is no window to destroy; TearDown
    // still runs then, so the rest is restored in any case.
    if (owner_) DestroyWindow(owner_);
    InstallUiResponder(previous_);
    VnsupSetResourceModule(previousModule_);
  }

  // Shared with the installed slot, so the test can still read the recorded boxes through its own
  // pointer.
  std::shared_ptr<ScriptedUiResponder> responder_ = std::make_shared<ScriptedUiResponder>();
  std::shared_ptr<vnp::testing::UiResponder> previous_;
  HINSTANCE previousModule_ = nullptr;
  HWND owner_ = nullptr;  // a real window to own the boxes
};

TEST_F(MessageBoxTest, AskYesNoWithoutActiveWindowUsesTheFallbackOnTop) {
  // Each turn scripts one answer and asks one question, so a leftover answer from the first turn
  // would show up as a wrong result in the second. Two turns leave two recorded boxes.
  for (int answer : {IDYES, IDNO}) {
    SCOPED_TRACE(answer);
    responder_->AnswerNextBox(answer);
    EXPECT_EQ(answer, AskYesNo(owner_, kQuestionId));
  }
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(owner_, boxes[0].owner);
  EXPECT_EQ(u"Keep the changes?", boxes[0].text);
  EXPECT_EQ(u"Vantorial", boxes[0].caption);
  // MB_TOPMOST is part of the expected type only because no window is active here; the warning box
  // below is expected without it.
  EXPECT_EQ(MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, boxes[0].type);
}

TEST_F(MessageBoxTest, WarningBoxShowsTextAndTitle) {
  responder_->AnswerNextBox(IDOK);
  EXPECT_EQ(IDOK, ShowWarningBox(owner_, u"Disk is full"));
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(owner_, boxes[0].owner);
  EXPECT_EQ(u"Disk is full", boxes[0].text);
  EXPECT_EQ(u"Vantorial Message Store", boxes[0].caption);
  EXPECT_EQ(MB_ICONWARNING, boxes[0].type);
}

// Asks for a second warning, on this thread and on another, while the first is showing.
class NestingResponder : public ScriptedUiResponder {
 public:
  // The base class records the request and picks the answer first, so the outer box is already in
  // Boxes() when the nested warnings are tried. nested_ is set before those calls, so a nested box
  // that did get through could not nest again without end. The join makes sure otherThread_ is
  // written before the test reads it.
  int AnswerMessageBox(const MessageBoxRequest& request) override {
    const int answer = ScriptedUiResponder::AnswerMessageBox(request);
    if (!nested_) {
      nested_ = true;
      sameThread_ = ShowWarningBox(nullptr, u"second");
      std::thread other([this] { otherThread_ = ShowWarningBox(nullptr, u"third"); });
      other.join();
    }
    return answer;
  }
  bool nested_ = false;
  int sameThread_ = 0;
  int otherThread_ = 0;
};

TEST_F(MessageBoxTest, SecondWarningWhileOneShowsAbortsOnEveryThread) {
  auto nesting = std::make_shared<NestingResponder>();
  // This replaces the fixture's responder for the rest of the test. previous_ still holds the one
  // from before SetUp, so TearDown needs no change.
  InstallUiResponder(nesting);
  EXPECT_EQ(IDOK, ShowWarningBox(nullptr, u"first"));
  EXPECT_EQ(IDABORT, nesting->sameThread_);
  EXPECT_EQ(IDABORT, nesting->otherThread_);
  // Only "first" is recorded: the two refused warnings return IDABORT without reaching the
  // responder.
  EXPECT_EQ(1u, nesting->Boxes().size());
  // Once closed, the next warning shows again.
  EXPECT_EQ(IDOK, ShowWarningBox(nullptr, u"after"));
  // nested_ is still true, so "after" asks for nothing more and the count goes from 1 to 2.
  EXPECT_EQ(2u, nesting->Boxes().size());
}

TEST_F(MessageBoxTest, PlainBoxShowsMissingTextsAsEmpty) {
  // Neither text nor title is set, yet the responder must receive empty strings.
  VnsupMessageBox box;
  box.SetStyle(MB_OKCANCEL);
  responder_->AnswerNextBox(IDCANCEL);
  EXPECT_EQ(IDCANCEL, box.Show());
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"", boxes[0].text);
  EXPECT_EQ(u"", boxes[0].caption);
}

TEST_F(MessageBoxTest, ThreadBoxAnswersFromItsOwnThread) {
  VnsupMessageBoxThread box;
  box.Title().Assign(u"Sync");
  box.Text().Assign(u"Stop now?");
  box.SetStyle(MB_YESNO);
  responder_->AnswerNextBox(IDNO);
  // Show returns the answer given on the box's own thread, and GetAnswer repeats it afterwards.
  EXPECT_EQ(IDNO, box.Show());
  EXPECT_EQ(IDNO, box.GetAnswer());
  // A started box gives up its texts, so the object holds null afterwards. Compare the refused
  // start below, which keeps them.
  EXPECT_EQ(nullptr, box.Title().GetText());
  EXPECT_EQ(nullptr, box.Text().GetText());
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(nullptr, boxes[0].owner);
  EXPECT_EQ(u"Stop now?", boxes[0].text);
  EXPECT_EQ(u"Sync", boxes[0].caption);
  // Both checks are needed: the box did not run on the caller's thread, and it ran on the very
  // thread whose id the object reports.
  EXPECT_NE(GetCurrentThreadId(), boxes[0].threadId);
  EXPECT_EQ(box.GetThreadId(), boxes[0].threadId);
}

// A thread creator whose box thread waits at a gate before it runs, and reports its end.
struct GatedThread {
  // A thread creator is a plain function with no context argument, so everything it shares with
  // Run sits in statics. That allows for one gated box thread at a time, and each test that uses
  // it must set gate and done first.
  static inline HANDLE gate = nullptr;
  static inline HANDLE done = nullptr;
  static inline LPTHREAD_START_ROUTINE routine = nullptr;
  static inline void* parameter = nullptr;

  // The parameter is ignored, since the real routine and its argument come from the statics. done
  // is set only after the routine has returned, so a test that has waited for it knows that the
  // box code is finished.
  static DWORD WINAPI Run(LPVOID) {
    WaitForSingleObject(gate, INFINITE);
    routine(parameter);
    SetEvent(done);
    return 0;
  }
  static HANDLE Create(LPTHREAD_START_ROUTINE r, void* p, DWORD* threadId) {
    // Both must be stored before CreateThread, because the new thread may pass an open gate and
    // read them at once.
    routine = r;
    parameter = p;
    return CreateThread(nullptr, 0, Run, nullptr, 0, threadId);
  }
  static HANDLE Refuse(LPTHREAD_START_ROUTINE, void*, DWORD*) { return nullptr; }
};

TEST_F(MessageBoxTest, ThreadRefusedFailsAndKeepsTheTexts) {
  VnsupMessageBoxThread box;
  box.Text().Assign(u"text");
  box.SetThreadCreator(GatedThread::Refuse);
  EXPECT_EQ(E_FAIL, box.Start());
  // Start reports the refusal as E_FAIL, while Show, which returns an answer, turns it into 0.
  EXPECT_EQ(0, box.Show());
  EXPECT_EQ(std::u16string(u"text"), box.Text().GetText());
  EXPECT_TRUE(responder_->Boxes().empty());
}

TEST_F(MessageBoxTest, StartTimeOutOutlivesTheObjectAndShowsNothing) {
  // Both events are manual-reset and start unset, so the box thread stops at the gate and a set
  // event stays set for any later wait.
  GatedThread::gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  GatedThread::done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, GatedThread::gate);
  ASSERT_NE(nullptr, GatedThread::done);
  {
    // The inner scope destroys the object while its thread is still held at the gate, which is the
    // case under test.
    auto box = std::make_unique<VnsupMessageBoxThread>();
    box->Text().Assign(u"late");
    box->SetThreadCreator(GatedThread::Create);
    box->SetStartTimeout(0);  // the gate is shut, so the start cannot come in time
    EXPECT_EQ(E_ABORT, box->Start());
  }
  // The object is gone; the box thread runs now on the state it shares.
  SetEvent(GatedThread::gate);
  // Without this wait the empty list would prove nothing, as the thread might not have run yet. It
  // also keeps the handles open until Run has finished with them.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(GatedThread::done, INFINITE));
  EXPECT_TRUE(responder_->Boxes().empty());
  CloseHandle(GatedThread::gate);
  CloseHandle(GatedThread::done);
}

TEST_F(MessageBoxTest, NoWaitBoxLetsTheCallerDestroyTheObjectAtOnce) {
  GatedThread::gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // open
  GatedThread::done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, GatedThread::gate);
  ASSERT_NE(nullptr, GatedThread::done);
  responder_->AnswerNextBox(IDOK);
  {
    auto box = std::make_unique<VnsupMessageBoxThread>();
    box->Text().Assign(u"note");
    // Start returns S_OK without waiting for an answer, so the object may be gone before, during
    // or after the display of the box.
    box->SetNoWait(true);
    box->SetThreadCreator(GatedThread::Create);
    EXPECT_EQ(S_OK, box->Start());
  }
  // The object can no longer be asked, so done is the only sign that the box has been answered and
  // recorded.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(GatedThread::done, INFINITE));
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(u"note", boxes[0].text);
  CloseHandle(GatedThread::gate);
  CloseHandle(GatedThread::done);
}

}  // namespace
