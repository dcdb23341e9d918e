// Status codes the desktop client answers in the out status of its server operations, and
// the result convention of those operations.
//
// A server operation (fetch, create, update, copy, move, delete, lock, request execution)
// returns an HRESULT: S_OK when the work is done, S_FALSE when the server answered a status
// that the caller finds in the operation's out LONG. A failing HRESULT means the call itself
// could not be made (bad arguments, no memory).
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnclient {

enum ServerStatus : LONG {
  kStatusOk = 0,
  kStatusOkPartial = 2,           // done; some properties were not available
  kStatusCancelled = -1,          // the user cancelled (a progress window's Cancel)
  kStatusCancelledQuiet = -3,     // cancelled by the program
  kStatusBusy = -103,             // the server is busy; callers repeat the request
  kStatusRequestTooLarge = -201,  // the request asked for too much; repeat with fewer properties
  kStatusNotImplemented = -203,   // the server does not know the request
  kStatusBadRequest = -223,       // the server refused the request's form
  kStatusAborted = -300,          // the connection broke
  kStatusHttpFailure = -400,      // the HTTP exchange failed; the HTTP status is beside it
  kStatusOffline = -101,          // server check: the server cannot be reached
  kStatusServerOffline = 2,       // server check: the server is offline
  kStatusNoAuthData = -503,       // server check: no authentication data
};

}  // namespace vnclient
