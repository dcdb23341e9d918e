// Explorer: Outlook's main window as the object model shows it. Members: CurrentFolder,
// Selection (Count, Item from 1), IsPaneVisible(pane), and the late-bound ClearSelection
// and AddToSelection(item). A source of ExplorerEvents; what the user does (switching
// folders, selecting) fires them in Outlook's order.
#pragma once

#include <vector>

#include "object_model/outlook_object.h"

namespace vnoutlook {

// OlPane: the reading pane.
inline constexpr LONG kReadingPane = 3;

class Explorer final : public SourceObject {
 public:
  explicit Explorer(HostCorePtr core);
  ~Explorer();

  // Not AddRef'd; valid while the explorer holds it.
  IDispatch* CurrentFolder() const { return currentFolder_; }
  const std::vector<IDispatch*>& Selection() const { return selection_; }
  bool PaneVisible(LONG pane) const;
  void SetReadingPane(bool visible) { readingPane_ = visible; }

  // The user switches to the folder: BeforeFolderSwitch(NewFolder, Cancel); unless
  // cancelled FolderSwitch, then the emptied selection's SelectionChange. False when a sink
  // cancelled.
  bool SwitchFolder(IDispatch* folder);
  // The user selects these items (each AddRef'd by the explorer): SelectionChange.
  void Select(const std::vector<IDispatch*>& items);
  // The window closes: Close; then its sinks, folder and selection go.
  void Close();

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override;
  void ReleaseSelection();
  void FireEvent(DISPID event);

  IDispatch* currentFolder_ = nullptr;
  std::vector<IDispatch*> selection_;
  bool readingPane_ = true;
  bool closed_ = false;
};

}  // namespace vnoutlook
