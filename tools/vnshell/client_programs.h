// The desktop client's companion tools on the main job's machine: the stand-ins the build
// made beside vnshell, installed in the client's programs folder below the data folder and
// named there ("Location" "Programs.OLClient"), so that the add-in's ribbon shows and starts
// them.
#pragma once

#include <string>

namespace vnshell {

// The folder the tools are installed in, below the data folder.
inline constexpr const char* kClientProgramsFolder = "Client";

// The folder of the running program (where the build put its companions); empty when unknown.
std::string RunningProgramFolder();

// Installs the tools when the build made them beside the running program (a build without
// them leaves the ribbon's tools hidden); false with the reason when they cannot be copied
// or named.
bool InstallCompanionTools(const std::string& dataFolder, std::string* error);

}  // namespace vnshell
