// The simulated Outlook host: logs on to a MAPI profile and runs Outlook's user-interface
// thread, whose message loop delivers MAPI notifications and runs MAPI's idle routines, and
// serves Outlook's Application object to the process (CoCreateInstance, GetActiveObject).
// The host program (OUTLOOK.EXE) is one of these; tests and the main job run one in-process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi.h"

namespace vnoutlook {

class AddinHost;

enum class IdleRoutines {
  kWhenTheQueueEmpties,  // as Outlook: due routines run whenever the loop has nothing to do
  kOnRequest,            // only in RunPass, so that a test decides when they run
};

struct HostOptions {
  std::u16string profile;      // empty: the default profile
  unsigned major = 16;         // the Outlook version played (12, 14, 15 and 16 existed)
  bool registerClasses = true; // writes the Application's registration (registration.h) first
  IdleRoutines idle = IdleRoutines::kWhenTheQueueEmpties;
  bool explorer = true;        // Outlook shows its main window (else ActiveExplorer is none)
};

// A store the host opened from the session's message-store table, as the host saw it.
struct StoreView {
  std::vector<BYTE> entryId;  // the wrapped entry identifier of the store table
  bool isDefault = false;     // opened as the mailbox (MDB_WRITE); the others also MDB_NO_MAIL
  std::u16string displayName;
  ULONG supportMask = 0;      // PR_STORE_SUPPORT_MASK, 0 when the store has none
  bool hasIpmSubtree = false;
  bool advised = false;       // its IPM subtree, for objects created, deleted, modified, moved, copied
  ULONG notifications = 0;    // delivered to the host's sink so far
  bool closed = false;        // unadvised, logged off and released
  HRESULT logoffResult = S_OK;
  ULONG logoffFlags = 0;      // what StoreLogoff answered
};

class Host {
 public:
  Host();
  ~Host();  // stops a running host
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // On a new user-interface thread: MAPIInitialize, MAPILogonEx on the profile, every store
  // of the profile opened (the default store with its standard folders made), the
  // Application's class and running object registered. The first failure is returned with
  // everything undone.
  HRESULT Start(const HostOptions& options);
  // Withdraws the Application, closes the stores, logs off, MAPIUninitialize, ends the thread.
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
  // The stores opened at start, in order of opening; after Stop, how each was closed.
  std::vector<StoreView> Stores() const;
  // The COM add-ins, connected at start once the Application is registered and shut down at
  // its Quit; on the user-interface thread only. Null when not running.
  AddinHost* Addins() const;

 private:
  friend struct HostAccess;  // the scripted user actions reach the object model through it
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vnoutlook
