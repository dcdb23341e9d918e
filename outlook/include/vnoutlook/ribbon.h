// The ribbon host: one add-in's ribbon XML for one ribbon id, its callbacks found by name
// through the add-in's IDispatch (GetIDsOfNames, then Invoke(DISPATCH_METHOD) with Office's
// argument shapes, checked against the add-in's type information when it has some), the
// pictures of loadImage, the IRibbonUI handed to onLoad, whose Invalidate and
// InvalidateControl make the next Redraw ask the get* callbacks again, and the user's
// actions. What it shows is text: labels and tips are never read as markup.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ole.h"

namespace vnoutlook {

struct RibbonControlView {
  std::u16string kind;  // "button", "checkBox", "editBox"
  std::u16string id;
  std::u16string label;
  std::u16string screentip;
  std::u16string size;
  std::u16string image;  // the image's name, "mso:<name>" for a built-in one, empty for none
  bool hasPicture = false;  // loadImage answered a picture for it
  bool enabled = true;
  bool visible = true;
  bool pressed = false;
  std::u16string text;
};

struct RibbonGroupView {
  std::u16string id;
  std::u16string label;
  bool visible = true;
  std::vector<RibbonControlView> controls;
};

struct RibbonTabView {
  std::u16string id;
  std::u16string label;
  bool visible = true;
  std::vector<RibbonGroupView> groups;
};

class Ribbon {
 public:
  ~Ribbon();
  Ribbon(const Ribbon&) = delete;
  Ribbon& operator=(const Ribbon&) = delete;

  // Parses xml and resolves its callbacks on callbacks (the add-in's IDispatch), then calls
  // loadImage for each image, onLoad with the IRibbonUI and the get* callbacks. A refused
  // ribbon shows no tab: E_INVALIDARG with the reason in error.
  static HRESULT Load(IDispatch* callbacks, const std::u16string& xml, std::unique_ptr<Ribbon>* ribbon,
                      std::u16string* error);

  // Asks the get* callbacks of what was invalidated since the last draw.
  void Redraw();
  std::vector<RibbonTabView> Tabs() const;
  // The user's actions: a button pressed, a check box ticked or cleared, an edit box read.
  // E_INVALIDARG for no such control, E_ACCESSDENIED for one hidden or disabled.
  HRESULT Press(const std::u16string& id);
  HRESULT Check(const std::u16string& id, bool on);
  HRESULT EditBoxText(const std::u16string& id, std::u16string* text) const;
  // "Invalidate" and "InvalidateControl(<id>)", in the order the add-in called them.
  std::vector<std::u16string> Invalidations() const;
  // The headless UI's lines: tabs, groups and controls with their state.
  std::vector<std::u16string> Describe() const;

 private:
  struct State;
  explicit Ribbon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vnoutlook
