// Inspectors and Inspector: the item windows open. Inspectors: Count, Item(from 1), a
// source of InspectorsEvents (NewInspector when a window opens). Inspector: CurrentItem
// (the item shown, for a reply possibly a post) and Close.
#pragma once

#include <functional>
#include <vector>

#include "object_model/outlook_object.h"

namespace vnoutlook {

class Inspectors final : public SourceObject {
 public:
  explicit Inspectors(HostCorePtr core);
  ~Inspectors();

  // Opens a window on the item: the new inspector (AddRef'd into inspector when asked
  // for), then NewInspector(Inspector).
  HRESULT Open(IDispatch* item, IDispatch** inspector);
  // Not AddRef'd; valid while the inspectors hold them.
  const std::vector<IDispatch*>& Open() const { return open_; }
  // The window closes (from Inspector.Close or the user).
  void Closed(IDispatch* inspector);
  // Every window closes; the sinks go.
  void CloseAll();
  // Called with the item of each window opened, after NewInspector (the host asks the
  // add-ins for the window's ribbon); empty: none.
  void OnOpened(std::function<void(IDispatch* item)> opened) { opened_ = std::move(opened); }

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override;

  std::vector<IDispatch*> open_;
  std::function<void(IDispatch* item)> opened_;
};

// The item an inspector shows (not AddRef'd), or null for another object.
IDispatch* InspectorItem(IDispatch* inspector);

}  // namespace vnoutlook
