// The simulated network drive, for tests and the main job: it serves the model's server on a
// drive letter (a host folder), answers the drive's device "\\.\HVNMRXDN" with the user's
// state per server, fills the web check-out folder with a document when a path names it (the
// document is then checked out: locked for the user), records the editor notices and, through
// its reflector, checks the document in once its editor ended and the check-in wizard was
// accepted. It runs in the calling process; none of it belongs to the client's COM surface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnclient::drive {

// Serves the model's server as the drive `letter` (D to Z) on the host folder (created when
// missing), and as the share "\\HVN@<server>\Vantorial" when the server's name is one plain
// name; registers the device and sets the server's property 31 to the letter. Answers 0 or
// the Windows error of the failing step (nothing stays set up then).
unsigned long Start(char16_t letter, const std::string& hostFolder);
// Undoes Start; the state, notices and check-outs are forgotten.
void Stop();

struct EditorNotice {
  std::uint64_t processId = 0;
  std::uint32_t serverId = 0;
  std::int32_t classCode = 0;
  std::uint32_t itemId = 0;
  std::string user;  // as the record names it
};
std::vector<EditorNotice> EditorNotices();

// Every request the device answered: its control code, sizes and the Windows result.
struct DeviceRequest {
  unsigned long code = 0;
  unsigned long inSize = 0;
  unsigned long outSize = 0;
  unsigned long result = 0;
};
std::vector<DeviceRequest> DeviceRequests();

// The state the drive keeps for a user and a server.
struct ServerState {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  char16_t letter = 0;
};
ServerState StateOf(const std::string& user, const std::u16string& server);

// The documents checked out through the check-out folder: their handles, host files and the
// content the copy was made of (the editor may have changed the file since).
struct Checkout {
  std::string handle;
  std::string hostFile;
  std::string content;
};
std::vector<Checkout> Checkouts();

// What the reflector's check-in wizard was answered for a document whose editor ended, and
// whether its file was stored as a new version (the lock then released).
struct Checkin {
  std::string handle;
  bool accepted = false;
  bool stored = false;
};
std::vector<Checkin> Checkins();

}  // namespace vnclient::drive
