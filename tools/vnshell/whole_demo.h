// The whole demo (vnshell without a command): the system's main paths against the sample
// server, one numbered step after another, each with its heading, what it showed and a line
// "-> <outcome>":
//   1. the folder tree with counts and the add-in's icons (its timer ticks run first);
//   2. a document of "Policies" opened (and saved as a .msg file);
//   3. a stored mail of "Mail archive" opened;
//   4. a new mail saved into "Mail archive": the upload's progress, then the folder's
//      contents as the server lists them;
//   5. the document checked out with the ribbon, edited by vnedit, checked in through the
//      drive's wizard: its versions, size and lock on the server before and after;
//   6. its properties dialog's lines;
//   7. how long Outlook's thread was kept by its longest call (goal: none over 100 ms).
// Boxes and dialogs are answered with their default buttons (boxes printed to standard
// error).
#pragma once

#include <string>

#include "tools/vnshell/shell_session.h"

namespace vnshell {

inline constexpr const char16_t* kDemoDocumentFolder = u"Policies";
inline constexpr const char16_t* kDemoMailFolder = u"Mail archive";
// The subject of the mail the demo saves: this, a blank and the UTC time to the second.
inline constexpr const char* kDemoMailSubject = "Notes from the demo";

// kExitDone when every step reached its outcome, kExitCommandFailed (the reason on standard
// error) when one failed; the steps after a failed one that need it are skipped.
int RunWholeDemo(ShellSession& session, const std::string& dataFolder);

}  // namespace vnshell
