// A recording launcher installed for one test (platform/testing/launcher.h); the default
// launcher is put back when the test ends.
#pragma once

#include <memory>

#include "platform/testing/launcher.h"

namespace vntest {

class ScopedLauncher {
 public:
  ScopedLauncher() : launcher_(std::make_shared<vnp::testing::RecordingLauncher>()) {
    vnp::testing::InstallLauncher(launcher_);
  }
  ~ScopedLauncher() { vnp::testing::InstallLauncher(nullptr); }
  vnp::testing::RecordingLauncher* operator->() { return launcher_.get(); }

 private:
  std::shared_ptr<vnp::testing::RecordingLauncher> launcher_;
};

}  // namespace vntest
