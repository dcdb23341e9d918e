// The MAPI message session of a fuzz target that opens messages on storages: one for the
// whole run, on the task allocator.
#pragma once

#include "platform/mapi.h"

namespace vnfuzz {

struct MsgSession {
  LPMALLOC malloc = nullptr;
  LPMSGSESS session = nullptr;
  MsgSession() {
    if (FAILED(CoGetMalloc(MEMCTX_TASK, &malloc)) || FAILED(OpenIMsgSession(malloc, 0, &session))) __builtin_trap();
  }
};

inline const MsgSession& TheMsgSession() {
  static const MsgSession session;
  return session;
}

}  // namespace vnfuzz
