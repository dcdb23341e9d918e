// Who answers message boxes and dialogs. Nobody sits at the machine: the process installs a
// responder; tests script it, the main job prints each box and takes its default button.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnp::testing {

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::u16string text;
  std::u16string caption;
  UINT type = 0;  // MB_ flags as passed
  WORD languageId = 0;
  DWORD threadId = 0;  // the thread that asked
  // The box's buttons (IDOK, IDCANCEL...) in order, and the one that is the default.
  std::vector<int> buttons;
  int defaultButton = 0;
};

struct DialogRequest {
  HINSTANCE instance = nullptr;
  ULONG_PTR templateId = 0;  // the resource id, or 0 for a template given by name or in memory
  std::u16string templateName;
  HWND parent = nullptr;
  HWND dialog = nullptr;  // the dialog window, after WM_INITDIALOG
  int defaultId = 0;      // the default push button's id (IDOK when the template names none)
};

class UiResponder {
 public:
  virtual ~UiResponder() = default;
  // Called on the thread that shows the box. The answer must be one of request.buttons.
  virtual int AnswerMessageBox(const MessageBoxRequest& request) = 0;
  // Called on the dialog's thread once the dialog procedure handled WM_INITDIALOG. Acts on
  // the dialog as a user would (WM_COMMAND through SendMessageW, or EndDialog); the modal
  // loop then runs until the dialog ends.
  virtual void DriveDialog(const DialogRequest& request) = 0;
  virtual void OnBeep(UINT /*type*/) {}
};

// Installs the responder of the process (null: none, defaults answer). Returns the previous.
std::shared_ptr<UiResponder> InstallUiResponder(std::shared_ptr<UiResponder> responder);

// Presses the default button: what the process does without a responder.
void PressDefaultButton(const DialogRequest& request);

// One thing a user does in a dialog: press a button (WM_COMMAND, BN_CLICKED), or change the
// text of the dialog's first control of a window class (WM_SETTEXT with what `change` makes
// of the text shown).
struct DialogStep {
  int commandId = 0;
  std::u16string controlClass;
  std::function<std::u16string(const std::u16string&)> change;

  static DialogStep Press(int commandId) { return DialogStep{commandId, {}, {}}; }
  static DialogStep Edit(std::u16string controlClass, std::function<std::u16string(const std::u16string&)> change) {
    return DialogStep{0, std::move(controlClass), std::move(change)};
  }
};

// Answers in script order and keeps every request, from any thread. A box asked for with no
// answer left gets its default button; a dialog with no step left gets its default button.
class ScriptedUiResponder : public UiResponder {
 public:
  void AnswerNextBox(int answer);
  // The next dialog receives these WM_COMMAND ids (BN_CLICKED) in order.
  void DriveNextDialog(std::vector<int> commandIds);
  // The next dialog receives these steps in order.
  void DriveNextDialogSteps(std::vector<DialogStep> steps);

  std::vector<MessageBoxRequest> Boxes() const;
  std::vector<DialogRequest> Dialogs() const;
  std::vector<UINT> Beeps() const;

  int AnswerMessageBox(const MessageBoxRequest& request) override;
  void DriveDialog(const DialogRequest& request) override;
  void OnBeep(UINT type) override;

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::deque<std::vector<DialogStep>> dialogSteps_;
  std::vector<MessageBoxRequest> boxes_;
  std::vector<DialogRequest> dialogs_;
  std::vector<UINT> beeps_;
};

// The main job's responder: prints each box (caption, text, buttons) to standard error and
// answers with the default button; dialogs take their default button.
class PrintingUiResponder : public UiResponder {
 public:
  int AnswerMessageBox(const MessageBoxRequest& request) override;
  void DriveDialog(const DialogRequest& request) override;
};

}  // namespace vnp::testing
