// A folder as Outlook's views read it: the navigation pane's folder tree (the hierarchy
// table) or the message list (the contents table), opened on the host's user-interface
// thread with Outlook's columns and sort order, advised there for table notifications, and
// read from the top in pages as the views scroll. Notifications and the providers' idle
// routines arrive on that thread when the host runs a pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi.h"
#include "vnoutlook/host.h"

namespace vnoutlook {

enum class FolderViewKind {
  kTree,      // child folders by display name
  kMessages,  // messages, the newest first
};

// One row as a view shows it.
struct ViewRow {
  std::vector<BYTE> entryId;
  std::vector<BYTE> instanceKey;
  std::u16string text;  // the folder's display name or the message's subject
  LONG count = -1;      // a folder's PR_CONTENT_COUNT; a message's PR_MESSAGE_FLAGS
};

class FolderView {
 public:
  explicit FolderView(Host& host);
  ~FolderView();  // closes the view
  FolderView(const FolderView&) = delete;
  FolderView& operator=(const FolderView&) = delete;

  // The folder's table of the kind, its columns set, sorted and advised, on the
  // user-interface thread. The first failure is returned with nothing kept.
  HRESULT Open(IMAPIFolder* folder, FolderViewKind kind);
  // Every row from the top, read in pages on the user-interface thread.
  HRESULT Read(std::vector<ViewRow>* rows);
  // The TABLE_* events delivered so far, and whether every one came on the host's thread.
  std::vector<ULONG> Events() const;
  bool EventsOnUiThread() const;
  // Unadvises and releases the table on the user-interface thread.
  void Close();

 private:
  struct State;
  Host& host_;
  std::unique_ptr<State> state_;
};

}  // namespace vnoutlook
