// The folders the navigation pane shows expanded. Outlook keeps an expanded folder's
// hierarchy table open and advised, so that its sub-folders follow changes, until the window
// closes; each one is a tree view here. On the user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vnoutlook/folder_view.h"

namespace vnoutlook {

class ExpandedFolders {
 public:
  ExpandedFolders() = default;
  ~ExpandedFolders() { CloseAll(); }
  ExpandedFolders(const ExpandedFolders&) = delete;
  ExpandedFolders& operator=(const ExpandedFolders&) = delete;

  bool Contains(const std::u16string& folderHex, const std::u16string& storeHex) const;
  // Keeps the folder's open view.
  void Add(const std::u16string& folderHex, const std::u16string& storeHex, std::unique_ptr<FolderView> view);
  // The expanded folders' hexadecimal entry identifiers, in the order they were expanded.
  std::vector<std::u16string> Folders() const;
  // Every view unadvised and released, the newest first.
  void CloseAll();

 private:
  struct Entry {
    std::u16string folderHex;
    std::u16string storeHex;
    std::unique_ptr<FolderView> view;
  };
  std::vector<Entry> entries_;
};

}  // namespace vnoutlook
