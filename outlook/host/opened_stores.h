// The stores Outlook keeps open while it runs: at start every store of the session's
// message-store table is opened, a few of its properties read and its IPM subtree advised;
// at quit each is unadvised, logged off and released, before the session's Logoff.
#pragma once

#include <mutex>
#include <vector>

#include "platform/mapi.h"
#include "vnoutlook/host.h"

namespace vnoutlook {

class OpenedStores {
 public:
  OpenedStores() = default;
  ~OpenedStores() { CloseAll(); }
  OpenedStores(const OpenedStores&) = delete;
  OpenedStores& operator=(const OpenedStores&) = delete;

  // Opens the session's stores in table order. The default store is opened as Outlook's
  // mailbox (it may send and receive) and gets the standard folders it lacks; the others
  // are opened without mail. Only the default store's failure fails the start: Outlook
  // shows the others it cannot open as unavailable and runs on.
  HRESULT OpenAll(IMAPISession* session);
  // Unadvise, StoreLogoff and Release of each store, in reverse order of opening; their
  // views stay readable until the next OpenAll.
  void CloseAll();

  // The stores open, in order of opening, or those last closed.
  std::vector<StoreView> Views() const;

 private:
  class Sink;
  struct Entry {
    LPMDB store = nullptr;
    Sink* sink = nullptr;
    ULONG connection = 0;
    StoreView view;
  };
  HRESULT Open(IMAPISession* session, const SBinary& entryId, bool isDefault);

  mutable std::mutex lock_;  // guards the views, which other threads read
  std::vector<Entry> entries_;
  std::vector<StoreView> closed_;  // the views of the stores last closed
};

}  // namespace vnoutlook
