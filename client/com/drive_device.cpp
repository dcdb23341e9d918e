/*
 * Answers the drive's device requests from a table of states kept per user and server. Control
 * picks the handler by code and then logs the request with its result. ReadState and WriteState
 * share one record head, which ParseStateHead checks, while EditorNotice has a layout of its own.
 * One mutex guards the table, the notices and the request log; the handlers take it themselves and
 * let go of it before they call a sink.
 */
#include "com/drive_device.h"

#include <cstring>

#include "platform/win32.h"

namespace vnclient::com {
namespace {

// Copied bytewise because a field in a byte record need not be aligned for a 32-bit read.
std::uint32_t ReadDriveWord(const BYTE* record, size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, record + offset, sizeof(value));
  return value;
}
void WriteDriveWord(BYTE* record, size_t offset, std::uint32_t value) { std::memcpy(record + offset, &value, sizeof(value)); }

// Upper case only: 'D' passes, 'C' and 'd' do not.
bool IsServedDriveLetter(char16_t letter) { return letter >= u'D' && letter <= u'Z'; }

// The user and server a state request (or the head of a block) names; false when the
// record does not hold them in its layout.
bool ParseStateHead(const BYTE* record, size_t size, std::string* user, std::u16string* server) {
  if (size < kDriveRequestServerOffset + sizeof(char16_t)) return false;
  if (ReadDriveWord(record, kDriveRequestKindOffset) != kDriveRequestKind) return false;
  // A name that fills its whole field has no terminator, so the length is capped at the field's
  // size.
  const char* name = reinterpret_cast<const char*>(record);
  *user = std::string(name, strnlen(name, kDriveRequestUserBytes));
  server->clear();
  for (size_t at = kDriveRequestServerOffset; at + sizeof(char16_t) <= size; at += sizeof(char16_t)) {
    char16_t c = 0;
    std::memcpy(&c, record + at, sizeof(c));
    // An empty server name is refused. The terminator is tested before the length, so a name of
    // exactly kDriveMaxServerChars units still passes.
    if (c == 0) return !server->empty();
    if (server->size() == kDriveMaxServerChars) return false;
    server->push_back(c);
  }
  return false;  // no terminator within the record
}

}  // namespace

DWORD DriveDevice::Control(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
  *returned = 0;
  // An unknown code keeps this result and is logged like the others.
  DWORD result = ERROR_INVALID_FUNCTION;
  if (code == kDeviceReadState) {
    result = ReadState(in, inSize, out, outSize, returned);
  } else if (code == kDeviceWriteState) {
    result = WriteState(in, inSize);
  } else if (code == kDeviceEditorNotice) {
    result = EditorNotice(in, inSize);
  }
  // Taken only after the handler has returned, since the handlers lock the same non-recursive
  // mutex. A sink called by a handler therefore runs before its request is in the log.
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back({code, inSize, outSize, result});
  return result;
}

DWORD DriveDevice::ReadState(const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
  std::string user;
  std::u16string server;
  if (in == nullptr || !ParseStateHead(in, inSize, &user, &server)) return ERROR_INVALID_PARAMETER;
  if (out == nullptr || outSize < kDriveReplyBytes) return ERROR_INSUFFICIENT_BUFFER;
  drive::ServerState state;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Looked up with find, so that reading an unknown user and server adds no entry; the reply
    // then carries a default state.
    auto found = states_.find({user, server});
    if (found != states_.end()) state = found->second;
  }
  // Clearing comes first, so bytes that no field below fills go back as zero instead of what the
  // caller's buffer held.
  std::memset(out, 0, kDriveReplyBytes);
  // The head names the user and server again.
  std::memcpy(out, in, kDriveRequestServerOffset + (server.size() + 1) * sizeof(char16_t));
  WriteDriveWord(out, kDriveFirstWordOffset, state.first);
  WriteDriveWord(out, kDriveSecondWordOffset, state.second);
  std::memcpy(out + kDriveLetterOffset, &state.letter, sizeof(state.letter));
  *returned = kDriveReplyBytes;
  return ERROR_SUCCESS;
}

DWORD DriveDevice::WriteState(const BYTE* in, DWORD inSize) {
  std::string user;
  std::u16string server;
  // The block must have its exact size, and the server name must end within the first
  // kDriveReplyBytes of it.
  if (in == nullptr || inSize != kDriveBlockBytes || !ParseStateHead(in, kDriveReplyBytes, &user, &server)) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::uint32_t kind = ReadDriveWord(in, kDriveUpdateKindOffset);
  char16_t letter = 0;
  std::memcpy(&letter, in + kDriveLetterOffset, sizeof(letter));
  if (kind != kUpdateFirstWord && kind != kUpdateSecondWord) return ERROR_INVALID_PARAMETER;
  // Zero stands for no letter and is accepted. The check applies to both kinds of update, although
  // only the first-word update stores the letter.
  if (letter != 0 && !IsServedDriveLetter(letter)) return ERROR_INVALID_PARAMETER;
  bool announce = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The first write for a user and server creates the entry. Each kind changes only its own
    // part: a second-word update leaves the first word and the letter as they were.
    drive::ServerState& state = states_[{user, server}];
    if (kind == kUpdateFirstWord) {
      state.first = ReadDriveWord(in, kDriveFirstWordOffset);
      state.letter = letter;
      // Bit 0 of the first word and a letter are both needed: a first word of 3 with 'E' is
      // announced, 2 with 'E' or 3 without a letter is not.
      announce = (state.first & 1) != 0 && letter != 0;
    } else {
      state.second = ReadDriveWord(in, kDriveSecondWordOffset);
    }
  }
  // Called with the mutex released, so the sink can call back into this object without a deadlock.
  if (announce && letterSink_) letterSink_(server, letter);
  return ERROR_SUCCESS;
}

DWORD DriveDevice::EditorNotice(const BYTE* in, DWORD inSize) {
  // The record states its own size in its first word, which must agree with the size passed in.
  if (in == nullptr || inSize != kDriveNoticeBytes || ReadDriveWord(in, 0) != kDriveNoticeBytes || ReadDriveWord(in, 4) != kDriveNoticeKind) {
    return ERROR_INVALID_PARAMETER;
  }
  drive::EditorNotice notice;
  std::memcpy(&notice.processId, in + kDriveNoticeProcessOffset, sizeof(notice.processId));
  notice.serverId = ReadDriveWord(in, kDriveNoticeServerOffset);
  notice.classCode = static_cast<std::int32_t>(ReadDriveWord(in, kDriveNoticeClassOffset));
  notice.itemId = ReadDriveWord(in, kDriveNoticeItemOffset);
  const char* user = reinterpret_cast<const char*>(in + kDriveNoticeUserOffset);
  notice.user = std::string(user, strnlen(user, kDriveRequestUserBytes));
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Stored before the sink runs, so a sink that asks for Notices finds this one there.
    notices_.push_back(notice);
  }
  if (editorSink_) editorSink_(notice);
  return ERROR_SUCCESS;
}

std::vector<drive::EditorNotice> DriveDevice::Notices() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notices_;
}

std::vector<drive::DeviceRequest> DriveDevice::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

// A user and server never written give a default state, as in ReadState, and no entry is made.
drive::ServerState DriveDevice::StateOf(const std::string& user, const std::u16string& server) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = states_.find({user, server});
  return found != states_.end() ? found->second : drive::ServerState();
}

}  // namespace vnclient::com
