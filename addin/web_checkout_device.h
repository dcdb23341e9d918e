// The network drive's device "\\.\HVNMRXDN" as the web check-out speaks to it: the user's
// state for one server (read, changed, written back) and the notice of an editor process.
// Each request opens the device, runs one synchronous DeviceIoControl and closes it again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win32.h"

inline constexpr const WCHAR* kDriveDeviceName = u"\\\\.\\HVNMRXDN";

inline constexpr DWORD kDriveReadStateCode = 0x14233C;
inline constexpr DWORD kDriveWriteStateCode = 0x142340;
inline constexpr DWORD kDriveEditorNoticeCode = 0x14A350;

// The state request: the user name, a zero word, the request kind, the server's name.
inline constexpr size_t kStateUserOffset = 0;
inline constexpr size_t kDriveUserNameBytes = 32;
inline constexpr size_t kStateZeroOffset = 32;
inline constexpr size_t kStateKindOffset = 36;
inline constexpr size_t kStateServerOffset = 44;
inline constexpr DWORD kStateRequestKind = 2;
// Longest server name sent, in characters, without the terminator.
inline constexpr size_t kMaxDriveServerChars = 260;

// The state block: the driver fills the first kStateReplyBytes; the whole block goes back.
inline constexpr DWORD kStateReplyBytes = 1248;
inline constexpr DWORD kStateBlockBytes = 5368;
inline constexpr size_t kStateFirstWordOffset = 1184;
inline constexpr size_t kStateSecondWordOffset = 1188;
inline constexpr size_t kStateDriveLetterOffset = 1246;
inline constexpr size_t kStateUpdateKindOffset = 1248;
inline constexpr DWORD kUpdateKindFirstWord = 0x4000000;
inline constexpr DWORD kUpdateKindSecondWord = 0x8000000;
// The first word's bit that asks the driver to serve the server on its drive letter.
inline constexpr DWORD kStateDriveBit = 1;

// The editor-process notice.
inline constexpr DWORD kEditorNoticeBytes = 96;
inline constexpr DWORD kEditorNoticeKind = 1025;
inline constexpr size_t kNoticeLengthOffset = 0;
inline constexpr size_t kNoticeKindOffset = 4;
inline constexpr size_t kNoticeProcessOffset = 8;
inline constexpr size_t kNoticeServerOffset = 16;
inline constexpr size_t kNoticeClassOffset = 24;
inline constexpr size_t kNoticeItemOffset = 28;
inline constexpr size_t kNoticeUserOffset = 32;

// Which state word UpdateDriveServerState changes.
enum class DriveStateWord { kFirst = 0, kSecond = 1 };

// The Windows user name in upper case (ASCII letters), cut to fit the 32-byte field with a
// terminating zero.
void UpperDriveUserName(std::string_view user, char (&field)[kDriveUserNameBytes]);
// The current Windows user's name as UpperDriveUserName writes it.
void CurrentDriveUserName(char (&field)[kDriveUserNameBytes]);

// The state request for one server into `record` (capacity bytes): its length, which is what
// is written (44 bytes, then the name and its terminator: 46 plus two per character); 0 when
// the name is longer than kMaxDriveServerChars or the buffer too small.
size_t BuildStateRequest(const char (&user)[kDriveUserNameBytes], std::u16string_view server, BYTE* record,
                         size_t capacity);

// The editor notice into a record of kEditorNoticeBytes.
void BuildEditorNotice(const char (&user)[kDriveUserNameBytes], DWORD processId, ULONG serverId, LONG classCode,
                       ULONG itemId, BYTE (&record)[kEditorNoticeBytes]);

struct DriveServer {
  std::u16string name;
  WCHAR driveLetter = 0;  // the server's property 31, 0 when it has none
};

// One read-modify-write of the drive's state for the server: the chosen word loses the bits
// to clear and gains the bits to set; the update kind is filled; with the first word and the
// drive bit set, an empty drive-letter field gets the server's letter. The word's previous
// value goes to *previous when given. 0, E_OUTOFMEMORY, or the failing step's Windows error.
HRESULT UpdateDriveServerState(const DriveServer& server, DriveStateWord which, DWORD clear, DWORD set,
                               DWORD* previous);

// Tells the drive which editor process edits an item: 0 or the Windows error.
HRESULT NotifyDriveEditorProcess(LONG classCode, ULONG itemId, ULONG serverId, DWORD processId);
