// vnshell's Outlook view (`vnshell shell`): the simulated Outlook driven from the terminal as
// a user drives Outlook, one command a line, through Outlook's scripted user actions:
//   tree | cd <folder> | list | select <n>... | open <n> | drop <file> | move <n> <folder> |
//   new mail|appointment|task [<subject>] | save | ui | help | quit
// Folders are paths of display names below the store's top separated by '/' ("" or "/": the
// top). Boxes and dialogs ask at the terminal. At the end the timing of Outlook's thread is
// printed.
#pragma once

#include <cstdio>

#include "tools/vnshell/shell_session.h"

namespace vnshell {

// Runs until "quit" or the end of the input; 0.
int RunOutlookView(ShellSession& session, std::FILE* in, std::FILE* out);

}  // namespace vnshell
