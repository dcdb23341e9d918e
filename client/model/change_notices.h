// Change notices about server objects, queued per subscriber until acknowledged. Model
// changes become notices: a container whose contents changed (kind 16, with a flag byte
// telling what happened to the child and the URL "<server URL><container>\<child>"), and
// for a removed container also "object removed" (kind 4, named by its value) and "object
// removed by handle" (kind 64, URL "<server URL><handle>"). A notice's value is the
// object's class code << 24 | its 24-bit id.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/server_model.h"

namespace vnclient::model {

struct ChangeNotice {
  int32_t kind = 0;
  int32_t flags = 0;
  int32_t value = 0;
  std::string url;
  bool operator==(const ChangeNotice&) const = default;
};

// A subscriber that never acknowledges loses its oldest notices beyond this many.
constexpr size_t kMaxQueuedNotices = 10000;

// The queues live in this process, or in a file that the processes sharing the client's
// state (and its server) use together: a change made in one process then reaches the
// subscribers of every other. A subscriber whose process has ended is dropped.
class NoticeQueues {
 public:
  NoticeQueues() = default;
  // Shares the queues through `path` from now on ("" keeps them in this process).
  void SetSharedFile(const std::string& path);

  // false when the subscriber was subscribed already, or not subscribed because the most
  // subscribers a shared file holds are there.
  bool Subscribe(uint32_t subscriber);
  void Unsubscribe(uint32_t subscriber);
  bool IsSubscribed(uint32_t subscriber) const;
  // Queues the notice for every subscriber; a notice whose URL is longer than a shared file
  // holds is dropped.
  void Post(const ChangeNotice& notice);
  // The subscriber's unacknowledged notices whose kind has a bit in mask, oldest first.
  std::vector<ChangeNotice> Pending(uint32_t subscriber, uint32_t mask) const;
  // The same choosing by state (vnclient::kPending*), and marking them handed out; false for a
  // value that names no state.
  bool Fetch(uint32_t subscriber, uint32_t mask, uint32_t value, std::vector<ChangeNotice>& out);
  // The first pending notice with that value and URL.
  std::optional<ChangeNotice> Find(uint32_t subscriber, int32_t value, const std::string& url) const;
  // Removes it from the subscriber's queue; false when there is none.
  bool Acknowledge(uint32_t subscriber, int32_t value, const std::string& url);

  // The notices a model change produces.
  static std::vector<ChangeNotice> FromChange(const ChangeEvent& change, const std::string& serverUrl);

  struct Queued {
    ChangeNotice notice;
    bool delivered = false;
  };
  struct Queue {
    uint32_t process = 0;  // the subscriber's process
    std::deque<Queued> notices;
  };
  using Queues = std::map<uint32_t, Queue>;

 private:
  // Runs edit on the queues under the lock (and the file's lock); edit answers whether it
  // changed them.
  template <class Edit>
  void Access(Edit edit) const;

  mutable std::mutex mutex_;
  mutable Queues queues_;
  std::string sharedFile_;
};

}  // namespace vnclient::model
