// What the objects of one message on storage share: the caller's allocators and objects,
// the named-property mapping, one lock, and the link to the session that opened it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "mapi/msg/msg_named_properties.h"
#include "platform/mapi/base/interfaces.h"

namespace vn::msg {

class MsgFile;

}  // namespace vn::msg

// The session handle (LPMSGSESS): the files opened in it, so that closing it ends them.
// Membership is guarded by vn::msg::SessionMembershipLock().
struct _MSGSESS {
  LPMALLOC malloc = nullptr;
  ULONG flags = 0;
  std::set<vn::msg::MsgFile*> files;
};

namespace vn::msg {

class MsgFile {
 public:
  MsgFile(_MSGSESS* session, LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer,
          LPMALLOC malloc, IMAPISupport* support, ULONG flags);
  ~MsgFile();
  MsgFile(const MsgFile&) = delete;
  MsgFile& operator=(const MsgFile&) = delete;

  // Called by CloseIMsgSession under the membership lock: every later call on the file's
  // objects fails.
  void Close();
  bool IsClosed() const { return closed_; }

  LPALLOCATEBUFFER allocateBuffer;
  LPALLOCATEMORE allocateMore;
  LPFREEBUFFER freeBuffer;
  const ULONG flags;
  NameIdMap names;
  // Held by every call on any object of the file: objects of one file share state.
  std::recursive_mutex lock;

 private:
  _MSGSESS* session_;  // guarded by SessionMembershipLock()
  LPMALLOC malloc_;
  IMAPISupport* support_;
  std::atomic<bool> closed_{false};
};

using MsgFilePtr = std::shared_ptr<MsgFile>;

// One lock for every session's list of files: a file leaving its session and the session
// closing its files never interleave.
std::mutex& SessionMembershipLock();

}  // namespace vn::msg
