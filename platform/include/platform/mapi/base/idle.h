// MAPI's idle engine: routines registered by providers run between the messages of the
// thread that pumps them (the host's user-interface thread). A host's message loop calls
// vnp::RunIdlePass when its queue is empty; a test calls it to run exactly one pass.
#pragma once

#include "platform/win32/kernel/types.h"

typedef void* FTG;
typedef FTG* PFTG;
constexpr FTG FTG_NULL = nullptr;

typedef BOOL(STDAPICALLTYPE FNIDLE)(LPVOID lpvIdleParam);
typedef FNIDLE* PFNIDLE;

// Routine options (iroIdle).
typedef USHORT IRO;
constexpr IRO FIRONONE = 0x0000;
constexpr IRO FIROWAIT = 0x0001;      // csecIdle is the idle time the user must leave first
constexpr IRO FIROINTERVAL = 0x0002;  // csecIdle is the interval between two calls
constexpr IRO FIROPERBLOCK = 0x0004;
constexpr IRO FIRODISABLED = 0x0020;  // registered disabled
constexpr IRO FIROONCEONLY = 0x0040;  // runs once, then disables itself

// What ChangeIdleRoutine changes (ircIdle).
constexpr USHORT IRCNULL = 0x0000;
constexpr USHORT FIRCPFN = 0x0001;
constexpr USHORT FIRCPV = 0x0002;
constexpr USHORT FIRCPRI = 0x0004;
constexpr USHORT FIRCCSEC = 0x0008;
constexpr USHORT FIRCIRO = 0x0010;

// Initialisation is counted: each MAPIInitIdle is balanced by one MAPIDeinitIdle, and the
// last one deregisters whatever routines remain. Answers 0 on success.
extern "C" LONG MAPIInitIdle(LPVOID lpvReserved);
extern "C" void MAPIDeinitIdle();

// priIdle: higher runs first. csecIdle: hundredths of a second (see the IRO options).
// Answers FTG_NULL when the engine is not initialised or lpfnIdle is null.
extern "C" FTG FtgRegisterIdleRoutine(PFNIDLE lpfnIdle, LPVOID lpvIdleParam, short priIdle, ULONG csecIdle,
                                      USHORT iroIdle);
// Returns once no other thread is calling the routine any more, so that its parameter may
// be freed; the calling thread's own call of it (if any) goes on.
extern "C" void DeregisterIdleRoutine(FTG ftg);
extern "C" void EnableIdleRoutine(FTG ftg, BOOL fEnable);
extern "C" void ChangeIdleRoutine(FTG ftg, PFNIDLE lpfnIdle, LPVOID lpvIdleParam, short priIdle, ULONG csecIdle,
                                  USHORT iroIdle, USHORT ircIdle);

namespace vnp {
// The layer's pump hook: one pass on the calling thread over the enabled routines that are
// due, highest priority first (equal priorities in registration order), each called once.
// With IDLE_PASS_ALL every enabled routine is due whatever its timing (deterministic passes
// for tests). Answers the number of routines called. Routines may register, change or
// deregister routines (themselves included) during the pass; one deregistered or disabled
// before its turn is not called.
constexpr ULONG IDLE_PASS_ALL = 0x00000001;
ULONG RunIdlePass(ULONG ulFlags);
// Tells the engine the thread has just handled input, restarting the idle time that
// routines with FIROWAIT wait for.
void NoteIdleActivity();
}  // namespace vnp
