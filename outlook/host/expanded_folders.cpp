/*
 * Keeps a list of open folder views, each under its folder and store identifiers, and closes them
 * from the back.
 */
#include "host/expanded_folders.h"

#include <utility>

namespace vnoutlook {

bool ExpandedFolders::Contains(const std::u16string& folderHex, const std::u16string& storeHex) const {
  // Both identifiers must match exactly, letter case included.
  for (const Entry& entry : entries_)
    if (entry.folderHex == folderHex && entry.storeHex == storeHex) return true;
  return false;
}

void ExpandedFolders::Add(const std::u16string& folderHex, const std::u16string& storeHex,
                          std::unique_ptr<FolderView> view) {
  // No check for duplicates: a pair added twice is held, and listed, twice.
  entries_.push_back(Entry{folderHex, storeHex, std::move(view)});
}

std::vector<std::u16string> ExpandedFolders::Folders() const {
  std::vector<std::u16string> folders;
  folders.reserve(entries_.size());
  for (const Entry& entry : entries_) folders.push_back(entry.folderHex);
  return folders;
}

void ExpandedFolders::CloseAll() {
  while (!entries_.empty()) {
    // Closed while still in the list, then destroyed by the pop.
    entries_.back().view->Close();
    entries_.pop_back();
  }
}

}  // namespace vnoutlook
