/*
 * Builds the fixed-layout byte records the network drive's driver takes and exchanges them through
 * DeviceIoControl. A state change sends a request naming user and server, gets their block back,
 * edits one word in it and returns the block with a kind saying which word changed. The editor
 * notice goes one way, with no reply read. Both paths start from the upper-cased user name and
 * build their outgoing record before the device is opened.
 */
#include "addin/web_checkout_device.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Longest Windows user name read before it is cut to the field.
constexpr DWORD kUserNameReadChars = 257;

void PutRecordDword(BYTE* record, size_t offset, DWORD value) { std::memcpy(record + offset, &value, sizeof(value)); }
DWORD GetRecordDword(const BYTE* record, size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, record + offset, sizeof(value));
  return value;
}

// Must run directly after the failed call, before another Windows call replaces the thread's last
// error. An error of 0 would convert to S_OK and hide the failure, so ERROR_GEN_FAILURE (31) takes
// its place and gives 0x8007001F.
HRESULT DeviceErrorResult() {
  const DWORD error = GetLastError();
  return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
}

// The device, opened for one request.
class DriveDevice {
 public:
  DriveDevice()
      : handle_(CreateFileW(kDriveDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~DriveDevice() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  DriveDevice(const DriveDevice&) = delete;
  DriveDevice& operator=(const DriveDevice&) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize) {
    DWORD returned = 0;
    return DeviceIoControl(handle_, code, const_cast<BYTE*>(in), inSize, out, outSize, &returned, nullptr) != FALSE;
  }

 private:
  HANDLE handle_;
};

}  // namespace

void UpperDriveUserName(std::string_view user, char (&field)[kDriveUserNameBytes]) {
  std::memset(field, 0, sizeof(field));
  // At most 31 bytes are copied, so the zeroed field keeps a terminator: a 40-letter name loses
  // its last 9.
  const size_t length = std::min(user.size(), sizeof(field) - 1);
  for (size_t i = 0; i < length; ++i) {
    const char c = user[i];
    field[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
}

void CurrentDriveUserName(char (&field)[kDriveUserNameBytes]) {
  char name[kUserNameReadChars] = {};
  DWORD size = kUserNameReadChars;
  if (!GetUserNameA(name, &size)) name[0] = 0;
  UpperDriveUserName(name, field);
}

size_t BuildStateRequest(const char (&user)[kDriveUserNameBytes], std::u16string_view server, BYTE* record,
                         size_t capacity) {
  if (server.size() > kMaxDriveServerChars) return 0;
  // A two-character server name gives 44 + 3 * 2 = 50 bytes. Zeroing that length supplies the
  // name's terminator, the zero word at 32 and the gap at 40 to 43.
  const size_t length = kStateServerOffset + (server.size() + 1) * sizeof(WCHAR);
  if (record == nullptr || capacity < length) return 0;
  std::memset(record, 0, length);
  std::memcpy(record + kStateUserOffset, user, kDriveUserNameBytes);
  PutRecordDword(record, kStateKindOffset, kStateRequestKind);
  std::memcpy(record + kStateServerOffset, server.data(), server.size() * sizeof(WCHAR));
  return length;
}

void BuildEditorNotice(const char (&user)[kDriveUserNameBytes], DWORD processId, ULONG serverId, LONG classCode,
                       ULONG itemId, BYTE (&record)[kEditorNoticeBytes]) {
  std::memset(record, 0, sizeof(record));
  PutRecordDword(record, kNoticeLengthOffset, kEditorNoticeBytes);
  PutRecordDword(record, kNoticeKindOffset, kEditorNoticeKind);
  const ULONGLONG process = processId;
  std::memcpy(record + kNoticeProcessOffset, &process, sizeof(process));
  PutRecordDword(record, kNoticeServerOffset, serverId);
  PutRecordDword(record, kNoticeClassOffset, static_cast<DWORD>(classCode));
  PutRecordDword(record, kNoticeItemOffset, itemId);
  std::memcpy(record + kNoticeUserOffset, user, kDriveUserNameBytes);
}

HRESULT UpdateDriveServerState(const DriveServer& server, DriveStateWord which, DWORD clear, DWORD set,
                               DWORD* previous) {
  // Room for the longest name allowed, 44 + 261 * 2 = 566 bytes, so a 0 from BuildStateRequest can
  // only mean that the name was too long.
  BYTE request[kStateServerOffset + (kMaxDriveServerChars + 1) * sizeof(WCHAR)];
  char user[kDriveUserNameBytes];
  CurrentDriveUserName(user);
  const size_t requestBytes = BuildStateRequest(user, server.name, request, sizeof(request));
  if (requestBytes == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);

  // Zero-filled: what the driver does not write goes back as zeros.
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kStateBlockBytes]());
  if (block == nullptr) return E_OUTOFMEMORY;

  // One handle serves both the read and the write. Its destructor closes it on each return, after
  // the error has been turned into the result.
  DriveDevice device;
  if (!device.IsOpen()) return DeviceErrorResult();
  // The reply is bounded by what is read, never by the whole block.
  if (!device.Control(kDriveReadStateCode, request, static_cast<DWORD>(requestBytes), block.get(), kStateReplyBytes)) {
    return DeviceErrorResult();
  }

  const size_t wordOffset = which == DriveStateWord::kFirst ? kStateFirstWordOffset : kStateSecondWordOffset;
  const DWORD old = GetRecordDword(block.get(), wordOffset);
  // Clearing comes first, so a bit in both masks ends up set. An old value of 0x20002201 with
  // clear 0x20002200 and set 0 becomes 1.
  PutRecordDword(block.get(), wordOffset, (old & ~clear) | set);
  PutRecordDword(block.get(), kStateUpdateKindOffset,
           which == DriveStateWord::kFirst ? kUpdateKindFirstWord : kUpdateKindSecondWord);
  // A letter already in the block is kept; the server's own letter only fills an empty field.
  if (which == DriveStateWord::kFirst && (set & kStateDriveBit) != 0) {
    WCHAR letter = 0;
    std::memcpy(&letter, block.get() + kStateDriveLetterOffset, sizeof(letter));
    if (letter == 0) std::memcpy(block.get() + kStateDriveLetterOffset, &server.driveLetter, sizeof(WCHAR));
  }
  // Stored before the write, so the caller has the old value even when the write fails; earlier
  // failures leave *previous untouched.
  if (previous != nullptr) *previous = old;

  if (!device.Control(kDriveWriteStateCode, block.get(), kStateBlockBytes, nullptr, 0)) return DeviceErrorResult();
  return S_OK;
}

HRESULT NotifyDriveEditorProcess(LONG classCode, ULONG itemId, ULONG serverId, DWORD processId) {
  char user[kDriveUserNameBytes];
  CurrentDriveUserName(user);
  BYTE record[kEditorNoticeBytes];
  BuildEditorNotice(user, processId, serverId, classCode, itemId, record);
  DriveDevice device;
  if (!device.IsOpen()) return DeviceErrorResult();
  if (!device.Control(kDriveEditorNoticeCode, record, kEditorNoticeBytes, nullptr, 0)) return DeviceErrorResult();
  return S_OK;
}
