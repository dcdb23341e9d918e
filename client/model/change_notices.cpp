#include "model/change_notices.h"

#include <algorithm>

#include "vnclient/notifications.h"

namespace vnclient::model {

void NoticeQueues::Subscribe(uint32_t subscriber) {
  std::lock_guard lock(mutex_);
  queues_.try_emplace(subscriber);
}

void NoticeQueues::Unsubscribe(uint32_t subscriber) {
  std::lock_guard lock(mutex_);
  queues_.erase(subscriber);
}

bool NoticeQueues::IsSubscribed(uint32_t subscriber) const {
  std::lock_guard lock(mutex_);
  return queues_.count(subscriber) != 0;
}

void NoticeQueues::Post(const ChangeNotice& notice) {
  std::lock_guard lock(mutex_);
  for (auto& [subscriber, queue] : queues_) {
    if (queue.size() >= kMaxQueuedNotices) queue.pop_front();
    queue.push_back(notice);
  }
}

std::vector<ChangeNotice> NoticeQueues::Pending(uint32_t subscriber, uint32_t mask) const {
  std::lock_guard lock(mutex_);
  std::vector<ChangeNotice> out;
  auto it = queues_.find(subscriber);
  if (it == queues_.end()) return out;
  for (const auto& notice : it->second)
    if (static_cast<uint32_t>(notice.kind) & mask) out.push_back(notice);
  return out;
}

std::optional<ChangeNotice> NoticeQueues::Find(uint32_t subscriber, int32_t value, const std::string& url) const {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(subscriber);
  if (it == queues_.end()) return std::nullopt;
  for (const auto& notice : it->second)
    if (notice.value == value && notice.url == url) return notice;
  return std::nullopt;
}

bool NoticeQueues::Acknowledge(uint32_t subscriber, int32_t value, const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(subscriber);
  if (it == queues_.end()) return false;
  auto& queue = it->second;
  auto found = std::find_if(queue.begin(), queue.end(),
                            [&](const ChangeNotice& n) { return n.value == value && n.url == url; });
  if (found == queue.end()) return false;
  queue.erase(found);
  return true;
}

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
  if (!change.containerHandle.empty())
    notices.push_back({kNoticeContainerChanged, flags, value,
                       serverUrl + change.containerHandle + "\\" + change.objectHandle});
  if (change.kind == ChangeKind::kRemoved && ClassTable::IsContainerCode(change.objectClass)) {
    notices.push_back({kNoticeObjectRemoved, 0, value, serverUrl});
    notices.push_back({kNoticeObjectRemovedByHandle, 0, value, serverUrl + change.objectHandle});
  }
  return notices;
}

}  // namespace vnclient::model
