// The simulated drive's set-up: the drive letter and share over a host folder, the device,
// the check-out folder's content server and the server's property 31.
#include "vnclient/network_drive.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "com/client_runtime.h"
#include "com/drive_checkout_folder.h"
#include "com/drive_device.h"
#include "com/drive_reflector.h"
#include "com/server_map.h"
#include "com/wide_text.h"
#include "platform/win32.h"
#include "vnclient/server.h"

namespace vnclient::drive {
namespace {

constexpr const char16_t* kSharePrefix = u"HVN@";
constexpr const char16_t* kShareName = u"Vantorial";

// The entry points below hold lock while they touch the other fields. Each field is set only once
// its part stands, so TearDown can tell from the fields what there is to undo.
struct Drive {
  std::mutex lock;
  char16_t letter = 0;
  std::u16string share;  // the server of the mapped share, empty when none
  std::shared_ptr<com::DriveDevice> device;
  std::shared_ptr<com::DriveCheckoutFolder> folder;
  std::unique_ptr<com::DriveReflector> reflector;
};

Drive& TheDrive() {
  static Drive drive;
  return drive;
}

// The letter V gives "V:", with no backslash after it.
std::u16string DriveRoot(char16_t letter) { return std::u16string{letter, u':'}; }

// Works under the session's own mutex and does not touch the Drive, so the device's callback can
// call it without the drive's lock. A letter of 0 removes the property instead of storing a zero.
void SetServerLetter(char16_t letter) {
  const uint32_t serverId = com::ClientRuntime::Get().Model().Info().id;
  com::ServerSession& session = com::SessionOf(serverId);
  std::lock_guard<std::mutex> guard(session.mutex);
  if (letter != 0) {
    session.properties[vnclient::kServerPropertyDriveLetter] = letter;
  } else {
    session.properties.erase(vnclient::kServerPropertyDriveLetter);
  }
}

// The caller holds the drive's lock. Each part is undone only if its field says it was set up, so
// this works on a half-started drive, and a second call finds nothing to do.
void TearDown(Drive& drive) {
  if (drive.letter != 0) {
    vnhost::ServeMappedContent(DriveRoot(drive.letter), nullptr);
    vnhost::MapDriveFolder(drive.letter, nullptr);
    SetServerLetter(0);
  }
  if (!drive.share.empty()) vnhost::MapShareFolder(kSharePrefix + drive.share, kShareName, nullptr);
  // The device's notice callback keeps a plain pointer to the reflector, so the device is
  // unregistered before the reflector is stopped and destroyed.
  if (drive.device != nullptr) vnhost::RegisterDevice(com::kDriveDeviceBaseName, nullptr);
  if (drive.reflector != nullptr) drive.reflector->Stop();
  drive.reflector.reset();
  drive.letter = 0;
  drive.share.clear();
  drive.device.reset();
  drive.folder.reset();
}

}  // namespace

unsigned long Start(char16_t letter, const std::string& hostFolder) {
  // Folds to upper case before the range test: 'v' - 'a' + 'A' gives 'V'.
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  // A to C are refused along with anything that is not a letter. This comes before TearDown, so
  // bad arguments leave a running drive alone.
  if (letter < u'D' || letter > u'Z' || hostFolder.empty()) return ERROR_INVALID_PARAMETER;
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> guard(drive.lock);
  // A running drive is replaced. If a later step fails, the old drive does not come back.
  TearDown(drive);
  std::error_code failed;
  std::filesystem::create_directories(hostFolder, failed);
  const std::string root = std::filesystem::absolute(hostFolder, failed).lexically_normal().string();
  if (failed) return ERROR_PATH_NOT_FOUND;

  DWORD error = vnhost::MapDriveFolder(letter, root.c_str());
  if (error != ERROR_SUCCESS) return error;
  // Recorded as soon as the mapping stands, because TearDown unmaps only when the letter is set.
  drive.letter = letter;
  drive.folder = std::make_shared<com::DriveCheckoutFolder>(root);
  vnhost::ServeMappedContent(DriveRoot(letter), drive.folder);
  // The share form only for a server named by one plain name.
  const std::u16string server = com::Utf16(com::ClientRuntime::Get().Model().Info().name);
  // A share that can't be mapped does not fail the start: share stays empty and the drive runs by
  // its letter alone. A server named docs would be mapped as "HVN@docs".
  if (vnhost::MapShareFolder(kSharePrefix + server, kShareName, root.c_str()) == ERROR_SUCCESS) drive.share = server;
  drive.reflector = std::make_unique<com::DriveReflector>(root + "/" + com::Utf8(com::kWebCheckoutFolder));
  if (!drive.reflector->Start()) {
    TearDown(drive);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  com::DriveReflector* reflector = drive.reflector.get();
  // The id is taken once, at the start; editor notices that name another server are ignored by the
  // callback below.
  const uint32_t servedId = com::ClientRuntime::Get().Model().Info().id;
  drive.device = std::make_shared<com::DriveDevice>(
      [](const std::u16string&, char16_t announced) { SetServerLetter(announced); },
      [reflector, servedId](const EditorNotice& notice) {
        if (notice.serverId == servedId) reflector->Watch(notice.processId, notice.itemId);
      });
  error = vnhost::RegisterDevice(com::kDriveDeviceBaseName, drive.device);
  if (error != ERROR_SUCCESS) {
    TearDown(drive);
    return error;
  }
  // Set once the mapping, the reflector and the device all stand.
  SetServerLetter(letter);
  return ERROR_SUCCESS;
}

void Stop() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> guard(drive.lock);
  TearDown(drive);
}

// The notices are asked of the running device, so after Stop, or before a first Start, the list is
// empty.
std::vector<EditorNotice> EditorNotices() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> guard(drive.lock);
  return drive.device != nullptr ? drive.device->Notices() : std::vector<EditorNotice>();
}

std::vector<DeviceRequest> DeviceRequests() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> guard(drive.lock);
  return drive.device != nullptr ? drive.device->Requests() : std::vector<DeviceRequest>();
}

// Without a running drive this is a default-made state, not an error.
ServerState StateOf(const std::string& user, const std::u16string& server) {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> guard(drive.lock);
  return drive.device != nullptr ? drive.device->StateOf(user, server) : ServerState();
}

// Asked of the reflector, so the list is empty once Stop has dropped it.
std::vector<Checkin> Checkins() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> guard(drive.lock);
  return drive.reflector != nullptr ? drive.reflector->Checkins() : std::vector<Checkin>();
}

// Asked of the check-out folder object, under the same lock that guards its replacement by Start.
std::vector<Checkout> Checkouts() {
  Drive& drive = TheDrive();
  std::lock_guard<std::mutex> guard(drive.lock);
  return drive.folder != nullptr ? drive.folder->Checkouts() : std::vector<Checkout>();
}

}  // namespace vnclient::drive
