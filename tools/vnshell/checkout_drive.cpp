/*
 * Sets up the web check-out in a fixed order: the editor is registered first, then the drive's
 * version is made sure of in the registry, and the drive is started last, so it is not started
 * unless the other two succeeded. A missing editor counts as success with *started left false,
 * while a failing step ends the setup with a message and its error code. The report lines are
 * built from the drive's own lists of check-outs and check-ins.
 */
#include "tools/vnshell/checkout_drive.h"

#include <filesystem>

#include "tools/vnshell/client_programs.h"
#include "tools/vnshell/console_text.h"
#include "tools/vnshell/machine_setup.h"
#include "vnclient/installation.h"
#include "vnclient/network_drive.h"

namespace vnshell {

bool StartCheckoutDrive(const std::string& dataFolder, bool* started, std::string* error) {
  *started = false;
  const std::string built = RunningProgramFolder();
  const std::filesystem::path editor = std::filesystem::path(built) / kEditorProgram;
  std::error_code ignored;
  // An empty folder is tested apart, because the editor's path would then be relative and could
  // match a file in the current directory.
  if (built.empty() || !std::filesystem::is_regular_file(editor, ignored)) return true;
  DWORD status = RegisterWebCheckout(editor.string(), dataFolder);
  if (status != ERROR_SUCCESS) {
    *error = "the check-out's editor cannot be registered (error " + std::to_string(status) + ")";
    return false;
  }
  // The drive's installer records its version once; the drive installed here is one that
  // announces mapped servers itself (no count to watch). A version recorded before is kept.
  DWORD recorded = 0;
  DWORD size = sizeof recorded;
  // Any failed read counts as no version recorded, and status then takes the result of the write;
  // the check below thus passes both for a version found and for one just written.
  status = RegGetValueW(HKEY_LOCAL_MACHINE, vnclient::sim::kDriveInstallerKey, vnclient::sim::kDriveProductVersionValue,
                        RRF_RT_REG_DWORD, nullptr, &recorded, &size);
  if (status != ERROR_SUCCESS)
    status = static_cast<DWORD>(vnclient::sim::WriteDriveProductVersion(vnclient::sim::kInstalledDriveVersion));
  if (status != ERROR_SUCCESS) {
    *error = "the network drive's version cannot be recorded (error " + std::to_string(status) + ")";
    return false;
  }
  status = vnclient::drive::Start(kCheckoutDriveLetter, dataFolder + "/" + kCheckoutDriveFolder);
  if (status != ERROR_SUCCESS) {
    *error = "the network drive cannot start (error " + std::to_string(status) + ")";
    return false;
  }
  *started = true;
  return true;
}

void StopCheckoutDrive() { vnclient::drive::Stop(); }

std::vector<std::string> CheckoutDriveLines() {
  std::vector<std::string> lines;
  // All check-outs come before all check-ins, whatever their order in time.
  for (const vnclient::drive::Checkout& checkout : vnclient::drive::Checkouts())
    lines.push_back("checked out " + Shown(checkout.handle));
  for (const vnclient::drive::Checkin& checkin : vnclient::drive::Checkins()) {
    lines.push_back("checked in " + Shown(checkin.handle) + ": wizard " +
                    (checkin.accepted ? "accepted" : "cancelled") + ", new version " +
                    (checkin.stored ? "stored" : "not stored"));
  }
  return lines;
}

}  // namespace vnshell
