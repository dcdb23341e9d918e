// The web check-out on the main job's machine: the editor the build made beside vnshell
// (vnedit) registered for the sample documents' types, and the simulated network drive served
// from a folder below the data folder, so that the ribbon's check-out opens a document in the
// editor and the drive's wizard checks it in once the editor ended.
#pragma once

#include <string>
#include <vector>

namespace vnshell {

// The drive letter the server is served on, and its host folder below the data folder.
inline constexpr char16_t kCheckoutDriveLetter = u'Q';
inline constexpr const char* kCheckoutDriveFolder = "Drive";
inline constexpr const char* kEditorProgram = "vnedit";

// Sets up the check-out when the build made the editor beside the running program (true and
// nothing set up otherwise); false with the reason when registering or starting the drive fails.
// *started tells whether the drive runs (StopCheckoutDrive undoes it).
bool StartCheckoutDrive(const std::string& dataFolder, bool* started, std::string* error);
void StopCheckoutDrive();

// The drive's check-outs and check-ins so far, one line each (server texts escaped):
// "checked out <handle>" and "checked in <handle>: wizard accepted|cancelled, new version
// stored|not stored".
std::vector<std::string> CheckoutDriveLines();

}  // namespace vnshell
