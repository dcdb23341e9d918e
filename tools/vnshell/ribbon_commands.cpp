/*
 * Runs one typed ribbon command on the session's Outlook and answers with the add-in and ribbon
 * state as text. IsRibbonCommand fixes the accepted words and operand counts, and RunRibbonCommand
 * applies it first, so Act can index the operands without checking them again.
 */
#include "tools/vnshell/ribbon_commands.h"

#include "tools/vnshell/console_text.h"
#include "vnoutlook/addins.h"
#include "vnoutlook/host.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/user_actions.h"

namespace vnshell {
namespace {

constexpr char kRibbon[] = "ribbon";
constexpr char kPress[] = "press";
constexpr char kCheck[] = "check";
constexpr char kOn[] = "on";
constexpr char kOff[] = "off";

// The command's action on the session's Outlook.
HRESULT Act(vnoutlook::Host& outlook, const std::vector<std::string>& command) {
  // A bare "ribbon" acts on nothing; it fails only when Outlook is not running.
  if (command[0] == kRibbon) return outlook.Running() ? S_OK : E_UNEXPECTED;
  const std::u16string id = Utf16(command[1]);
  if (command[0] == kPress) return vnoutlook::actions::PressRibbonButton(outlook, id);
  // The operand was already limited to "on" or "off", so whatever is not "on" unchecks.
  return vnoutlook::actions::CheckRibbonBox(outlook, id, command[2] == kOn);
}

}  // namespace

bool IsRibbonCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  const std::string& name = arguments[0];
  return (name == kRibbon && arguments.size() == 1) || (name == kPress && arguments.size() == 2) ||
         (name == kCheck && arguments.size() == 3 && (arguments[2] == kOn || arguments[2] == kOff));
}

HRESULT RunRibbonCommand(ShellSession& session, const std::vector<std::string>& command,
                         std::vector<std::u16string>* lines) {
  if (!IsRibbonCommand(command) || lines == nullptr) return E_INVALIDARG;
  const HRESULT hr = Act(session.Outlook(), command);
  // Read after the action, and even when it failed, so lines shows the resulting state while hr
  // keeps the action's own result.
  const vnoutlook::UiState ui = vnoutlook::ReadUiState(session.Outlook());
  *lines = ui.addins;
  lines->insert(lines->end(), ui.ribbon.begin(), ui.ribbon.end());
  if (ui.addins.empty()) lines->push_back(u"no add-in is named in Outlook's add-in keys");
  return hr;
}

}  // namespace vnshell
