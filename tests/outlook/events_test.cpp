// Outlook's events as the add-in's sinks see them: which source fires what, in which order,
// with the arguments last first, and a by-reference Cancel that stops what follows.
#include <functional>

#include "events_fixture.h"
#include "platform/win32/kernel/utf.h"
#include "vnoutlook/ui_state.h"

namespace outlooktest {
namespace {

namespace actions = vnoutlook::actions;

// A table of actions, run one by one against fresh sinks. A log line is the sink's name, the
// event's id in hex and the argument types, last first: "BOOL&,DISPATCH" is an object followed by
// a by-reference Cancel.
TEST_F(EventsTest, EachUserActionFiresItsEventsInOutlooksOrderAndCancelStopsIt) {
  const std::u16string saved = scratch_(u"saved.txt");
  // Functions, not pointers: the table is built before Prepare creates the sinks, and each round
  // has new ones. A pointer taken here would be null.
  const auto explorer = [this] { return explorerSink_; };
  const auto item = [this] { return itemSink_; };
  const struct {
    const char* what;
    std::function<HRESULT()> act;
    std::function<RecordingSink*()> canceller;  // empty: nobody cancels
    // The event the sink sets Cancel on. The log must then end with that event, as in the
    // cancelled folder switch, which stops after F003.
    DISPID cancelled;
    // S_FALSE for an action that a sink cancelled, S_OK for one that ran through.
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
    // Selects the document again, which matters after the case that selected the post.
    Prepare();
    if (c.canceller) c.canceller()->CancelOn(c.cancelled);
    // Compared as a difference, because TearDownSinks closes no window and those of earlier cases
    // may still be counted.
    const LONG inspectorsBefore = CountOf(inspectors_.p);
    EXPECT_EQ(c.act(), c.answer) << c.what;
    EXPECT_EQ(log_, c.log) << c.what;
    // Only an uncancelled open or reply opens a window.
    const bool opens = c.answer == S_OK && c.log.back() == "Inspectors F001 DISPATCH";
    EXPECT_EQ(CountOf(inspectors_.p), inspectorsBefore + (opens ? 1 : 0)) << c.what;
    // Drops the sink together with its cancel, so that the next case starts with nobody
    // cancelling.
    TearDownSinks();
  }
  // Checked after the loop. The one case that names this path is the cancelled save.
  EXPECT_FALSE(std::filesystem::exists(scratch_.hostPath("saved.txt"))) << "a cancelled save writes no file";
}

// The order test looks at argument types; this one looks at the objects behind them.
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
  // Compares pointers, not contents: the new window must show the very object that Reply handed
  // out, or changes made by a sink to the response would miss the window.
  EXPECT_EQ(current.p, response[0]);

  ASSERT_EQ(actions::UseAttachment(host_, 0, actions::AttachmentUse::kSave, scratch_(u"kept.txt")), S_OK);
  const std::vector<IDispatch*> attachment = itemSink_->LastObjects();
  ASSERT_EQ(attachment.size(), 1u);
  EXPECT_EQ(TextOf(attachment[0], u"FileName"), u"plan.txt");
  // Opened as binary, so that line-end translation cannot hide or cause a difference.
  std::ifstream file(scratch_.hostPath("kept.txt"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, kAttachmentBytes);
}

// Two rounds on one document. The first cancels Write and expects the old subject in the store;
// the second lets it through and expects the new one, with a second event after the save.
TEST_F(EventsTest, ACancelledWriteSavesNothingAndAnUncancelledOneSavesThenReportsAfterWrite) {
  Prepare();
  ASSERT_EQ(actions::OpenSelectedItem(host_), S_OK);
  ASSERT_EQ(actions::EditInspectorItem(host_, 0, u"Changed"), S_OK);
  itemSink_->CancelOn(vnoutlook::DISPID_ItemWrite);
  // Opening the item has logged its inspector event, which is not part of what is compared.
  log_.clear();
  EXPECT_EQ(actions::SaveInspectorItem(host_, 0), S_FALSE);
  // Write alone: without a save, the FC8D event of the second round must not come.
  EXPECT_EQ(log_, (std::vector<std::string>{"Item F002 BOOL&"}));
  EXPECT_EQ(StoredSubject(documentHex_), u"Plan") << "a cancelled Write saves nothing";

  // Item.Save called by the add-in behaves the same; uncancelled, it saves. (The first
  // inspector stays open: the item opened anew is the second's.)
  TearDownSinks();
  // The new sinks cancel nothing, as CancelOn was set on the one just let go.
  Prepare();
  ASSERT_EQ(actions::OpenSelectedItem(host_), S_OK);
  // Index 1, since the window of the first round still holds index 0.
  ASSERT_EQ(actions::EditInspectorItem(host_, 1, u"Changed"), S_OK);
  log_.clear();
  Variant ignored;
  // The edit went in through the inspector and the save goes through the selected item. Both must
  // reach the same message for the store to show "Changed".
  ASSERT_EQ(Call(item_.p, u"Save", DISPATCH_METHOD, {}, ignored.out()), S_OK);
  EXPECT_EQ(log_, (std::vector<std::string>{"Item F002 BOOL&", "Item FC8D"}));
  EXPECT_EQ(StoredSubject(documentHex_), u"Changed");
  // Prepare emptied the journal, so a SaveChanges found here comes from this round and shows that
  // the save reached MAPI.
  const std::vector<std::u16string> journal = vnoutlook::sim::Journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), u"mapi IMessage::SaveChanges"), journal.end());
}

// Copies the text out before freeing it. An absent property reads as empty, so a comparison with
// real text also proves that it is there.
std::u16string MessageText(IMessage* message, ULONG tag) {
  LPSPropValue value = nullptr;
  std::u16string text;
  if (HrGetOneProp(message, tag, &value) == S_OK) text = value->Value.lpszW;
  MAPIFreeBuffer(value);
  return text;
}

// Copies the bytes by their count, since the index is binary and may contain zeros. Empty when the
// message has none.
std::vector<BYTE> MessageIndex(IMessage* message) {
  LPSPropValue value = nullptr;
  std::vector<BYTE> bytes;
  if (HrGetOneProp(message, PR_CONVERSATION_INDEX, &value) == S_OK)
    bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
  MAPIFreeBuffer(value);
  return bytes;
}

// A post reply as Outlook writes it: the post quoted under a header block, the conversation
// going on (a new index for a post without one, the replied-to index with one child block
// for a reply of a reply), and the post marked as replied to in its folder once the reply
// is posted, not before.
TEST_F(EventsTest, APostReplyQuotesThePostContinuesItsConversationAndPostingItMarksThePost) {
  // A conversation index is a 22-byte header followed by 5 bytes for each reply down the thread.
  constexpr size_t kHeaderBytes = 22, kChildBytes = 5;
  constexpr LONG kRepliedToFolder = 108;
  Prepare();
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> documentsId;
  OpenDocuments(store, documents, &documentsId);
  std::u16string replied = postHex_;
  // Empty in the first round, as the post has no index. The prefix comparison then holds
  // trivially, and the length and first byte do the checking.
  std::vector<BYTE> repliedIndex;
  // Round one answers the post and expects 22 bytes; round two answers that reply and expects 27,
  // the same 22 with one child block appended.
  for (const size_t expectedIndex : {kHeaderBytes, kHeaderBytes + kChildBytes}) {
    SCOPED_TRACE(expectedIndex);
    ASSERT_EQ(actions::SelectItems(host_, {replied}), S_OK);
    // Taken before the reply exists, so that its row can be picked out once it is posted to the
    // same folder.
    const std::vector<std::u16string> before = RowIds(documents.p);
    ASSERT_EQ(actions::ReplyToSelectedItem(host_), S_OK);
    const std::vector<IDispatch*> inspector = inspectorsSink_->LastObjects();
    ASSERT_EQ(inspector.size(), 1u);
    Ref<IDispatch> reply;
    ASSERT_EQ(CallForObject(inspector[0], u"CurrentItem", DISPATCH_PROPERTYGET, {}, reply), S_OK);
    ASSERT_NE(reply.p, nullptr);
    const std::u16string quoted = TextOf(reply.p, u"Body");
    const std::u16string subject = TextOf(reply.p, u"Subject").substr(4);  // after "RE: "
    for (const std::u16string& line : {std::u16string(u"\r\n\r\n-----Original Message-----\r\nFrom: "),
                                       std::u16string(u"\r\nPosted At: "), std::u16string(u"\r\nPosted To: Documents\r\n"),
                                       std::u16string(u"\r\nConversation: Topic\r\n"),
                                       u"\r\nSubject: " + subject + u"\r\n\r\n"})
      EXPECT_NE(quoted.find(line), std::u16string::npos) << vnp::Utf16ToUtf8(quoted);
    // rfind with position 0 can match at the very start and nowhere else, so this tests a prefix,
    // blank lines included.
    EXPECT_EQ(quoted.rfind(u"\r\n\r\n-----Original Message-----", 0), 0u) << "room to write above the quote";
    LPSPropValue verb = StoredValue(replied, PR_LAST_VERB_EXECUTED);
    EXPECT_EQ(verb, nullptr) << "the post is not marked while the reply is open";
    MAPIFreeBuffer(verb);

    // The user writes above the quote and posts.
    Variant ignored;
    const std::u16string written = u"Fine by me." + quoted;
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(written.c_str());
    HRESULT put = E_FAIL;
    OnOutlookThread([&] { put = vnp::InvokeByName(reply.p, u"Body", DISPATCH_PROPERTYPUT, &text, 1, nullptr); });
    // The string was allocated here, so it is freed here, after the call on the Outlook thread has
    // returned.
    VariantClear(&text);
    ASSERT_EQ(put, S_OK);
    ASSERT_EQ(Call(reply.p, u"Save", DISPATCH_METHOD, {}, ignored.out()), S_OK);
    // Read anew from the store: the mark belongs on the message replied to, not on the reply whose
    // Save has just run.
    verb = StoredValue(replied, PR_LAST_VERB_EXECUTED);
    ASSERT_NE(verb, nullptr) << "posting the reply marks the post";
    EXPECT_EQ(verb->Value.l, kRepliedToFolder);
    MAPIFreeBuffer(verb);
    LPSPropValue when = StoredValue(replied, PR_LAST_VERB_EXECUTION_TIME);
    EXPECT_NE(when, nullptr);
    MAPIFreeBuffer(when);

    // What the reply holds as saved.
    Variant object;
    ASSERT_EQ(Call(reply.p, u"MAPIOBJECT", DISPATCH_PROPERTYGET, {}, object.out()), S_OK);
    ASSERT_EQ(object.v.vt, VT_UNKNOWN);
    Ref<IMessage> saved;
    ASSERT_EQ(object.v.punkVal->QueryInterface(IID_IMessage, saved.out_void()), S_OK);
    // The saved body must be the written text in full, so saving neither quotes again nor drops
    // the line above the quote.
    EXPECT_EQ(MessageText(saved.p, PR_BODY_W), written);
    // The topic is that of the first post in both rounds, without the prefix a reply's subject
    // has.
    EXPECT_EQ(MessageText(saved.p, PR_CONVERSATION_TOPIC_W), u"Topic");
    const std::vector<BYTE> index = MessageIndex(saved.p);
    // Fatal on a mismatch, because the lines below read the first byte and as many bytes as the
    // replied-to index has.
    ASSERT_EQ(index.size(), expectedIndex);
    EXPECT_EQ(index[0], 0x01);
    EXPECT_TRUE(std::equal(repliedIndex.begin(), repliedIndex.end(), index.begin())) << "the index goes on";
    // The next round answers this reply.
    replied.clear();
    // The saved reply becomes the message answered next, found as the row that was not there
    // before.
    for (const std::u16string& id : RowIds(documents.p))
      if (std::find(before.begin(), before.end(), id) == before.end()) replied = id;
    ASSERT_FALSE(replied.empty());
    repliedIndex = index;
  }
}

// The sinks stay advised while the host stops, so they can log the shutdown: the explorer's close
// comes first, the application's quit last.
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
  // The folder comes first in this list because arguments are logged last first; the command bar
  // is at index 1.
  EXPECT_EQ(TextOf(shown[0], u"EntryID"), documentsHex_);
  Ref<IDispatch> controls;
  ASSERT_EQ(CallForObject(shown[1], u"Controls", DISPATCH_PROPERTYGET, {}, controls), S_OK);
  // Add(Type 1) with the other arguments missing.
  VARIANT arguments[5];
  // An optional COM argument is left out by passing VT_ERROR with DISP_E_PARAMNOTFOUND. All five
  // start that way, then the first is overwritten with the type.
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
  // Borrowed from the variant, which holds the reference, so the button may be used as long as
  // added lives.
  IDispatch* button = added.v.pdispVal;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"Properties...");
  OnOutlookThread([&] { hr = vnp::InvokeByName(button, u"Caption", DISPATCH_PROPERTYPUT, &value, 1, nullptr); });
  // Frees the caption's string and leaves the variant empty, ready to be reused for the boolean
  // below. Setting the new type without this would leak the string.
  VariantClear(&value);
  ASSERT_EQ(hr, S_OK);
  value.vt = VT_BOOL;
  value.boolVal = VARIANT_TRUE;
  OnOutlookThread([&] { hr = vnp::InvokeByName(button, u"BeginGroup", DISPATCH_PROPERTYPUT, &value, 1, nullptr); });
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(CallFailure(controls.p, u"Add", DISPATCH_METHOD, {2}), E_INVALIDARG) << "only buttons are added";

  // Read after the refused Add, so the single button also shows that the failed call left nothing
  // behind.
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
  // Advise returns a borrowed pointer, while the Ref releases what it holds when it ends. This
  // gives it a reference of its own and keeps the sink readable after the menu has closed.
  click->AddRef();
  click->CancelOn(vnoutlook::DISPID_ButtonClick);
  log_.clear();
  EXPECT_EQ(actions::ClickContextMenuButton(host_, 0), S_FALSE) << "CancelDefault set";
  // The click comes before the menu's close. Cancelling the default does not keep the menu open,
  // so the second event is still expected.
  EXPECT_EQ(log_, (std::vector<std::string>{"Button 0001 BOOL&,DISPATCH", "Application FBA6 I4"}));
  ASSERT_EQ(click->LastObjects().size(), 1u);
  EXPECT_EQ(click->LastObjects()[0], button) << "Ctrl is the button clicked";
  EXPECT_FALSE(vnoutlook::ReadUiState(host_).contextMenu);
  // The click has closed the menu already, so closing it again finds nothing to do and answers
  // S_FALSE, not an error.
  EXPECT_EQ(actions::CloseContextMenu(host_), S_FALSE) << "no menu is open";
}

}  // namespace
}  // namespace outlooktest
