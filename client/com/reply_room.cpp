#include "com/reply_room.h"

#include <mutex>
#include <utility>

namespace vnclient::com {
namespace {

struct KeptRoom {
  std::mutex lock;
  std::string room;
};

// Never destroyed: a reply's last reader may let go while the process ends.
KeptRoom& Kept() {
  static KeptRoom* kept = new KeptRoom;
  return *kept;
}

void Keep(std::string* body) {
  std::unique_ptr<std::string> owned(body);
  const size_t capacity = owned->capacity();
  if (capacity < kKeptReplyRoomMin || capacity > kKeptReplyRoomMax) return;
  KeptRoom& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  if (kept.room.capacity() >= capacity) return;
  owned->clear();
  kept.room.swap(*owned);  // the smaller room goes with `owned`
}

}  // namespace

std::string TakeReplyRoom() {
  KeptRoom& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  std::string room = std::move(kept.room);
  kept.room = std::string();
  room.clear();
  return room;
}

std::shared_ptr<const std::string> ShareReplyBody(std::string body) {
  auto* owned = new std::string(std::move(body));
  return std::shared_ptr<const std::string>(owned, [](const std::string* shared) { Keep(const_cast<std::string*>(shared)); });
}

size_t KeptReplyRoom() {
  KeptRoom& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  return kept.room.capacity() >= kKeptReplyRoomMin ? kept.room.capacity() : 0;  // an empty string has room of its own
}

}  // namespace vnclient::com
