// MAPIInitialize starts COM on the calling thread unless told not to (MAPI_NO_COINIT), and
// the matching MAPIUninitialize lets it go again: a client needs no CoInitializeEx of its own.
#include <gtest/gtest.h>

#include <thread>

#include "platform/mapi.h"
#include "platform/ole.h"

namespace {

TEST(InitializeComTest, MapiInitializeStartsComUnlessToldNotTo) {
  const struct {
    const char* what;
    bool withOptions;
    ULONG flags;
    HRESULT clientsOwnInit;  // the client's CoInitializeEx after MAPIInitialize
  } cases[] = {{"no options", false, 0, S_FALSE},
               {"options without MAPI_NO_COINIT", true, MAPI_MULTITHREAD_NOTIFICATIONS, S_FALSE},
               {"MAPI_NO_COINIT", true, MAPI_NO_COINIT, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT initialized = E_FAIL, own = E_FAIL, afterUninitialize = E_FAIL;
    // A thread of its own: COM's state is the thread's.
    std::thread client([&] {
      MAPIINIT init{MAPI_INIT_VERSION, c.flags};
      initialized = MAPIInitialize(c.withOptions ? &init : nullptr);
      if (FAILED(initialized)) return;
      own = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      if (SUCCEEDED(own)) CoUninitialize();
      MAPIUninitialize();
      afterUninitialize = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      if (SUCCEEDED(afterUninitialize)) CoUninitialize();
    });
    client.join();
    ASSERT_EQ(initialized, S_OK);
    EXPECT_EQ(own, c.clientsOwnInit);
    EXPECT_EQ(afterUninitialize, S_OK) << "MAPIUninitialize leaves COM as it found it";
  }
}

}  // namespace
