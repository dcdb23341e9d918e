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

class NoticeQueues {
 public:
  void Subscribe(uint32_t subscriber);
  void Unsubscribe(uint32_t subscriber);
  bool IsSubscribed(uint32_t subscriber) const;
  // Queues the notice for every subscriber.
  void Post(const ChangeNotice& notice);
  // The subscriber's notices whose kind has a bit in mask, oldest first.
  std::vector<ChangeNotice> Pending(uint32_t subscriber, uint32_t mask) const;
  // The first pending notice with that value and URL.
  std::optional<ChangeNotice> Find(uint32_t subscriber, int32_t value, const std::string& url) const;
  // Removes it from the subscriber's queue; false when there is none.
  bool Acknowledge(uint32_t subscriber, int32_t value, const std::string& url);

  // The notices a model change produces.
  static std::vector<ChangeNotice> FromChange(const ChangeEvent& change, const std::string& serverUrl);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::deque<ChangeNotice>> queues_;
};

}  // namespace vnclient::model
