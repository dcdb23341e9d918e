// The simulated Outlook's user interface without a screen: one state that tests and
// vnshell read of what Outlook shows now.
#pragma once

#include <string>
#include <vector>

#include "vnoutlook/host.h"

namespace vnoutlook {

struct UiCustomIcon {
  std::u16string folderHex;      // the folder's entry identifier
  const void* picture = nullptr;  // the IPictureDisp set (identity only)
};

struct UiMenuButton {
  std::u16string caption;
  bool enabled = true;
  bool beginGroup = false;
};

struct UiState {
  bool running = false;
  bool explorer = false;                      // the main window is shown
  std::u16string currentFolderHex;            // the explorer's folder, empty for none
  std::vector<std::u16string> selectionHexes; // the explorer's selected items, in order
  bool readingPane = false;
  std::vector<std::u16string> inspectorSubjects;  // the open item windows' subjects, in order
  std::vector<UiCustomIcon> customIcons;          // Folder.SetCustomIcon's, by folder
  bool contextMenu = false;                       // a folder's context menu is open
  std::vector<UiMenuButton> contextMenuButtons;   // the buttons added to it, in order
};

// Read on the user-interface thread.
UiState ReadUiState(Host& host);

}  // namespace vnoutlook
