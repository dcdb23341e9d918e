/*
 * Wraps one non-blocking inotify instance, made on the first Add and shared by the watches added
 * after it. Add screens the folder's filesystem before asking for a watch; Drain empties the queue
 * and turns events into sink calls on the calling thread. The process id kept beside the
 * descriptor stops a forked child from using its parent's queue. Nothing here locks, so callers
 * must serialise their calls.
 */
#include "win32/kernel/folder_change_watch.h"

#include <errno.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

namespace vnp {
namespace {

constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The kernel sends IN_UNMOUNT and IN_IGNORED unasked, so kWatchMask leaves them out.
constexpr uint32_t kFolderEnds = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr uint32_t kWatchMask = kEntryChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr size_t kReadBuffer = 64 * 1024;
// Filesystems whose every change is made through this kernel.
constexpr long kLocalFilesystems[] = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
                                      F2FS_SUPER_MAGIC};

bool IsLocalFilesystem(const std::string& folder) {
  struct statfs info;
  if (statfs(folder.c_str(), &info) != 0) return false;
  for (long magic : kLocalFilesystems)
    if (static_cast<long>(info.f_type) == magic) return true;
  return false;
}

}  // namespace

FolderChangeWatch::~FolderChangeWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FolderChangeWatch::Ready() {
  if (fd_ >= 0) return owner_ == getpid();
  if (failed_) return false;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  failed_ = fd_ < 0;  // no instance left for this user: the callers fall back for good
  owner_ = getpid();
  return !failed_;
}

int FolderChangeWatch::Add(const std::string& folder) {
  if (!Ready() || !IsLocalFilesystem(folder)) return -1;
  return inotify_add_watch(fd_, folder.c_str(), kWatchMask);
}

// Removal queues IN_IGNORED, so a later Drain still reports kFolderGone for this wd; the sink must
// accept a wd it has already dropped.
void FolderChangeWatch::Remove(int wd) {
  if (fd_ >= 0 && owner_ == getpid()) inotify_rm_watch(fd_, wd);
}

bool FolderChangeWatch::Drain(const Sink& sink) {
  if (fd_ < 0) return true;
  if (owner_ != getpid()) return false;  // the parent's queue: its notices are not ours
  alignas(inotify_event) char buffer[kReadBuffer];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN;  // all delivered
    if (got == 0) return false;
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_Q_OVERFLOW) return false;
      // event.len counts the null padding after the name, so the real length is measured: "a.txt"
      // padded to 16 bytes gives 5.
      const std::string_view entry(name, event.len ? strnlen(name, event.len) : 0);
      if (event.mask & kFolderEnds) {
        sink(event.wd, Change::kFolderGone, {});
      } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        sink(event.wd, Change::kAdded, entry);
      } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        sink(event.wd, Change::kRemoved, entry);
      }
    }
  }
}

}  // namespace vnp
