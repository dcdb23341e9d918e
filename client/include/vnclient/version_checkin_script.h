// Control of the simulated client for tests of the new-version dialog of an existing
// document: what its next runs answer, and what every run was told. Outside the
// client's COM surface.
#pragma once

#include <string>
#include <vector>

namespace vnclient::sim {

struct VersionCheckinScript {
  bool creationFails = false;   // the class cannot be created
  long runFailure = 0;          // non-zero: Run fails with this result
  long result = 1;              // Run's result (0: the user cancelled)
  long newVersion = 1;          // the flag of the second interface
  bool choiceInterface = true;  // false: the second interface is missing
};
// Applies to every dialog made from now on.
void ScriptVersionCheckin(const VersionCheckinScript& script);

struct VersionCheckinRun {
  unsigned long serverId = 0;   // the server object's id (0: none given)
  std::string itemHandle;       // the item's handle ("" when none given)
  std::string filePath;
  unsigned long options = 0;
};
// What each run was told, in order.
std::vector<VersionCheckinRun> VersionCheckinRuns();
// Back to the default script (the user asks for a new version), with the records cleared.
void ResetVersionCheckin();

}  // namespace vnclient::sim
