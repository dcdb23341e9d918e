// What the whole-system add-in tests select in the simulated Outlook and read from its
// ribbon: entry ids as the user actions take them (hex), a folder's first item of a class,
// and a control's line of the explorer ribbon.
#pragma once

#include <string>

#include "platform/mapi.h"
#include "tools/vnshell/shell_session.h"

namespace e2etest {

// The object's PR_ENTRYID as upper-case hex; empty when it has none.
std::u16string EntryIdHex(IMAPIProp* object);
// The folder's first row whose text column (a PT_UNICODE tag) starts with the prefix: its
// entry id as hex; empty when none does.
std::u16string FirstItemWith(IMAPIFolder* folder, ULONG textTag, const std::u16string& prefix);
// The same by message class.
std::u16string FirstItemOfClass(IMAPIFolder* folder, const std::u16string& classPrefix);
// The explorer ribbon's line of a control of the machine add-in; "<none>" when not shown.
std::u16string ControlLine(vnshell::ShellSession& session, const std::u16string& id);

}  // namespace e2etest
