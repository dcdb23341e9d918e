/*
 * Puts message boxes and dialogs on a terminal and gives their answers back. A box is printed with
 * its buttons numbered from 1, then one line of input picks a button. A dialog is only announced
 * and has its default button pressed, with no input read.
 */
#include "tools/vnshell/terminal_responder.h"

#include <cstdlib>

#include "tools/vnshell/console_text.h"

namespace vnshell {
namespace {

constexpr size_t kAnswerLine = 64;

const char* ButtonName(int button) {
  switch (button) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
  }
  return "?";
}

}  // namespace

int TerminalResponder::AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) {
  std::fprintf(out_, "\n[box] %s\n%s\n", Shown(request.caption).c_str(), Shown(request.text).c_str());
  for (size_t i = 0; i < request.buttons.size(); ++i)
    std::fprintf(out_, "  %zu) %s%s\n", i + 1, ButtonName(request.buttons[i]),
                 request.buttons[i] == request.defaultButton ? " (default)" : "");
  std::fprintf(out_, "answer (Enter: default)> ");
  std::fflush(out_);
  int answer = request.defaultButton;
  char line[kAnswerLine];
  // At the end of the input nothing is read and the default button stands.
  if (std::fgets(line, sizeof line, in_) != nullptr) {
    // Only a number of a button shown is taken; anything else is the default button.
    char* end = nullptr;
    const long chosen = std::strtol(line, &end, 10);
    // With Yes and No shown, "2" answers No, while "0", "3" or a bare Enter keep the default. The
    // lower bound is tested before the cast, so a negative number cannot turn into a large index.
    if (end != line && chosen >= 1 && static_cast<size_t>(chosen) <= request.buttons.size())
      answer = request.buttons[static_cast<size_t>(chosen) - 1];
  }
  return answer;
}

void TerminalResponder::DriveDialog(const vnp::testing::DialogRequest& request) {
  std::fprintf(out_, "\n[dialog] %s: its default button\n", DialogName(request.templateName, request.templateId).c_str());
  vnp::testing::PressDefaultButton(request);
}

std::string DialogName(const std::u16string& templateName, ULONG_PTR templateId) {
  // Without a name the number stands in: 102 gives "#102".
  if (!templateName.empty()) return Shown(templateName);
  char number[32];
  std::snprintf(number, sizeof number, "#%lu", static_cast<unsigned long>(templateId));
  return number;
}

}  // namespace vnshell
