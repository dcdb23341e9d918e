// A queued upload for tests that need items in the process's queue: a new server item of the
// simulated client (its classes registered on first use), never uploaded unless the test
// starts the queue and pumps it. The calling thread joins COM once.
#pragma once

#include <memory>

#include "platform/ole.h"
#include "upload/messages_in_queue.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace vntest {

inline std::unique_ptr<MessageInActiveQueue> NewQueuedUpload(int operation, const MAPICacheStore* store = nullptr) {
  thread_local const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, 0));
  static const bool registered = vnclient::RegisterClientClasses() == S_OK;
  (void)apartment;
  (void)registered;
  IItemObj* item = nullptr;
  CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj, reinterpret_cast<void**>(&item));
  auto queued = std::make_unique<MessageInActiveQueue>(operation, item, store, kQueuedItemDefaultSize, u"", u"");
  if (item) item->Release();
  return queued;
}

}  // namespace vntest
