// The simulated Outlook's user interface without a screen: one state that tests and
// vnshell read of what Outlook shows now.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/ui_responder.h"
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

struct UiBox {
  std::u16string caption;
  std::u16string text;
  UINT style = 0;  // MB_ flags
  int answer = 0;  // the button pressed
};

struct UiDialog {
  std::u16string templateName;  // empty: named by its number
  ULONG_PTR templateId = 0;
  std::u16string caption;
  // What it showed when it came up: its controls' texts in creation order, a text of several
  // lines as one entry per line.
  std::vector<std::u16string> lines;
};

struct UiState {
  bool running = false;
  bool explorer = false;                      // the main window is shown
  std::u16string currentFolderHex;            // the explorer's folder, empty for none
  std::vector<std::u16string> selectionHexes; // the explorer's selected items, in order
  bool readingPane = false;
  std::vector<std::u16string> inspectorSubjects;  // the open item windows' subjects, in order
  std::vector<UiCustomIcon> customIcons;          // Folder.SetCustomIcon's, by folder
  std::vector<std::u16string> expandedFolderHexes;  // the folder list's, in the order expanded
  bool contextMenu = false;                       // a folder's context menu is open
  std::vector<UiMenuButton> contextMenuButtons;   // the buttons added to it, in order
  bool waitCursor = false;                        // the cursor is the hourglass
  std::vector<UiBox> boxes;       // shown since the recording responder was made, in order
  std::vector<UiDialog> dialogs;  // the same for dialogs
  std::vector<std::u16string> addins;  // one line per add-in: how it loaded, or why not
  std::vector<std::u16string> ribbon;  // the explorer's add-in tabs, groups and controls
};

// Read on the user-interface thread.
UiState ReadUiState(Host& host);

// A responder that keeps every box (with its answer) and dialog for the UI state and lets
// inner answer them; install it in front of the process's responder. A new one starts an
// empty record.
std::shared_ptr<vnp::testing::UiResponder> RecordingUiResponder(std::shared_ptr<vnp::testing::UiResponder> inner);

// A folder of Outlook's folder tree, in tree order (each store's top folder, named by its
// store, then its folders depth first in hierarchy-table order).
struct UiFolder {
  int depth = 0;  // 0: a store's top folder
  std::u16string name;
  std::u16string folderHex;
  std::u16string storeHex;
  LONG count = -1;  // PR_CONTENT_COUNT, else its contents table's rows; -1 when neither tells
  bool customIcon = false;
};
// At most kUiTreeDepth levels below each top folder are read.
inline constexpr int kUiTreeDepth = 16;
std::vector<UiFolder> ReadFolderTree(Host& host);

}  // namespace vnoutlook
