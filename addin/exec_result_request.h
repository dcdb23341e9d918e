// Requests other client programs record in the registry and announce with a notice: the
// server handle of a folder or message they know only by its Outlook identifiers, answered
// through the provider's exports in Outlook's MAPI environment into the request's own key.
// On the check-in monitor's worker thread.
#pragma once

#include "platform/win32.h"

class ExternalLibrary;

inline constexpr const WCHAR* kExecResultSection = u"VNCMS\\ExecResult\\";
// Request number of a folder request; every other number asks about a message.
inline constexpr LONG kFolderRequest = 6;
// "Time" while a request waits for the add-in, and once the add-in took it.
inline constexpr DWORD kRequestWaiting = 0xFFFFFFFF;
inline constexpr DWORD kRequestTaken = 0;
// "Options" bit 0: refresh the folder after answering.
inline constexpr DWORD kRequestRefreshFolder = 0x1;
// The request's texts are read up to this many characters; a longer text reads as empty.
inline constexpr DWORD kRequestTextChars = 1024;

// HandleExecResultRequest's answers besides the provider's.
inline constexpr LONG kRequestNoProvider = -203;
inline constexpr LONG kRequestNotWaiting = 5;
// "RES" when the provider lacks the export a request needs.
inline constexpr LONG kRequestNoExport = -502;

// Answers request n: -203 when the provider library cannot be loaded (nothing written), 5 when
// the request is not waiting or its text is not the notice's, else the provider's open result,
// also written as "RES".
LONG HandleExecResultRequest(LONG n, LONG value, const WCHAR* text);
// The same with the provider held by `provider` (loaded here, unloaded at the end).
LONG HandleExecResultRequestWith(ExternalLibrary& provider, LONG n, LONG value, const WCHAR* text);
