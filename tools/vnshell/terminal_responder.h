// Boxes and dialogs answered at the terminal: each box is printed with its buttons numbered
// and the user types a number (Enter: the default button); a dialog takes its default
// button.
#pragma once

#include <cstdio>
#include <string>

#include "platform/testing/ui_responder.h"

namespace vnshell {

class TerminalResponder : public vnp::testing::UiResponder {
 public:
  TerminalResponder(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override;
  void DriveDialog(const vnp::testing::DialogRequest& request) override;

 private:
  std::FILE* in_;
  std::FILE* out_;
};

// "#<number>" or the template's name, for the terminal.
std::string DialogName(const std::u16string& templateName, ULONG_PTR templateId);

}  // namespace vnshell
