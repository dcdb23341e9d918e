// The property control in a small host: its lines in its window, an edit reported to the
// host once, and Apply writing the edit to the server item, keeping it when the server
// refuses.
#include <string>

#include "com/server_object.h"
#include "com_test_support.h"
#include "platform/win32.h"
#include "test_support.h"
#include "vnclient/item.h"
#include "vnclient/property_control.h"
#include "vnclient/registration.h"

namespace vnclient::testing {
namespace {

// The host: client site, in-place site and event sink in one counted object on the stack.
class Host final : public IOleClientSite, public IOleInPlaceSite, public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // Each base interface brings its own IUnknown, so the casts pick one explicitly. IUnknown is
    // answered through IOleClientSite each time, because COM compares that pointer to tell whether
    // two interfaces belong to the same object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
      *object = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow)) {
      *object = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID_IPropertyControlEvents)) {
      *object = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  // Reaching zero deletes nothing, since the host is a member of the fixture. The count is there
  // for tests to read.
  ULONG Release() override { return --references; }

  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

  HRESULT GetWindow(HWND* out) override { return *out = window, S_OK; }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_FALSE; }
  HRESULT CanInPlaceActivate() override { return S_OK; }
  HRESULT OnInPlaceActivate() override { return ++activations, S_OK; }
  HRESULT OnUIActivate() override { return S_OK; }
  HRESULT GetWindowContext(IOleInPlaceFrame**, IOleInPlaceUIWindow**, LPRECT, LPRECT,
                           OLEINPLACEFRAMEINFO*) override {
    // The host offers no frame window, so in-place activation has to succeed without one.
    return E_NOTIMPL;
  }
  HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT OnInPlaceDeactivate() override { return ++deactivations, S_OK; }
  HRESULT DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT OnPosRectChange(LPCRECT) override { return S_OK; }

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    // Only the change event is counted. Any other event is accepted and ignored.
    if (member == kPropertyControlChanged) ++changes;
    return S_OK;
  }

  // Starts at 1 for the fixture's own hold, so references taken by the control come on top.
  ULONG references = 1;
  HWND window = nullptr;
  int activations = 0;
  int deactivations = 0;
  int changes = 0;
};

std::u16string WindowText(HWND window) {
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  // WM_GETTEXTLENGTH leaves out the terminator that WM_GETTEXT writes. For "abc" the length is 3,
  // the buffer takes 4 units, and the resize below cuts it back to 3.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

void Edit(HWND window, const std::u16string& text) {
  // WM_SETTEXT replaces the whole text, so callers pass all the lines even when they change one of
  // them.
  SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Replaces the value of one line of the window's text.
std::u16string WithLine(const std::u16string& text, const std::u16string& name, const std::u16string& value) {
  // Finds the first place where the name is followed by a colon and a space, even inside a longer
  // name, so callers pass the full label.
  const size_t start = text.find(name + u": ");
  if (start == std::u16string::npos) return text;
  const size_t end = text.find(u"\r\n", start);
  // The 2 skips the colon and the space. In "handle: A\r\nsummary: B" the summary line starts at
  // 11 and its value at 11 + 7 + 2 = 20. As the last line it has no line break, so nothing is
  // appended after the new value.
  const size_t valueStart = start + name.size() + 2;
  return text.substr(0, valueStart) + value + (end == std::u16string::npos ? u"" : text.substr(end));
}

class PropertyControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    sim::ClearFailures();
    CoInitializeEx(nullptr, 0);
    // The classes have to be registered before CoCreateInstance can find the control by its class
    // id.
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    host_.window = CreateWindowExW(0, u"Message", u"host", WS_POPUP, 0, 0, 600, 500, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host_.window, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_PropertyControl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleControl,
                               reinterpret_cast<void**>(control_.put())),
              S_OK);
    ASSERT_EQ(control_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(object_.put())), S_OK);
    ASSERT_EQ(control_->QueryInterface(IID_IPropertyControl, reinterpret_cast<void**>(properties_.put())), S_OK);
    Ref<IConnectionPointContainer> points;
    ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(points.put())), S_OK);
    ASSERT_EQ(points->FindConnectionPoint(DIID_IPropertyControlEvents, point_.put()), S_OK);
    // The host has several bases, so the cast says which interface is handed over. The cookie
    // identifies this connection and is needed again for Unadvise.
    ASSERT_EQ(point_->Advise(static_cast<IDispatch*>(&host_), &cookie_), S_OK);
    server_ = Ref<IServerObject>(com::NewServerObject());
    ASSERT_EQ(server_->OpenItem(Bstr("Document-103"), item_.put()), S_OK);
    LONG status = -1;
    // The item is fetched up front so that its values are there when the control shows it.
    ASSERT_EQ(item_->Fetch(&status), S_OK);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT stopped SetUp early, so the connection point may not have
    // been reached yet.
    if (point_) point_->Unadvise(cookie_);
    sim::ClearFailures();
    point_ = {};
    properties_ = {};
    object_ = {};
    // The COM references are released before CoUninitialize closes the apartment, and the control
    // goes before the host window that is the parent of its own window.
    control_ = {};
    item_ = {};
    server_ = {};
    if (host_.window != nullptr) DestroyWindow(host_.window);
    CoUninitialize();
  }

  // Activated in place in the host's window with the item: the control's window.
  HWND Activate() {
    // The site, the server object and the item are set before the verb, so the window already has
    // an item to show when it is activated.
    EXPECT_EQ(object_->SetClientSite(&host_), S_OK);
    EXPECT_EQ(properties_->SetServerObject(server_.get()), S_OK);
    EXPECT_EQ(properties_->SetItem(item_.get()), S_OK);
    const RECT position{0, 0, 400, 300};
    EXPECT_EQ(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &host_, 0, host_.window, &position), S_OK);
    Ref<IOleInPlaceObject> inPlace;
    EXPECT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(inPlace.put())), S_OK);
    HWND window = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&window), S_OK);
    return window;
  }
  // The item's name as the server has it now.
  std::string ServerName() {
    // A new object is opened and fetched, because item_ is shared with the control and could show
    // an edit the server never received.
    Ref<IItemObj> fresh;
    EXPECT_EQ(server_->OpenItem(Bstr("Document-103"), fresh.put()), S_OK);
    LONG status = -1;
    fresh->Fetch(&status);
    BSTR name = nullptr;
    fresh->GetDisplayName(&name);
    return Take(name);
  }

  Host host_;
  Ref<IOleControl> control_;
  Ref<IOleObject> object_;
  Ref<IPropertyControl> properties_;
  Ref<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  Ref<IServerObject> server_;
  Ref<IItemObj> item_;
};

TEST_F(PropertyControlTest, ShowsTheItemAsLinesInAChildOfTheHostAndReportsAnEditOnce) {
  HWND window = Activate();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), host_.window);
  EXPECT_EQ(host_.activations, 1);
  const std::u16string shown = WindowText(window);
  EXPECT_NE(shown.find(u"handle: Document-103\r\n"), std::u16string::npos) << com::Utf8(shown.c_str());
  EXPECT_NE(shown.find(u"displayname: Aurora design notes"), std::u16string::npos);
  EXPECT_NE(shown.find(u"summary: "), std::u16string::npos);
  EXPECT_EQ(host_.changes, 0) << "showing the item is no edit";

  // Each text is built from the one first shown and not from the step before, and changes is a
  // running total. A read-only line and an unchanged text report nothing, the new name counts
  // once, its repetition adds nothing, and the added summary brings the total to 2.
  struct Step {
    const char* name;
    std::u16string text;
    int changes;  // reported so far
  } steps[] = {
      {"a read-only line", WithLine(shown, u"handle", u"Document-1"), 0},
      {"the same text", shown, 0},
      {"the name", WithLine(shown, u"displayname", u"Aurora design notes v2"), 1},
      {"the same edit again", WithLine(shown, u"displayname", u"Aurora design notes v2"), 1},
      {"the summary too", WithLine(WithLine(shown, u"displayname", u"Aurora design notes v2"), u"summary", u"Final"), 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Edit(window, step.text);
    EXPECT_EQ(host_.changes, step.changes);
  }
  EXPECT_EQ(ServerName(), "Aurora design notes") << "nothing is written before Apply";
}

TEST_F(PropertyControlTest, ApplyWritesTheEditToTheServerAndARefusedApplyKeepsIt) {
  HWND window = Activate();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(properties_->Apply(), S_OK) << "nothing to apply";
  Edit(window, WithLine(WindowText(window), u"displayname", u"Aurora design notes v2"));
  // The planned failure hits one update only, which is why the second Apply below succeeds without
  // clearing it.
  sim::InjectFailure(sim::Operation::kUpdate, sim::Failure::Status(-403));
  EXPECT_TRUE(FAILED(properties_->Apply()));
  // The refused Apply must leave the server's name alone while the window keeps the user's text,
  // so the edit can be tried again.
  EXPECT_EQ(ServerName(), "Aurora design notes");
  EXPECT_NE(WindowText(window).find(u"displayname: Aurora design notes v2"), std::u16string::npos)
      << "the edit is still shown";
  EXPECT_EQ(properties_->Apply(), S_OK) << "the next try, without the failure";
  EXPECT_EQ(ServerName(), "Aurora design notes v2");
  EXPECT_NE(WindowText(window).find(u"displayname: Aurora design notes v2"), std::u16string::npos);
  // Applied: the text shown is the item's own again, so sending it back is no change.
  const int reported = host_.changes;
  Edit(window, WindowText(window));
  EXPECT_EQ(host_.changes, reported);
}

TEST_F(PropertyControlTest, DeactivationTakesTheWindowAwayAndCloseGivesTheSiteBack) {
  HWND window = Activate();
  ASSERT_TRUE(IsWindow(window));
  // Taken while the control is active. The count also includes the fixture's own hold, so the end
  // of the test checks the difference and not a fixed number.
  const ULONG withSite = host_.references;
  Ref<IOleInPlaceObject> inPlace;
  ASSERT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(inPlace.put())), S_OK);
  EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(host_.deactivations, 1);
  // Starts as a non-null marker to show that the failing GetWindow clears its output itself.
  HWND none = reinterpret_cast<HWND>(0x1);
  EXPECT_EQ(inPlace->GetWindow(&none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  // Deactivation only removes the window. The control keeps its client site until it is closed.
  EXPECT_EQ(object_->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(host_.references, withSite - 1) << "the control's reference on its site";
}

}  // namespace
}  // namespace vnclient::testing
