// The host's notices of entries added to and removed from folders (inotify), for indexes
// that follow a folder's changes one by one instead of reading it again.
//
// A notice is queued by the call that made the change, before that call returns: once a
// watch is set, every change completed before a Drain is among what that Drain delivers,
// whichever process made it. Only filesystems whose changes all pass through this kernel
// are watched (a network filesystem's other clients send none); elsewhere Add refuses and
// the caller falls back to checking the folder's status.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vnp {

class FolderChangeWatch {
 public:
  enum class Change { kAdded, kRemoved, kFolderGone };
  // wd names the watch; name is the entry's host name (empty for kFolderGone).
  using Sink = std::function<void(int wd, Change change, std::string_view name)>;

  FolderChangeWatch() = default;
  ~FolderChangeWatch();
  FolderChangeWatch(const FolderChangeWatch&) = delete;
  FolderChangeWatch& operator=(const FolderChangeWatch&) = delete;

  // Starts watching a folder: its watch descriptor, or -1 when it cannot be watched soundly.
  // Two paths of one folder share a descriptor.
  int Add(const std::string& folder);
  void Remove(int wd);

  // Delivers the queued notices in order. False when some were lost (the queue overflowed,
  // or the watch was inherited by a forked process): then no watched index can be trusted.
  bool Drain(const Sink& sink);

 private:
  bool Ready();

  int fd_ = -1;
  int owner_ = 0;  // the process that made fd_
  bool failed_ = false;
};

}  // namespace vnp
