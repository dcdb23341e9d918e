// The simulated Outlook host: logs on to a MAPI profile and runs Outlook's user-interface
// thread, whose message loop delivers MAPI notifications and runs MAPI's idle routines, and
// serves Outlook's Application object to the process (CoCreateInstance, GetActiveObject).
// The host program (OUTLOOK.EXE) is one of these; tests and the main job run one in-process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mapi.h"

namespace vnoutlook {

enum class IdleRoutines {
  kWhenTheQueueEmpties,  // as Outlook: due routines run whenever the loop has nothing to do
  kOnRequest,            // only in RunPass, so that a test decides when they run
};

struct HostOptions {
  std::u16string profile;      // empty: the default profile
  unsigned major = 16;         // the Outlook version played (12, 14, 15 and 16 existed)
  bool registerClasses = true; // writes the Application's registration (registration.h) first
  IdleRoutines idle = IdleRoutines::kWhenTheQueueEmpties;
};

class Host {
 public:
  Host();
  ~Host();  // stops a running host
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // On a new user-interface thread: MAPIInitialize, MAPILogonEx on the profile, the default
  // store opened with its standard folders made, the Application's class and running
  // object registered. The first failure is returned with everything undone.
  HRESULT Start(const HostOptions& options);
  // Withdraws the Application, logs off, MAPIUninitialize, ends the thread.
  void Stop();
  bool Running() const;

  // One pass of the loop, on its thread: the queued messages (notifications among them),
  // then every enabled idle routine once. Answers the number of routines called.
  ULONG RunPass();
  // Runs work on the user-interface thread and waits for it.
  void RunOnUiThread(const std::function<void()>& work);
  DWORD UiThreadId() const;
  // The host's session (not AddRef'd), null when not running.
  LPMAPISESSION Session() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vnoutlook
