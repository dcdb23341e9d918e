// Boxes and dialogs answered at the terminal: each box is printed with its buttons numbered
// and the user types a number (Enter: the default button); a dialog takes its default
// button. Every box and dialog is kept for the `ui` command.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/ui_responder.h"

namespace vnshell {

struct ShownBox {
  std::u16string caption;
  std::u16string text;
  UINT style = 0;
  int answer = 0;
};

struct ShownDialog {
  std::u16string templateName;  // empty: the template is named by its number
  unsigned long templateId = 0;
};
// "#<number>" or the template's name, for the terminal.
std::string DialogName(const ShownDialog& dialog);

class TerminalResponder : public vnp::testing::UiResponder {
 public:
  TerminalResponder(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override;
  void DriveDialog(const vnp::testing::DialogRequest& request) override;

  std::vector<ShownBox> Boxes() const;
  std::vector<ShownDialog> Dialogs() const;

 private:
  std::FILE* in_;
  std::FILE* out_;
  mutable std::mutex lock_;
  std::vector<ShownBox> boxes_;
  std::vector<ShownDialog> dialogs_;
};

}  // namespace vnshell
