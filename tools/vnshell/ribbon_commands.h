// The ribbon as Outlook's explorer shows it: the add-ins named in the add-in keys loaded
// (by the Outlook host at its start), each one's explorer ribbon printed, and the user's actions on it.
#pragma once

#include <string>
#include <vector>

#include "tools/vnshell/shell_session.h"

namespace vnshell {

// command: "ribbon", "press <id>" or "check <id> on|off", on the ribbons of the add-ins the
// session's Outlook connected, on its user-interface thread; lines is what the terminal shows
// (how each add-in loaded, then its tabs, groups and controls after the action). An unknown
// control answers E_INVALIDARG, a disabled or hidden one E_ACCESSDENIED.
HRESULT RunRibbonCommand(ShellSession& session, const std::vector<std::string>& command,
                         std::vector<std::u16string>* lines);

// Whether arguments (the command and its operands) are a ribbon command.
bool IsRibbonCommand(const std::vector<std::string>& arguments);

}  // namespace vnshell
