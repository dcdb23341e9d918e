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
  if (std::fgets(line, sizeof line, in_) != nullptr) {
    // Only a number of a button shown is taken; anything else is the default button.
    char* end = nullptr;
    const long chosen = std::strtol(line, &end, 10);
    if (end != line && chosen >= 1 && static_cast<size_t>(chosen) <= request.buttons.size())
      answer = request.buttons[static_cast<size_t>(chosen) - 1];
  }
  std::lock_guard<std::mutex> guard(lock_);
  boxes_.push_back(ShownBox{request.caption, request.text, request.type, answer});
  return answer;
}

void TerminalResponder::DriveDialog(const vnp::testing::DialogRequest& request) {
  const ShownDialog dialog{request.templateName, static_cast<unsigned long>(request.templateId)};
  std::fprintf(out_, "\n[dialog] %s: its default button\n", DialogName(dialog).c_str());
  {
    std::lock_guard<std::mutex> guard(lock_);
    dialogs_.push_back(dialog);
  }
  vnp::testing::PressDefaultButton(request);
}

std::string DialogName(const ShownDialog& dialog) {
  if (!dialog.templateName.empty()) return Shown(dialog.templateName);
  char number[32];
  std::snprintf(number, sizeof number, "#%lu", dialog.templateId);
  return number;
}

std::vector<ShownBox> TerminalResponder::Boxes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return boxes_;
}

std::vector<ShownDialog> TerminalResponder::Dialogs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dialogs_;
}

}  // namespace vnshell
