// The server class a new item is created with. A converter or a new folder proposes a default
// type code; the user may reassign it per Outlook class under
// "VNCMS\Settings\CreationTypeAssignments\<class name of the default>", in a value named by
// the Outlook class ("IPM.Note" in the section "MailMessage" holding "Document" makes new
// mail of that class a server document).
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kCreationTypeAssignmentsSection = u"VNCMS\\Settings\\CreationTypeAssignments\\";
// The longest assignment read (in characters, without the terminator).
inline constexpr DWORD kCreationTypeValueChars = 80;

// The type code for an item of `outlookClass` whose default is `defaultCode`: the assigned
// class's code when the section of the default's class name holds a value of that name (0 for
// a class no handle table knows), else the default. A class name that is empty or holds a
// backslash names no section of its own and is never looked up.
int ResolveCreationType(int defaultCode, const WCHAR* outlookClass);
