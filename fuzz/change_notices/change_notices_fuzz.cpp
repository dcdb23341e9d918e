// Outside bytes as the client's shared change-notice file (the queues of every subscriber
// of the processes sharing the client's state): read for a subscriber's notices, then a
// subscription and a notice posted through it. Whatever the file held, the subscription is
// made unless the file is full, and then the notice posted is the last one pending for it:
// what the queues write, they read back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model/change_notices.h"

namespace {

constexpr uint32_t kSubscriber = 0x7A11;
constexpr uint32_t kEveryKind = 0xFFFFFFFF;

std::string FilePath() {
  static const std::string path = "/tmp/vn-fuzz-notices-" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FilePath();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  vnclient::model::NoticeQueues queues;
  queues.SetSharedFile(path);
  for (uint32_t subscriber : {0u, 1u, kSubscriber}) queues.Pending(subscriber, kEveryKind);
  queues.Unsubscribe(kSubscriber);
  // Only a file already holding the most subscribers it may refuses the new one.
  if (!queues.Subscribe(kSubscriber)) {
    if (queues.IsSubscribed(kSubscriber)) abort();
    return 0;
  }
  const vnclient::model::ChangeNotice notice{16, 1, 0x03000005, "http://server/a\\b"};
  queues.Post(notice);
  const std::vector<vnclient::model::ChangeNotice> pending = queues.Pending(kSubscriber, kEveryKind);
  if (pending.empty() || pending.back() != notice) abort();
  if (!queues.Acknowledge(kSubscriber, notice.value, notice.url)) abort();
  std::remove(path.c_str());
  return 0;
}
