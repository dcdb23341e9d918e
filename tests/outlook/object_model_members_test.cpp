// The object model's further members by name: the explorer and inspectors, folders with
// their names, paths, children, MAPI objects and custom icons, items' typed interfaces, and
// the rules that make the add-in's faults visible (the wrong thread, Unadvise inside Invoke).
#include <thread>

#include "events_fixture.h"
#include "vnoutlook/ui_state.h"

namespace outlooktest {
namespace {

namespace actions = vnoutlook::actions;
using MembersTest = EventsTest;

// A picture as OLE makes it.
void MakePicture(Ref<IUnknown>& picture) {
  // PICTYPE_NONE describes a picture without a bitmap, icon or metafile, so only the size and the
  // type need filling in and there is no handle to free afterwards.
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_NONE;
  // ASSERT_EQ returns from this helper alone, which is why the picture comes back through the
  // parameter: after a failure the caller runs on with whatever the reference then holds.
  ASSERT_EQ(OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, picture.out_void()), S_OK);
}

TEST_F(MembersTest, FoldersShowTheirNamesPathsChildrenAndMapiObjects) {
  Ref<IDispatch> nameSpace;
  MapiNameSpace(nameSpace);
  // NameSpace.Folders: the store's top folder, named by its store.
  Ref<IDispatch> tops;
  ASSERT_EQ(CallForObject(nameSpace.p, u"Folders", DISPATCH_PROPERTYGET, {}, tops), S_OK);
  // One store gives one top folder. Item counts from 1, so with a count of 1 both neighbours of
  // the valid index, 0 and 2, must give DISP_E_BADINDEX.
  ASSERT_EQ(CountOf(tops.p), 1);
  Ref<IDispatch> top;
  ASSERT_EQ(CallForObject(tops.p, u"Item", DISPATCH_METHOD, {1}, top), S_OK);
  EXPECT_EQ(TextOf(top.p, u"Name"), u"Mailbox");
  EXPECT_EQ(TextOf(top.p, u"FullFolderPath"), u"\\\\Mailbox");
  EXPECT_EQ(CallFailure(tops.p, u"Item", DISPATCH_METHOD, {2}), DISP_E_BADINDEX);
  EXPECT_EQ(CallFailure(tops.p, u"Item", DISPATCH_METHOD, {0}), DISP_E_BADINDEX);

  // A folder below it: found among the top's Folders, its path from the top down.
  Ref<IDispatch> children;
  ASSERT_EQ(CallForObject(top.p, u"Folders", DISPATCH_PROPERTYGET, {}, children), S_OK);
  Ref<IDispatch> documents;
  // The loop stops at the first child whose EntryID matches. The swap moves the reference into
  // documents and leaves child empty, so the folder outlives the loop body without a further
  // AddRef.
  for (LONG i = 1; i <= CountOf(children.p) && documents.p == nullptr; ++i) {
    Ref<IDispatch> child;
    ASSERT_EQ(CallForObject(children.p, u"Item", DISPATCH_METHOD, {i}, child), S_OK);
    if (TextOf(child.p, u"EntryID") == documentsHex_) std::swap(documents.p, child.p);
  }
  ASSERT_NE(documents.p, nullptr) << "Documents is among the top's folders";
  // The folder's name is read rather than fixed here, and the expected path is built from it: two
  // backslashes, the store's name, one backslash, then this name.
  const std::u16string name = TextOf(documents.p, u"Name");
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(TextOf(documents.p, u"FullFolderPath"), u"\\\\Mailbox\\" + name);

  // Items: the document and the post, each knowing its class; MAPIOBJECT: the folder.
  Ref<IDispatch> items;
  ASSERT_EQ(CallForObject(documents.p, u"Items", DISPATCH_PROPERTYGET, {}, items), S_OK);
  ASSERT_EQ(CountOf(items.p), 2);
  std::vector<std::u16string> classes;
  // The order of the items is not part of what is tested, so the classes are collected and sorted
  // before the comparison; "IPM.Document" sorts before "IPM.Post".
  for (LONG i = 1; i <= 2; ++i) {
    Ref<IDispatch> item;
    ASSERT_EQ(CallForObject(items.p, u"Item", DISPATCH_METHOD, {i}, item), S_OK);
    classes.push_back(TextOf(item.p, u"MessageClass"));
  }
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(classes, (std::vector<std::u16string>{u"IPM.Document", u"IPM.Post"}));
  Variant object;
  ASSERT_EQ(Call(documents.p, u"MAPIOBJECT", DISPATCH_PROPERTYGET, {}, object.out()), S_OK);
  // The variant owns the reference it returns, and QueryInterface adds one for folder. Asking for
  // IID_IMAPIFolder shows that the object is the MAPI folder itself and not another automation
  // object.
  ASSERT_EQ(object.v.vt, VT_UNKNOWN);
  Ref<IMAPIFolder> folder;
  ASSERT_EQ(object.v.punkVal->QueryInterface(IID_IMAPIFolder, folder.out_void()), S_OK);
  LPSPropValue id = nullptr;
  ASSERT_EQ(HrGetOneProp(folder.p, PR_ENTRYID, &id), S_OK);
  // The binary identifier is turned into the same hexadecimal form as documentsHex_, so that both
  // can be compared as text. The buffer from HrGetOneProp belongs to the caller and stays valid
  // until MAPIFreeBuffer.
  EXPECT_EQ(vnoutlook::BytesToHex(std::vector<BYTE>(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb)),
            documentsHex_);
  MAPIFreeBuffer(id);
}

TEST_F(MembersTest, ItemsReadAndWriteTheirMembersThroughTheirMessage) {
  Prepare();
  Ref<IDispatch> attachments;
  ASSERT_EQ(CallForObject(item_.p, u"Attachments", DISPATCH_PROPERTYGET, {}, attachments), S_OK);
  ASSERT_EQ(CountOf(attachments.p), 1);
  Ref<IDispatch> attachment;
  ASSERT_EQ(CallForObject(attachments.p, u"Item", DISPATCH_METHOD, {1}, attachment), S_OK);
  EXPECT_EQ(TextOf(attachment.p, u"FileName"), u"plan.txt");
  EXPECT_EQ(TextOf(item_.p, u"Subject"), u"Plan");
  // A put changes the message; Save keeps it.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  // The string belongs to this test, not to the called object. VariantClear frees it straight
  // after the call and before hr is asserted, so a failing put does not leak it.
  value.bstrVal = SysAllocString(u"IPM.Post.VNDiscussion.Bulletin-7");
  HRESULT hr = E_FAIL;
  OnOutlookThread([&] { hr = vnp::InvokeByName(item_.p, u"MessageClass", DISPATCH_PROPERTYPUT, &value, 1, nullptr); });
  VariantClear(&value);
  ASSERT_EQ(hr, S_OK);
  Variant ignored;
  ASSERT_EQ(Call(item_.p, u"Save", DISPATCH_METHOD, {}, ignored.out()), S_OK);
  EXPECT_EQ(TextOf(item_.p, u"MessageClass"), u"IPM.Post.VNDiscussion.Bulletin-7");
}

// Walks from reading the explorer's state to changing it: the selection is emptied, filled with
// one item, then offered a folder. The event log at the end covers all three calls.
TEST_F(MembersTest, TheExplorerShowsTheCurrentFolderAndTheSelectionAndLetsTheAddInChangeIt) {
  Prepare();
  Ref<IDispatch> current;
  ASSERT_EQ(CallForObject(explorer_.p, u"CurrentFolder", DISPATCH_PROPERTYGET, {}, current), S_OK);
  ASSERT_NE(current.p, nullptr);
  EXPECT_EQ(TextOf(current.p, u"EntryID"), documentsHex_);
  Variant pane;
  ASSERT_EQ(Call(explorer_.p, u"IsPaneVisible", DISPATCH_METHOD, {3}, pane.out()), S_OK);
  EXPECT_EQ(pane.v.vt, VT_BOOL);
  EXPECT_EQ(pane.v.boolVal, VARIANT_TRUE);

  Variant ignored;
  ASSERT_EQ(Call(explorer_.p, u"ClearSelection", DISPATCH_METHOD, {}, ignored.out()), S_OK);
  Ref<IDispatch> selection;
  ASSERT_EQ(CallForObject(explorer_.p, u"Selection", DISPATCH_PROPERTYGET, {}, selection), S_OK);
  EXPECT_EQ(CountOf(selection.p), 0);
  VARIANT item;
  VariantInit(&item);
  item.vt = VT_DISPATCH;
  // The pointer is borrowed: no AddRef is made, so this VARIANT must not be cleared. That also
  // lets the folder's pointer be put in its place further down.
  item.pdispVal = item_.p;
  HRESULT hr = E_FAIL;
  OnOutlookThread([&] { hr = vnp::InvokeByName(explorer_.p, u"AddToSelection", DISPATCH_METHOD, &item, 1, nullptr); });
  ASSERT_EQ(hr, S_OK);
  // Selection is asked for again after the change, so the count does not depend on whether an
  // object fetched earlier follows later changes.
  ASSERT_EQ(CallForObject(explorer_.p, u"Selection", DISPATCH_PROPERTYGET, {}, selection), S_OK);
  EXPECT_EQ(CountOf(selection.p), 1);
  // A folder is no item to select.
  item.pdispVal = current.p;
  // A member's own failure arrives in two parts: Invoke returns DISP_E_EXCEPTION and the real code
  // stands in scode. The strings in the structure belong to the caller, and SysFreeString accepts
  // null for those left unset.
  EXCEPINFO exception{};
  OnOutlookThread([&] {
    hr = vnp::InvokeByName(explorer_.p, u"AddToSelection", DISPATCH_METHOD, &item, 1, nullptr, &exception);
  });
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_INVALIDARG);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  // The log must hold exactly two entries after ClearSelection and two calls of AddToSelection:
  // the refused folder changes nothing and so fires nothing.
  EXPECT_EQ(log_, (std::vector<std::string>{"Explorer F007", "Explorer F007"}));

  // Outlook's main window is there to centre on while Outlook runs.
  EXPECT_NE(FindWindowW(vnoutlook::kMainWindowClass, nullptr), nullptr);
  host_.Stop();
  EXPECT_EQ(FindWindowW(vnoutlook::kMainWindowClass, nullptr), nullptr);
}

TEST_F(MembersTest, WithoutAWindowThereIsNoActiveExplorer) {
  host_.Stop();
  vnoutlook::HostOptions options = Options();
  options.explorer = false;
  ASSERT_EQ(host_.Start(options), S_OK);
  Ref<IDispatch> application;
  CreateApplication(application);
  Variant explorer;
  // Call is used here instead of CallForObject because the variant itself is checked: having no
  // explorer is a successful call that returns VT_DISPATCH with a null pointer, not an error.
  ASSERT_EQ(Call(application.p, u"ActiveExplorer", DISPATCH_METHOD, {}, explorer.out()), S_OK);
  EXPECT_EQ(explorer.v.vt, VT_DISPATCH);
  EXPECT_EQ(explorer.v.pdispVal, nullptr);
  Ref<IDispatch> explorers;
  ASSERT_EQ(CallForObject(application.p, u"Explorers", DISPATCH_PROPERTYGET, {}, explorers), S_OK);
  EXPECT_EQ(CountOf(explorers.p), 0);
  // Without an explorer there is nothing in which to select a folder, so the action reports
  // E_UNEXPECTED even though the identifiers are those of a real folder.
  EXPECT_EQ(actions::SelectFolder(host_, documentsHex_, StoreHex()), E_UNEXPECTED);
}

TEST_F(MembersTest, SetCustomIconExistsFromVersion14OnAndKeepsThePicturePerFolder) {
  Ref<IUnknown> picture;
  MakePicture(picture);
  // Each round starts a new host. Version 12 must not know the name at all and leaves the round
  // early; 14 and 16 go on to set the picture.
  for (const unsigned major : {12u, 14u, 16u}) {
    host_.Stop();
    StartHost(major);
    Ref<IDispatch> nameSpace;
    MapiNameSpace(nameSpace);
    Ref<IDispatch> folder;
    ASSERT_EQ(CallForObject(nameSpace.p, u"GetFolderFromID", DISPATCH_METHOD, {documentsHex_.c_str()}, folder), S_OK);
    DISPID id = 0;
    // The name is looked up apart from the call, so that a missing member shows as
    // DISP_E_UNKNOWNNAME and cannot be confused with a failure of the member itself.
    const HRESULT found = vnp::GetDispatchId(folder.p, u"SetCustomIcon", &id);
    if (major < 14) {
      EXPECT_EQ(found, DISP_E_UNKNOWNNAME) << major;
      continue;
    }
    ASSERT_EQ(found, S_OK) << major;
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_UNKNOWN;
    argument.punkVal = picture.p;
    HRESULT hr = E_FAIL;
    OnOutlookThread([&] { hr = vnp::InvokeById(folder.p, id, DISPATCH_METHOD, &argument, 1, nullptr); });
    EXPECT_EQ(hr, S_OK) << major;
    const vnoutlook::UiState ui = vnoutlook::ReadUiState(host_);
    // One entry in the round for 16 as well means that the icon set in the round for 14 did not
    // carry over into the new host.
    ASSERT_EQ(ui.customIcons.size(), 1u);
    EXPECT_EQ(ui.customIcons[0].folderHex, documentsHex_);
    // The addresses are compared, so the host must hold the very picture it was given. The local
    // reference keeps that object alive for the whole loop, and the argument above only borrows
    // it.
    EXPECT_EQ(ui.customIcons[0].picture, static_cast<const void*>(picture.p));
  }
}

TEST_F(MembersTest, AnItemAnswersTheTypedInterfacesSetForIt) {
  Prepare();
  // The order is tied to the bits: typed[i] is tested against 1 << i. For the document case only i
  // = 1 may answer, as 1 << 1 is the document's bit. A new interface needs its place here and its
  // bit to agree.
  const IID* typed[] = {&vnoutlook::IID_MailItem, &vnoutlook::IID_DocumentItem, &vnoutlook::IID_PostItem,
                        &vnoutlook::IID_AppointmentItem};
  const struct {
    // When this is true the item's class decides which interfaces answer, and setting is not read.
    bool byClass;
    unsigned setting;
    unsigned answered;  // bits in the order of typed
  } cases[] = {
      {true, 0, vnoutlook::sim::kDocumentItem},  // the document, by its class
      {false, vnoutlook::sim::kMailItem | vnoutlook::sim::kPostItem, vnoutlook::sim::kMailItem | vnoutlook::sim::kPostItem},
      {false, 0, 0},
  };
  for (const auto& c : cases) {
    if (c.byClass)
      vnoutlook::sim::TypedItemInterfacesByClass();
    else
      vnoutlook::sim::SetTypedItemInterfaces(c.setting);
    for (size_t i = 0; i < 4; ++i) {
      Ref<IDispatch> asTyped;
      // The typed interface is held as an IDispatch, which lets the Subject be read through it by
      // name in the same way as through the item.
      const bool answers = item_->QueryInterface(*typed[i], asTyped.out_void()) == S_OK;
      EXPECT_EQ(answers, (c.answered & (1u << i)) != 0) << i;
      if (answers) {
        EXPECT_EQ(TextOf(asTyped.p, u"Subject"), u"Plan") << "the typed interface is the item's";
      }
    }
  }
}

TEST_F(MembersTest, CallsFromAnotherThreadAreRefused) {
  Prepare();
  HRESULT version = E_FAIL;
  HRESULT advise = E_FAIL;
  // The raw pointers are used directly on a second thread, without marshalling and without
  // OnOutlookThread; that is the misuse under test. Results are only stored here and are checked
  // after the join.
  std::thread other([&] {
    VARIANT result;
    VariantInit(&result);
    version = vnp::InvokeByName(application_.p, u"Version", DISPATCH_PROPERTYGET, nullptr, 0, &result);
    VariantClear(&result);
    auto* sink = new RecordingSink("Explorer", vnoutlook::DIID_ExplorerEvents, &log_);
    Ref<IConnectionPoint> point;
    DWORD cookie = 0;
    advise = AdviseSink(explorer_.p, vnoutlook::DIID_ExplorerEvents, sink, point.out(), &cookie);
    sink->Release();
  });
  // The join must come before the checks: it ends the thread's use of the locals captured by
  // reference and makes its writes visible here.
  other.join();
  EXPECT_EQ(version, RPC_E_WRONG_THREAD);
  EXPECT_EQ(advise, RPC_E_WRONG_THREAD);
  EXPECT_EQ(TextOf(application_.p, u"Version"), u"16.0.0.1000") << "on Outlook's thread the same call answers";
}

TEST_F(MembersTest, AdviseFailsOnDemandAndASinkWithoutTheInterfaceCannotConnect) {
  Prepare();
  // The plan covers one failure, so of the two equal calls below the first fails with
  // E_OUTOFMEMORY and the second connects.
  vnoutlook::sim::FailMember(u"Inspectors", u"Advise", E_OUTOFMEMORY, 1);
  auto* sink = new RecordingSink("Inspectors", vnoutlook::DIID_InspectorsEvents, &log_);
  Ref<IConnectionPoint> point;
  DWORD cookie = 0;
  HRESULT first = E_FAIL;
  HRESULT second = E_FAIL;
  HRESULT wrongInterface = E_FAIL;
  OnOutlookThread([&] {
    first = AdviseSink(inspectors_.p, vnoutlook::DIID_InspectorsEvents, sink, point.out(), &cookie);
    second = AdviseSink(inspectors_.p, vnoutlook::DIID_InspectorsEvents, sink, point.out(), &cookie);
    // The sink is disconnected before its last reference is dropped below, and point stays usable
    // for the attempt with the wrong sink.
    if (second == S_OK) point->Unadvise(cookie);
    // A sink for the explorer's events is no sink for the inspectors'.
    auto* other = new RecordingSink("Explorer", vnoutlook::DIID_ExplorerEvents, &log_);
    wrongInterface = point->Advise(other, &cookie);
    other->Release();
  });
  sink->Release();
  EXPECT_EQ(first, E_OUTOFMEMORY);
  EXPECT_EQ(second, S_OK);
  EXPECT_EQ(wrongInterface, CONNECT_E_CANNOTCONNECT);
}

// A sink held only by its source that unadvises itself inside its own Invoke: Outlook's
// source lets it go at once, under the Invoke.
class SelfRemovingSink final : public EventSinkBase {
 public:
  SelfRemovingSink(bool* inInvoke, bool* freedInInvoke)
      : EventSinkBase(vnoutlook::DIID_ExplorerEvents), inInvoke_(inInvoke), freedInInvoke_(freedInInvoke) {}
  // The cookie exists only once Advise has returned, so the sink learns it afterwards. Connect
  // must run before the first event, because Invoke uses point_ unchecked. The point is not owned:
  // the test's reference keeps it alive.
  void Connect(IConnectionPoint* point, DWORD cookie) {
    point_ = point;
    cookie_ = cookie;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    // Nothing of this object is touched after Unadvise: it may be gone.
    bool* inInvoke = inInvoke_;
    // The locals carry the pointers past the Unadvise. cookie_ may still be read as the argument,
    // since that happens before the call is entered.
    IConnectionPoint* point = point_;
    *inInvoke = true;
    point->Unadvise(cookie_);
    *inInvoke = false;
    return S_OK;
  }

 private:
  // Being private, it keeps the sink off the stack, so the object ends through its reference
  // count. It records whether Unadvise was still running: true if the source let go inside the
  // call, false if it waited until later.
  ~SelfRemovingSink() { *freedInInvoke_ = *inInvoke_; }
  bool* inInvoke_;
  bool* freedInInvoke_;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

TEST_F(MembersTest, UnadviseInsideInvokeDropsTheSourcesReferenceAtOnce) {
  Prepare();
  bool inInvoke = false;
  bool freedInInvoke = false;
  Ref<IConnectionPoint> point;
  // Advise, Connect and Release run as one piece of work on Outlook's thread, so the sink knows
  // its cookie before the selection below makes the source fire.
  OnOutlookThread([&] {
    auto* sink = new SelfRemovingSink(&inInvoke, &freedInInvoke);
    DWORD cookie = 0;
    ASSERT_EQ(AdviseSink(explorer_.p, vnoutlook::DIID_ExplorerEvents, sink, point.out(), &cookie), S_OK);
    sink->Connect(point.p, cookie);
    sink->Release();  // the source's reference is the only one now
  });
  ASSERT_EQ(actions::SelectItems(host_, {postHex_}), S_OK);
  EXPECT_TRUE(freedInInvoke) << "Outlook fires without an extra reference of its own";
  EXPECT_EQ(log_, (std::vector<std::string>{"Explorer F007"})) << "the other sinks are still called";
}

}  // namespace
}  // namespace outlooktest
