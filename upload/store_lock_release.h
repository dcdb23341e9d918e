// The store's lock let go while a modal question or dialog of a save waits for the user: the
// save holds it, and other threads of the store (search, the upload worker's notices) would
// otherwise wait for as long as the user does. Taken back as often as it was held.
#pragma once

#include "messages/message_object.h"
#include "storekit/cache/cache_store.h"

class StoreLockReleased {
 public:
  explicit StoreLockReleased(VNMAPIMessage* message) : store_(message ? message->GetStore() : nullptr) {
    if (store_) depth_ = store_->SuspendStoreLock();
  }
  ~StoreLockReleased() {
    if (store_) store_->ResumeStoreLock(depth_);
  }
  StoreLockReleased(const StoreLockReleased&) = delete;
  StoreLockReleased& operator=(const StoreLockReleased&) = delete;

 private:
  MAPICacheStore* store_;
  ULONG depth_ = 0;
};
