// How the host program sets up the machine the layer plays: where its persistent state
// lives and which Windows it reports. The main job calls these once at start, before the
// system runs; tests call them to stage a machine. Not a Windows interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

// Serves a host folder as the drive D: to Z: ("H:\a\b" names <folder>/a/b), for every
// process on the data folder: the mapping is kept in the registry, under the volatile key
// HKEY_LOCAL_MACHINE\SYSTEM\VolatileMappedFolders (gone when the machine restarts). A null or
// empty folder removes the mapping.
// ERROR_INVALID_PARAMETER for another letter; ERROR_PATH_NOT_FOUND when the folder is
// missing. Paths on the drive follow the one path rule of the file functions, and ".."
// stops at the drive's root.
DWORD MapDriveFolder(WCHAR letter, const char* hostFolder);

// The same for the share "\\<server>\<share>"; server and share are one plain name each
// (ERROR_INVALID_PARAMETER otherwise), matched without regard to case.
DWORD MapShareFolder(std::u16string_view server, std::u16string_view share, const char* hostFolder);

// What a program of this process that serves a mapped drive or share is told before a path
// on it is looked up, as a redirector fills in what it serves on access: it may create the
// entry in the root's host folder first. Runs on the caller's thread, outside every lock of
// the layer; it must not use the file functions on its own root (it works on host paths).
class MappedContentServer {
 public:
  virtual ~MappedContentServer() = default;
  // path: the rest of the full path after the root ("\dir\file.txt", or empty).
  virtual void Prepare(std::u16string_view path) = 0;
};

// Registers (or, with null, removes) the server of a root ("Q:" or "\\server\share"),
// matched without regard to case; ERROR_INVALID_PARAMETER for another form of root.
DWORD ServeMappedContent(std::u16string_view root, std::shared_ptr<MappedContentServer> server);

// A device a program of this process serves, reached by CreateFileW("\\.\<name>") and
// DeviceIoControl. Control runs on the caller's thread, outside every lock of the layer.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  // One request: reads inSize bytes at `in`, writes at most outSize bytes at `out` and
  // their count to *returned. Answers ERROR_SUCCESS or the Win32 error the caller gets.
  virtual DWORD Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) = 0;
};

// Registers (or, with null, removes) the device of a name, matched without regard to case.
// Handles opened before a removal answer ERROR_DEV_NOT_EXIST. ERROR_INVALID_NAME for an
// empty name or one holding a separator.
DWORD RegisterDevice(std::u16string_view name, std::shared_ptr<DeviceHandler> handler);

}  // namespace vnhost
