// The last fallback of a live item's recovery: a .msg file in "<temp>\Cancelled Vantorial
// Items", named after the item's title made a safe file name (cut to 79 characters and "~",
// the support core's illegal characters, reserved characters, device names and trailing dots
// or blanks neutralised), numbered " (2)" to " (256)" when taken; and that folder, shown once
// per upload run in the shell.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

// A path not yet taken, from `depth` on (0: "<title>.msg", n: "<title> (n+1).msg"); false
// without a temporary folder, or when every number up to 256 is taken.
bool MakeCancelledItemFilePath(int depth, const std::u16string& title, std::u16string* path);

// The folder of saved files shown in the shell: the last one it opened, forgotten when a new
// upload run starts.
class RecoveryFolderShown {
 public:
  // Opens the folder of the saved file: 0 opened, 1 shown already, E_FAIL when the path has
  // no folder, E_ACCESSDENIED when the folder is not the recovery folder of the temporary
  // folder (the shell opens nothing else) or the shell refused.
  HRESULT Show(const std::u16string& savedFile);
  void Forget() { shown_.clear(); }
  const std::u16string& Folder() const { return shown_; }

 private:
  std::u16string shown_;
};

// The process's one, which the queue's recovery uses.
RecoveryFolderShown& ShownRecoveryFolder();
