// How the host program sets up the machine the layer plays: where its persistent state
// lives and which Windows it reports. The main job calls these once at start, before the
// system runs; tests call them to stage a machine. Not a Windows interface.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

namespace vnhost {

// Keeps the registry in "registry.db" in the given host folder (created when missing),
// shared with every process using the same folder; null or empty goes back to a fresh
// in-memory registry. Keys opened before the switch become invalid handles.
// Returns ERROR_SUCCESS; ERROR_REGISTRY_CORRUPT when the database there was damaged: it
// was renamed aside ("registry.db.damaged-<time>", named on stderr) and a new one
// started, so nothing is lost silently; another error when the folder or the database
// cannot be used (the previous registry then stays in use).
DWORD UseDataFolder(const char* hostFolder);

// The data folder in use, absolute and in Windows form ("\srv\data"); empty while the
// registry is in memory. A file a profile names relative to it moves with the folder.
std::u16string DataFolderPath();

// The version GetVersion and GetVersionExW report (default 10.0, build 19045).
void SetWindowsVersion(DWORD major, DWORD minor, DWORD build);

}  // namespace vnhost
