/*
 * Keeps a queue of change notices for each subscriber until they are acknowledged, in memory or in
 * a shared file that is read and rewritten whole. Every queue operation hands a lambda to Access,
 * which takes the locks, loads the queues, drops those of ended processes, runs the lambda and
 * writes back when it reports a change. Serialise and Parse define the file's layout and must
 * change together. FromChange touches no queue: it turns a model change into notices that a caller
 * can then Post.
 */
#include "model/change_notices.h"

// Before the POSIX headers, whose macros would rename names of the platform's headers.
#include "vnclient/notifications.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vnclient::model {
namespace {

constexpr uint32_t kFileMagic = 0x314E4E56;  // "VNN1"
// Limits that a file written by another program must keep to before it is believed.
constexpr uint32_t kMaxSubscribers = 4096;
// Reader refuses longer URLs and Post drops them, so one oversized notice cannot make the whole
// file unreadable.
constexpr uint32_t kMaxUrlBytes = 64 * 1024;

// Signal 0 delivers nothing and only checks that the process exists. ESRCH alone counts as ended,
// because EPERM means a live process of another user. Process 0 means none was recorded; kill
// would take it as the caller's process group.
bool ProcessEnded(uint32_t process) {
  return process != 0 && kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

// Written in the machine's own byte order, which Reader::U32 copies back the same way.
void PutU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// Steps through the bytes of a file without copying them, so the string must outlive the reader.
// at_ never passes the end, which keeps the subtractions in the bounds checks from wrapping.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool U32(uint32_t& value) {
    if (bytes_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool Text(uint32_t length, std::string& text) {
    if (length > kMaxUrlBytes || bytes_.size() - at_ < length) return false;
    text.assign(bytes_, at_, length);
    at_ += length;
    return true;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// Layout: magic and subscriber count, then per subscriber its id, process and notice count, then
// per notice five numbers, the last being the URL's length, and the URL's bytes. One subscriber
// with one notice and a 10-byte URL takes 8 + 12 + 20 + 10 = 50 bytes.
std::string Serialise(const NoticeQueues::Queues& queues) {
  std::string out;
  PutU32(out, kFileMagic);
  PutU32(out, static_cast<uint32_t>(queues.size()));
  for (const auto& [subscriber, queue] : queues) {
    PutU32(out, subscriber);
    PutU32(out, queue.process);
    PutU32(out, static_cast<uint32_t>(queue.notices.size()));
    for (const auto& queued : queue.notices) {
      PutU32(out, static_cast<uint32_t>(queued.notice.kind));
      PutU32(out, static_cast<uint32_t>(queued.notice.flags));
      PutU32(out, static_cast<uint32_t>(queued.notice.value));
      PutU32(out, queued.delivered ? 1 : 0);
      PutU32(out, static_cast<uint32_t>(queued.notice.url.size()));
      out += queued.notice.url;
    }
  }
  return out;
}

// A file that is short, not ours or inconsistent reads as no queues.
NoticeQueues::Queues Parse(const std::string& bytes) {
  NoticeQueues::Queues queues;
  Reader in(bytes);
  uint32_t magic = 0, count = 0;
  // The counts are checked before any loop runs on them, so a damaged number cannot cause a huge
  // read.
  if (!in.U32(magic) || magic != kFileMagic || !in.U32(count) || count > kMaxSubscribers) return {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t subscriber = 0, process = 0, notices = 0;
    if (!in.U32(subscriber) || !in.U32(process) || !in.U32(notices) || notices > kMaxQueuedNotices) return {};
    // A subscriber listed twice would merge into a queue longer than a file may hold.
    auto [entry, added] = queues.try_emplace(subscriber);
    if (!added) return {};
    auto& queue = entry->second;
    queue.process = process;
    for (uint32_t n = 0; n < notices; ++n) {
      uint32_t kind = 0, flags = 0, value = 0, delivered = 0, length = 0;
      NoticeQueues::Queued queued;
      if (!in.U32(kind) || !in.U32(flags) || !in.U32(value) || !in.U32(delivered) || !in.U32(length) ||
          !in.Text(length, queued.notice.url))
        return {};
      queued.notice.kind = static_cast<int32_t>(kind);
      queued.notice.flags = static_cast<int32_t>(flags);
      queued.notice.value = static_cast<int32_t>(value);
      queued.delivered = delivered != 0;
      queue.notices.push_back(std::move(queued));
    }
  }
  return queues;
}

// A file just created has size 0 and reads as success with no bytes, which Parse turns into no
// queues. A read that ends before the size fstat gave is a failure.
bool ReadAll(int fd, std::string& bytes) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Overwrites the locked file in place, since a replacement file would not carry the lock.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  // Cuts off what a longer earlier version left behind: 50 bytes written over 80 would otherwise
  // keep 30 old ones at the end.
  return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// Kind and flags are not compared, so notices that differ only in these count as the same one and
// the oldest is met first.
bool Matches(const ChangeNotice& notice, int32_t value, const std::string& url) {
  return notice.value == value && notice.url == url;
}

}  // namespace

void NoticeQueues::SetSharedFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  sharedFile_ = path;
}

// Edit takes the queues by reference and returns whether they need writing back. When the file's
// lock cannot be had, edit does not run at all, so callers set their result to "nothing found"
// beforehand.
template <class Edit>
void NoticeQueues::Access(Edit edit) const {
  std::lock_guard lock(mutex_);
  if (sharedFile_.empty()) {
    // The answer is not needed here, as edits act directly on the stored queues.
    edit(queues_);
    return;
  }
  // Created for the owner only, not inherited by programs this process starts, and refused when
  // the path's last part is a symbolic link.
  const int fd = open(sharedFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Queues none;
    // Without the file, edit still runs on an empty set, so lookups answer that nothing is there.
    edit(none);
    return;
  }
  // Exclusive even for lookups, since dropping ended processes may rewrite the file.
  if (flock(fd, LOCK_EX) == 0) {
    std::string bytes;
    Queues queues = ReadAll(fd, bytes) ? Parse(bytes) : Queues{};
    bool changed = false;
    for (auto it = queues.begin(); it != queues.end();) {
      if (ProcessEnded(it->second.process)) {
        it = queues.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    // edit must stand first: with changed on the left, a dropped subscriber would short-circuit
    // the expression and edit would be skipped. The write comes before the unlock, so other
    // processes never read a half-written file.
    if (edit(queues) || changed) WriteAll(fd, Serialise(queues));
    flock(fd, LOCK_UN);
  }
  close(fd);
}

bool NoticeQueues::Subscribe(uint32_t subscriber) {
  bool added = false;
  Access([&](Queues& queues) {
    // The file never holds more than its readers believe, or every queue would be lost.
    if (!queues.count(subscriber) && queues.size() >= kMaxSubscribers) return false;
    // An existing subscriber keeps its queue and notices; only its process is updated, which ties
    // the queue's life to the latest process to subscribe.
    auto [it, inserted] = queues.try_emplace(subscriber);
    it->second.process = static_cast<uint32_t>(getpid());
    added = inserted;
    return true;
  });
  return added;
}

void NoticeQueues::Unsubscribe(uint32_t subscriber) {
  Access([&](Queues& queues) { return queues.erase(subscriber) != 0; });
}

bool NoticeQueues::IsSubscribed(uint32_t subscriber) const {
  bool found = false;
  // The comma expression stores the answer and then returns false, so a lookup causes no write.
  Access([&](Queues& queues) { return found = queues.count(subscriber) != 0, false; });
  return found;
}

void NoticeQueues::Post(const ChangeNotice& notice) {
  if (notice.url.size() > kMaxUrlBytes) return;  // it could not be read back from the file
  Access([&](Queues& queues) {
    for (auto& [subscriber, queue] : queues) {
      // Makes room by dropping the oldest notice, delivered or not. A queue above the limit would
      // make Parse reject the whole file.
      if (queue.notices.size() >= kMaxQueuedNotices) queue.notices.pop_front();
      queue.notices.push_back({notice, false});
    }
    return !queues.empty();
  });
}

// Leaves the delivered marks alone, unlike Fetch. A mask of 80 (16 | 64) picks container changes
// and removals by handle but not kind 4.
std::vector<ChangeNotice> NoticeQueues::Pending(uint32_t subscriber, uint32_t mask) const {
  std::vector<ChangeNotice> out;
  Access([&](Queues& queues) {
    auto it = queues.find(subscriber);
    if (it != queues.end())
      for (const auto& queued : it->second.notices)
        if (static_cast<uint32_t>(queued.notice.kind) & mask) out.push_back(queued.notice);
    return false;
  });
  return out;
}

// Delivered notices stay queued until Acknowledge removes them or newer ones push them out. With a
// value that names no state, out keeps its old contents; an unknown subscriber gives true and an
// empty out.
bool NoticeQueues::Fetch(uint32_t subscriber, uint32_t mask, uint32_t value, std::vector<ChangeNotice>& out) {
  const bool wantNew = (value & (kPendingNew | kPendingUnacknowledged)) != 0;
  const bool wantDelivered = (value & (kPendingDelivered | kPendingUnacknowledged)) != 0;
  if (!wantNew && !wantDelivered) return false;
  out.clear();
  Access([&](Queues& queues) {
    auto it = queues.find(subscriber);
    if (it == queues.end()) return false;
    bool changed = false;
    for (auto& queued : it->second.notices) {
      if (!(static_cast<uint32_t>(queued.notice.kind) & mask)) continue;
      if (queued.delivered ? !wantDelivered : !wantNew) continue;
      out.push_back(queued.notice);
      // Only a notice handed out for the first time counts as a change, so fetching delivered ones
      // again does not rewrite the file.
      changed = changed || !queued.delivered;
      queued.delivered = true;
    }
    return changed;
  });
  return true;
}

// Returns a copy, because queues loaded from the file exist only while Access runs.
std::optional<ChangeNotice> NoticeQueues::Find(uint32_t subscriber, int32_t value, const std::string& url) const {
  std::optional<ChangeNotice> found;
  Access([&](Queues& queues) {
    auto it = queues.find(subscriber);
    if (it != queues.end())
      for (const auto& queued : it->second.notices)
        if (Matches(queued.notice, value, url)) {
          found = queued.notice;
          break;
        }
    return false;
  });
  return found;
}

// Removes one notice per call, the oldest match; an equal one queued later needs its own
// acknowledgement.
bool NoticeQueues::Acknowledge(uint32_t subscriber, int32_t value, const std::string& url) {
  bool removed = false;
  Access([&](Queues& queues) {
    auto it = queues.find(subscriber);
    if (it == queues.end()) return false;
    auto& queue = it->second.notices;
    auto found = std::find_if(queue.begin(), queue.end(), [&](const Queued& q) { return Matches(q.notice, value, url); });
    if (found == queue.end()) return false;
    queue.erase(found);
    return removed = true;
  });
  return removed;
}

// The class code goes above the 24-bit id: a collection (code 2) with id 5 gives 0x02000005.
// Handles are appended directly to serverUrl, so it has to bring its own trailing separator.
std::vector<ChangeNotice> NoticeQueues::FromChange(const ChangeEvent& change, const std::string& serverUrl) {
  const int32_t value = static_cast<int32_t>((static_cast<uint32_t>(change.objectClass) << kNoticeValueClassShift) |
                                             (change.object & kNoticeValueIdMask));
  int32_t flags = kChangeModified;
  switch (change.kind) {
    case ChangeKind::kAdded: flags = kChangeAdded; break;
    case ChangeKind::kRemoved: flags = kChangeRemoved; break;
    case ChangeKind::kMoved: flags = kChangeMoved; break;
    case ChangeKind::kRenamed: flags = kChangeRenamed; break;
    case ChangeKind::kContent: flags = kChangeContent; break;
    case ChangeKind::kModified: flags = kChangeModified; break;
  }
  std::vector<ChangeNotice> notices;
  // An object without a container, whose handle is empty, produces no container notice.
  if (!change.containerHandle.empty())
    notices.push_back({kNoticeContainerChanged, flags, value,
                       serverUrl + change.containerHandle + "\\" + change.objectHandle});
  // A removed container can thus produce three notices: one about its parent and two about itself,
  // both with flags 0.
  if (change.kind == ChangeKind::kRemoved && ClassTable::IsContainerCode(change.objectClass)) {
    notices.push_back({kNoticeObjectRemoved, 0, value, serverUrl});
    notices.push_back({kNoticeObjectRemovedByHandle, 0, value, serverUrl + change.objectHandle});
  }
  return notices;
}

}  // namespace vnclient::model
