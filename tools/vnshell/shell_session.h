// A session of vnshell: the machine set up in the data folder (registry, the client's and
// VNCMS32's registrations, the "VNCMS" service description, the profile with the mapped
// server's service, made once and kept), the simulated Outlook started on that profile, and
// the server's store among the stores Outlook opened. Commands run on Outlook's
// user-interface thread, as Outlook's own calls into the store do.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "tools/vnshell/contents_listing.h"
#include "vnoutlook/host.h"

namespace vnshell {

struct ShellOptions {
  std::string dataFolder;    // host folder holding the registry, the client's model and the caches
  std::string sampleFolder;  // the sample server the client's model starts from
};

class ShellSession {
 public:
  ShellSession();
  ~ShellSession();  // stops Outlook and undoes the process's set-up
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // Sets the machine up, starts Outlook and finds the store, saying each step on standard
  // output. False with the reason when a step fails.
  bool Start(const ShellOptions& options, std::string* error);

  // The server's store and its IPM subtree (valid while the session runs, on the UI thread).
  IMsgStore* Store() const;
  IMAPIFolder* Subtree() const;
  vnoutlook::Host& Outlook();
  // The contents views the session has shown, kept open until it ends as Outlook keeps the
  // folders it has shown loaded.
  std::vector<std::unique_ptr<ContentsView>>& Views();

  // Runs work on Outlook's user-interface thread and waits for it.
  void RunOnUiThread(const std::function<void()>& work);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vnshell
