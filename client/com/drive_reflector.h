// The drive's reflector: a thread of the drive owning the window "HVNK2UMessageWnd" titled
// "Vantorial Drive Reflector". It follows the editors the drive's device was told of; when one
// ends, it shows the client's check-in wizard ("#32770", captioned with the titles of the
// installation's check-in form pages) and, when the wizard is accepted, stores the edited file
// as the document's new version, releases the lock and empties its place in the check-out
// folder. A cancelled wizard leaves the document checked out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "vnclient/network_drive.h"

namespace vnclient::com {

inline constexpr const char16_t* kReflectorClass = u"HVNK2UMessageWnd";
inline constexpr const char16_t* kReflectorTitle = u"Vantorial Drive Reflector";
// How often the reflector looks at the editors it follows.
inline constexpr UINT kReflectorPollMs = 200;

// The wizard's caption: the form pages' titles joined as the wizard joins them.
std::u16string CheckinWizardCaption();

class DriveReflector {
 public:
  // checkoutFolder: the host path of the drive's check-out folder.
  explicit DriveReflector(std::string checkoutFolder) : checkoutFolder_(std::move(checkoutFolder)) {}
  ~DriveReflector();
  DriveReflector(const DriveReflector&) = delete;
  DriveReflector& operator=(const DriveReflector&) = delete;

  // Starts the thread and its window: false when the window cannot be made.
  bool Start();
  void Stop();
  // Follows the editor of an item (a process this process can open).
  void Watch(std::uint64_t processId, std::uint32_t itemId);
  std::vector<drive::Checkin> Checkins() const;

 private:
  struct Editor {
    HANDLE process = nullptr;
    std::uint32_t itemId = 0;
  };
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Run(HANDLE ready);
  void Poll();
  void CheckIn(std::uint32_t itemId, bool accepted);

  const std::string checkoutFolder_;
  std::thread thread_;
  std::atomic<HWND> window_{nullptr};
  bool polling_ = false;  // the window's thread only
  mutable std::mutex lock_;
  std::vector<Editor> editors_;
  std::vector<drive::Checkin> checkins_;
};

}  // namespace vnclient::com
