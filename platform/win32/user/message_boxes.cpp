// MessageBoxW, MessageBeep and the responders that answer them.
#include <cstdio>

#include "platform/testing/ui_responder.h"
#include "platform/win32/user/dialogs.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/user/windows.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/threads.h"
#include "win32/user/ui_responder_slot.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

constexpr UINT kLastButtonSet = MB_CANCELTRYCONTINUE;
constexpr UINT kDefaultButtonShift = 8;

// The mutex and the slot below are allocated once and never freed, so they can still be used while
// static objects are being destroyed at exit.
std::mutex& ResponderMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Hands out a reference, so callers must hold ResponderMutex for as long as they use it.
std::shared_ptr<testing::UiResponder>& ResponderSlot() {
  static auto* slot = new std::shared_ptr<testing::UiResponder>;
  return *slot;
}

// The buttons that close a box of the given type, in the order Windows shows them.
std::vector<int> ButtonsOf(UINT type) {
  // The icon, default-button and modality bits are masked off first. An unknown type gives an
  // empty list, which MessageBoxExW reports as a bad style.
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return {IDOK};
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
      return {};
  }
}

const char* ButtonName(int id) {
  switch (id) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "Abort";
    case IDRETRY:
      return "Retry";
    case IDIGNORE:
      return "Ignore";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    case IDTRYAGAIN:
      return "Try Again";
    case IDCONTINUE:
      return "Continue";
    default:
      return "?";
  }
}

}  // namespace

// Returns a copy of the pointer, so a responder stays alive while it answers even if another is
// installed meanwhile. It is called without the lock held.
std::shared_ptr<testing::UiResponder> CurrentUiResponder() {
  std::lock_guard<std::mutex> lock(ResponderMutex());
  return ResponderSlot();
}

namespace testing {

// Hands back the responder it replaces so that the caller can put it back; a null responder brings
// back the default answers.
std::shared_ptr<UiResponder> InstallUiResponder(std::shared_ptr<UiResponder> responder) {
  std::lock_guard<std::mutex> lock(ResponderMutex());
  std::shared_ptr<UiResponder> previous = std::move(ResponderSlot());
  ResponderSlot() = std::move(responder);
  return previous;
}

// Answers are used up in the order they were added, one for each box.
void ScriptedUiResponder::AnswerNextBox(int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}

// A shorthand for scripts of button presses only. It takes no lock itself, because
// DriveNextDialogSteps locks the same non-recursive mutex.
void ScriptedUiResponder::DriveNextDialog(std::vector<int> commandIds) {
  std::vector<DialogStep> steps;
  for (int id : commandIds) steps.push_back(DialogStep::Press(id));
  DriveNextDialogSteps(std::move(steps));
}

// Each call adds the script for one dialog. An empty list still counts as a script: that dialog
// gets no press at all, not even the default one.
void ScriptedUiResponder::DriveNextDialogSteps(std::vector<DialogStep> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  dialogSteps_.push_back(std::move(steps));
}

// A copy taken under the lock, so the caller can look through it while other threads add more.
std::vector<MessageBoxRequest> ScriptedUiResponder::Boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::vector<DialogRequest> ScriptedUiResponder::Dialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dialogs_;
}

std::vector<UINT> ScriptedUiResponder::Beeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return beeps_;
}

// The request is recorded whether or not an answer is waiting. With none left, the box's default
// button is pressed.
int ScriptedUiResponder::AnswerMessageBox(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_.push_back(request);
  if (answers_.empty()) return request.defaultButton;
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

// Takes the next script, or presses the default button if there is none. After the last step
// nothing more is pressed; a dialog still open then stays in its modal loop until something else
// ends it.
void ScriptedUiResponder::DriveDialog(const DialogRequest& request) {
  std::vector<DialogStep> steps;
  bool scripted = false;
  {
    // The lock covers only the bookkeeping. A step can make the dialog open a message box or
    // another dialog, which comes back to this object and would deadlock if mutex_ were still
    // held.
    std::lock_guard<std::mutex> lock(mutex_);
    dialogs_.push_back(request);
    if (!dialogSteps_.empty()) {
      steps = std::move(dialogSteps_.front());
      dialogSteps_.pop_front();
      scripted = true;
    }
  }
  if (!scripted) {
    PressDefaultButton(request);
    return;
  }
  for (const DialogStep& step : steps) {
    // A step without a control class is a button press; the others change the text of the first
    // child of that class.
    if (step.controlClass.empty()) {
      PressDialogButton(request.dialog, step.commandId);
      continue;
    }
    HWND control = FindWindowExW(request.dialog, nullptr, step.controlClass.c_str(), nullptr);
    if (control == nullptr || !step.change) continue;  // nothing there to type into
    const LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    // One unit more than the length leaves room for the terminator: "abc" needs 4, and the resize
    // afterwards takes it back to 3.
    std::u16string shown(static_cast<size_t>(length) + 1, u'\0');
    SendMessageW(control, WM_GETTEXT, static_cast<WPARAM>(shown.size()), reinterpret_cast<LPARAM>(shown.data()));
    shown.resize(static_cast<size_t>(length));
    const std::u16string changed = step.change(shown);
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(changed.c_str()));
  }
}

void ScriptedUiResponder::OnBeep(UINT type) {
  std::lock_guard<std::mutex> lock(mutex_);
  beeps_.push_back(type);
}

// Marks the default button with brackets, so a Yes/No box prints "([Yes] No) -> Yes", and answers
// with that button.
int PrintingUiResponder::AnswerMessageBox(const MessageBoxRequest& request) {
  std::string buttons;
  for (int id : request.buttons) {
    if (!buttons.empty()) buttons += ' ';
    buttons += id == request.defaultButton ? std::string("[") + ButtonName(id) + "]" : ButtonName(id);
  }
  std::fprintf(stderr, "--- %s ---\n%s\n(%s) -> %s\n", Utf16ToUtf8(request.caption).c_str(),
               Utf16ToUtf8(request.text).c_str(), buttons.c_str(), ButtonName(request.defaultButton));
  return request.defaultButton;
}

void PrintingUiResponder::DriveDialog(const DialogRequest& request) { PressDefaultButton(request); }

}  // namespace testing
}  // namespace vnp

// Checks style and owner, builds the request and lets the responder choose. The result is one of
// the box's own button ids, or 0 with the last error set.
int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId) {
  vnp::testing::MessageBoxRequest request;
  request.buttons = vnp::ButtonsOf(type);
  if (request.buttons.empty() || (type & MB_TYPEMASK) > vnp::kLastButtonSet) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  if (owner != nullptr && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // MB_DEFBUTTON2 is 0x100, which shifts down to index 1: with MB_YESNO that is IDNO. An index
  // past the last button, such as MB_DEFBUTTON3 on a box with only OK, falls back to the first.
  size_t defaultIndex = (type & MB_DEFMASK) >> vnp::kDefaultButtonShift;
  request.defaultButton = request.buttons[defaultIndex < request.buttons.size() ? defaultIndex : 0];
  request.owner = owner;
  request.text = text != nullptr ? text : u"";
  request.caption = caption != nullptr ? caption : u"Error";  // Windows' caption when none is given
  request.type = type;
  request.languageId = languageId;
  request.threadId = GetCurrentThreadId();

  std::shared_ptr<vnp::testing::UiResponder> responder = vnp::CurrentUiResponder();
  // An application-modal box disables its owner while it is up. Only an owner of this
  // thread: disabling another thread's window would wait on that thread.
  DWORD ownerThread = owner != nullptr ? GetWindowThreadProcessId(owner, nullptr) : 0;
  // An owner that was already disabled is left out, so that it is not enabled by mistake when the
  // box closes.
  bool disableOwner = owner != nullptr && (type & MB_MODEMASK) == MB_APPLMODAL && ownerThread == GetCurrentThreadId() &&
                      IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  // No lock is held here, so a responder may itself open boxes or install another responder.
  int answer = responder ? responder->AnswerMessageBox(request) : request.defaultButton;
  if (disableOwner) EnableWindow(owner, TRUE);
  // Only an id among the box's buttons is passed on: IDYES for an OK box ends in the error below.
  for (int button : request.buttons) {
    if (button == answer) return answer;
  }
  // An answer the box does not offer is a fault of the responder's script.
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return MessageBoxExW(owner, text, caption, type, 0);
}

BOOL MessageBeep(UINT type) {
  // Without a responder the beep goes nowhere and still succeeds.
  if (std::shared_ptr<vnp::testing::UiResponder> responder = vnp::CurrentUiResponder()) responder->OnBeep(type);
  return TRUE;
}
