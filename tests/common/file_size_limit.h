// A nearly full disk for one stretch of a test: while a FileSizeLimit lives, no file of the
// process grows past the limit (the write fails with EFBIG as it would with ENOSPC, and the
// signal the kernel sends for it is ignored). The old limit comes back when it ends.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace vntest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // False when the limit could not be set (the test then shows nothing).
  bool set() const { return set_; }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
  bool set_ = false;
};

}  // namespace vntest
