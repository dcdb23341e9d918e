// Waiting in the whole-system tests for what another thread or process does: the condition
// polled until it holds or the limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace e2etest {

inline constexpr auto kDefaultWaitLimit = std::chrono::seconds(60);
inline constexpr auto kWaitPollStep = std::chrono::milliseconds(50);

// True once the condition holds; at the limit, the condition's last value.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = kDefaultWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(kWaitPollStep);
  }
  return true;
}

}  // namespace e2etest
