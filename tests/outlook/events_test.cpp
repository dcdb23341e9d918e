// Outlook's events as the add-in's sinks see them: which source fires what, in which order,
// with the arguments last first, and a by-reference Cancel that stops what follows.
#include <functional>

#include "events_fixture.h"
#include "vnoutlook/ui_state.h"

namespace outlooktest {
namespace {

namespace actions = vnoutlook::actions;

TEST_F(EventsTest, EachUserActionFiresItsEventsInOutlooksOrderAndCancelStopsIt) {
  const std::u16string saved = scratch_(u"saved.txt");
  const auto explorer = [this] { return explorerSink_; };
  const auto item = [this] { return itemSink_; };
  const struct {
    const char* what;
    std::function<HRESULT()> act;
    std::function<RecordingSink*()> canceller;  // empty: nobody cancels
    DISPID cancelled;
    HRESULT answer;
    std::vector<std::string> log;
  } cases[] = {
      {"startup", [&] { return actions::Startup(host_); }, nullptr, 0, S_OK, {"Application F006"}},
      {"switch folder", [&] { return actions::SelectFolder(host_, documentsHex_, StoreHex()); }, nullptr, 0, S_OK,
       {"Explorer F003 BOOL&,DISPATCH", "Explorer F002", "Explorer F007"}},
      {"switch folder, cancelled", [&] { return actions::SelectFolder(host_, documentsHex_, StoreHex()); },
       explorer, vnoutlook::DISPID_ExplorerBeforeFolderSwitch, S_FALSE,
       {"Explorer F003 BOOL&,DISPATCH"}},
      {"select", [&] { return actions::SelectItems(host_, {postHex_}); }, nullptr, 0, S_OK, {"Explorer F007"}},
      {"open", [&] { return actions::OpenSelectedItem(host_); }, nullptr, 0, S_OK, {"Inspectors F001 DISPATCH"}},
      {"preview attachment", [&] { return actions::UseAttachment(host_, 0, actions::AttachmentUse::kPreview); },
       nullptr, 0, S_OK,
       {"Item FBAF BOOL&,DISPATCH", "Item FBAB BOOL&,DISPATCH", "Item FBB2 BOOL&,DISPATCH"}},
      {"open attachment, read cancelled",
       [&] { return actions::UseAttachment(host_, 0, actions::AttachmentUse::kOpen); }, item,
       vnoutlook::DISPID_ItemBeforeAttachmentRead, S_FALSE, {"Item FBAB BOOL&,DISPATCH"}},
      {"save attachment, cancelled",
       [&] { return actions::UseAttachment(host_, 0, actions::AttachmentUse::kSave, saved); }, item,
       vnoutlook::DISPID_ItemBeforeAttachmentSave, S_FALSE, {"Item F00D BOOL&,DISPATCH"}},
      {"reply", [&] { return actions::ReplyToSelectedItem(host_); }, nullptr, 0, S_OK,
       {"Item F46C BOOL&,DISPATCH", "Inspectors F001 DISPATCH"}},
      {"reply, cancelled", [&] { return actions::ReplyToSelectedItem(host_); }, item,
       vnoutlook::DISPID_ItemReply, S_FALSE, {"Item F46C BOOL&,DISPATCH"}},
  };
  for (const auto& c : cases) {
    Prepare();
    if (c.canceller) c.canceller()->CancelOn(c.cancelled);
    const LONG inspectorsBefore = CountOf(inspectors_.p);
    EXPECT_EQ(c.act(), c.answer) << c.what;
    EXPECT_EQ(log_, c.log) << c.what;
    // Only an uncancelled open or reply opens a window.
    const bool opens = c.answer == S_OK && c.log.back() == "Inspectors F001 DISPATCH";
    EXPECT_EQ(CountOf(inspectors_.p), inspectorsBefore + (opens ? 1 : 0)) << c.what;
    TearDownSinks();
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_.hostPath("saved.txt"))) << "a cancelled save writes no file";
}

TEST_F(EventsTest, TheArgumentsAreTheObjectsTheEventIsAbout) {
  Prepare();
  ASSERT_EQ(actions::ReplyToSelectedItem(host_), S_OK);
  // Reply(Response, Cancel): the response, a reply not yet saved.
  const std::vector<IDispatch*> response = itemSink_->LastObjects();
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(TextOf(response[0], u"Subject"), u"RE: Plan");
  // NewInspector(Inspector): its CurrentItem is that response.
  const std::vector<IDispatch*> inspector = inspectorsSink_->LastObjects();
  ASSERT_EQ(inspector.size(), 1u);
  Ref<IDispatch> current;
  ASSERT_EQ(CallForObject(inspector[0], u"CurrentItem", DISPATCH_PROPERTYGET, {}, current), S_OK);
  EXPECT_EQ(current.p, response[0]);

  ASSERT_EQ(actions::UseAttachment(host_, 0, actions::AttachmentUse::kSave, scratch_(u"kept.txt")), S_OK);
  const std::vector<IDispatch*> attachment = itemSink_->LastObjects();
  ASSERT_EQ(attachment.size(), 1u);
  EXPECT_EQ(TextOf(attachment[0], u"FileName"), u"plan.txt");
  std::ifstream file(scratch_.hostPath("kept.txt"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, kAttachmentBytes);
}

TEST_F(EventsTest, ACancelledWriteSavesNothingAndAnUncancelledOneSavesThenReportsAfterWrite) {
  Prepare();
  ASSERT_EQ(actions::OpenSelectedItem(host_), S_OK);
  ASSERT_EQ(actions::EditInspectorItem(host_, 0, u"Changed"), S_OK);
  itemSink_->CancelOn(vnoutlook::DISPID_ItemWrite);
  log_.clear();
  EXPECT_EQ(actions::SaveInspectorItem(host_, 0), S_FALSE);
  EXPECT_EQ(log_, (std::vector<std::string>{"Item F002 BOOL&"}));
  EXPECT_EQ(StoredSubject(documentHex_), u"Plan") << "a cancelled Write saves nothing";

  // Item.Save called by the add-in behaves the same; uncancelled, it saves. (The first
  // inspector stays open: the item opened anew is the second's.)
  TearDownSinks();
  Prepare();
  ASSERT_EQ(actions::OpenSelectedItem(host_), S_OK);
  ASSERT_EQ(actions::EditInspectorItem(host_, 1, u"Changed"), S_OK);
  log_.clear();
  Variant ignored;
  ASSERT_EQ(Call(item_.p, u"Save", DISPATCH_METHOD, {}, ignored.out()), S_OK);
  EXPECT_EQ(log_, (std::vector<std::string>{"Item F002 BOOL&", "Item FC8D"}));
  EXPECT_EQ(StoredSubject(documentHex_), u"Changed");
  const std::vector<std::u16string> journal = vnoutlook::sim::Journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), u"mapi IMessage::SaveChanges"), journal.end());
}

TEST_F(EventsTest, QuittingClosesTheExplorerThenFiresQuitWhileTheSessionIsThere) {
  Prepare();
  host_.Stop();
  EXPECT_EQ(log_, (std::vector<std::string>{"Explorer F008", "Application F007"}));
}

}  // namespace
}  // namespace outlooktest

namespace outlooktest {
namespace {

// The context menu as the add-in fills it: a button added while the menu shows, its Click
// with CancelDefault, then the menu's close.
TEST_F(EventsTest, AFolderContextMenuTakesAButtonWhoseClickCanCancelTheDefault) {
  Prepare();
  ASSERT_EQ(actions::ShowFolderContextMenu(host_, documentsHex_, StoreHex()), S_OK);
  ASSERT_EQ(log_, (std::vector<std::string>{"Application FB42 DISPATCH,DISPATCH"}));
  // Last first: the folder, then the command bar.
  const std::vector<IDispatch*> shown = appSink_->LastObjects();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(TextOf(shown[0], u"EntryID"), documentsHex_);
  Ref<IDispatch> controls;
  ASSERT_EQ(CallForObject(shown[1], u"Controls", DISPATCH_PROPERTYGET, {}, controls), S_OK);
  // Add(Type 1) with the other arguments missing.
  VARIANT arguments[5];
  for (VARIANT& argument : arguments) {
    VariantInit(&argument);
    argument.vt = VT_ERROR;
    argument.scode = DISP_E_PARAMNOTFOUND;
  }
  arguments[0].vt = VT_I4;
  arguments[0].lVal = 1;
  Variant added;
  HRESULT hr = E_FAIL;
  OnOutlookThread([&] { hr = vnp::InvokeByName(controls.p, u"Add", DISPATCH_METHOD, arguments, 5, added.out()); });
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(added.v.vt, VT_DISPATCH);
  IDispatch* button = added.v.pdispVal;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"Properties...");
  OnOutlookThread([&] { hr = vnp::InvokeByName(button, u"Caption", DISPATCH_PROPERTYPUT, &value, 1, nullptr); });
  VariantClear(&value);
  ASSERT_EQ(hr, S_OK);
  value.vt = VT_BOOL;
  value.boolVal = VARIANT_TRUE;
  OnOutlookThread([&] { hr = vnp::InvokeByName(button, u"BeginGroup", DISPATCH_PROPERTYPUT, &value, 1, nullptr); });
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(CallFailure(controls.p, u"Add", DISPATCH_METHOD, {2}), E_INVALIDARG) << "only buttons are added";

  vnoutlook::UiState ui = vnoutlook::ReadUiState(host_);
  ASSERT_TRUE(ui.contextMenu);
  ASSERT_EQ(ui.contextMenuButtons.size(), 1u);
  EXPECT_EQ(ui.contextMenuButtons[0].caption, u"Properties...");
  EXPECT_TRUE(ui.contextMenuButtons[0].enabled);
  EXPECT_TRUE(ui.contextMenuButtons[0].beginGroup);

  // Held here too: the closing menu lets its buttons' sinks go.
  Ref<RecordingSink> click;
  click.p = Advise(button, "Button", vnoutlook::DIID_CommandBarButtonEvents);
  ASSERT_NE(click.p, nullptr);
  click->AddRef();
  click->CancelOn(vnoutlook::DISPID_ButtonClick);
  log_.clear();
  EXPECT_EQ(actions::ClickContextMenuButton(host_, 0), S_FALSE) << "CancelDefault set";
  EXPECT_EQ(log_, (std::vector<std::string>{"Button 0001 BOOL&,DISPATCH", "Application FBA6 I4"}));
  ASSERT_EQ(click->LastObjects().size(), 1u);
  EXPECT_EQ(click->LastObjects()[0], button) << "Ctrl is the button clicked";
  EXPECT_FALSE(vnoutlook::ReadUiState(host_).contextMenu);
  EXPECT_EQ(actions::CloseContextMenu(host_), S_FALSE) << "no menu is open";
}

}  // namespace
}  // namespace outlooktest
