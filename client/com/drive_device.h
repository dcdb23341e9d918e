// The drive's device "\\.\HVNMRXDN" as the simulated drive answers it: the user's state per
// server (read as the head of the state block, written back whole), and the notices of the
// editors of checked-out documents. Every record is checked against its layout; a record
// that does not fit is refused with ERROR_INVALID_PARAMETER.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_configuration.h"
#include "vnclient/network_drive.h"

namespace vnclient::com {

inline constexpr const char16_t* kDriveDeviceBaseName = u"HVNMRXDN";

inline constexpr unsigned long kDeviceReadState = 0x14233C;
inline constexpr unsigned long kDeviceWriteState = 0x142340;
inline constexpr unsigned long kDeviceEditorNotice = 0x14A350;

// The state request, which the reply repeats at its head so that the block written back
// names its user and server.
inline constexpr size_t kDriveRequestUserBytes = 32;
inline constexpr size_t kDriveRequestKindOffset = 36;
inline constexpr size_t kDriveRequestServerOffset = 44;
inline constexpr unsigned long kDriveRequestKind = 2;
inline constexpr size_t kDriveMaxServerChars = 260;
// The state block.
inline constexpr unsigned long kDriveReplyBytes = 1248;
inline constexpr unsigned long kDriveBlockBytes = 5368;
inline constexpr size_t kDriveFirstWordOffset = 1184;
inline constexpr size_t kDriveSecondWordOffset = 1188;
inline constexpr size_t kDriveLetterOffset = 1246;
inline constexpr size_t kDriveUpdateKindOffset = 1248;
inline constexpr unsigned long kUpdateFirstWord = 0x4000000;
inline constexpr unsigned long kUpdateSecondWord = 0x8000000;
// The editor notice.
inline constexpr unsigned long kDriveNoticeBytes = 96;
inline constexpr unsigned long kDriveNoticeKind = 1025;
inline constexpr size_t kDriveNoticeProcessOffset = 8;
inline constexpr size_t kDriveNoticeServerOffset = 16;
inline constexpr size_t kDriveNoticeClassOffset = 24;
inline constexpr size_t kDriveNoticeItemOffset = 28;
inline constexpr size_t kDriveNoticeUserOffset = 32;

class DriveDevice final : public vnhost::DeviceHandler {
 public:
  // Called with the server's name and letter when a state written back asks for the drive.
  using LetterSink = std::function<void(const std::u16string& server, char16_t letter)>;
  // Called with each editor notice the device accepted.
  using EditorSink = std::function<void(const drive::EditorNotice& notice)>;
  explicit DriveDevice(LetterSink letterSink, EditorSink editorSink = nullptr)
      : letterSink_(std::move(letterSink)), editorSink_(std::move(editorSink)) {}

  DWORD Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) override;

  std::vector<drive::EditorNotice> Notices() const;
  std::vector<drive::DeviceRequest> Requests() const;
  drive::ServerState StateOf(const std::string& user, const std::u16string& server) const;

 private:
  DWORD ReadState(const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned);
  DWORD WriteState(const BYTE* in, DWORD inSize);
  DWORD EditorNotice(const BYTE* in, DWORD inSize);

  LetterSink letterSink_;
  EditorSink editorSink_;
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::u16string>, drive::ServerState> states_;
  std::vector<drive::EditorNotice> notices_;
  std::vector<drive::DeviceRequest> requests_;
};

}  // namespace vnclient::com
