// A message file (".msg") opened on a copy of its bytes in memory, so that a message kept
// open holds no handle on the file: a later download may replace the file meanwhile.
#pragma once

#include "platform/mapi.h"

struct MAPIMsgSession;

// The largest message file read into memory; a larger one is refused (MAPI_E_TOO_BIG).
inline constexpr ULONGLONG kLargestMessageFileInMemory = 0x7FFF0000;

// The file read whole and opened read-only on the session. The failures are those of opening
// the file itself: STG_E_FILENOTFOUND when it cannot be opened or read, STG_E_FILEALREADYEXISTS
// when it holds no compound file.
HRESULT OpenMessageFileInMemory(MAPIMsgSession& session, const WCHAR* path, IMessage** message);
