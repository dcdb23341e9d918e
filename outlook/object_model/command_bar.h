// Office's command bars as a context menu hands them to the add-in: CommandBar.Controls
// (Count, Item from 1, Add(Type) where only 1, a button, is made), and CommandBarButton with
// Caption, Enabled and BeginGroup, a source of _CommandBarButtonEvents (Click(Ctrl,
// CancelDefault)).
#pragma once

#include <string>
#include <vector>

#include "object_model/outlook_object.h"

namespace vnoutlook {

class CommandBarButton final : public SourceObject {
 public:
  explicit CommandBarButton(HostCorePtr core);

  const std::u16string& Caption() const { return caption_; }
  bool Enabled() const { return enabled_; }
  bool BeginGroup() const { return beginGroup_; }
  // The user clicks it: Click(Ctrl, CancelDefault); true when a sink set CancelDefault.
  bool Click();

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override;

  std::u16string caption_;
  bool enabled_ = true;
  bool beginGroup_ = false;
};

class CommandBar final : public OutlookObject {
 public:
  explicit CommandBar(HostCorePtr core);
  ~CommandBar();

  // Not AddRef'd; valid while the bar lives.
  const std::vector<CommandBarButton*>& Buttons() const { return buttons_; }
  // Controls.Add(1): a new button at the end.
  HRESULT AddButton(CommandBarButton** button);
  // The menu closes: its buttons' sinks go.
  void Close();

 private:
  HRESULT Member(DISPID member, vnp::DispatchCall& call) override;

  std::vector<CommandBarButton*> buttons_;
};

}  // namespace vnoutlook
