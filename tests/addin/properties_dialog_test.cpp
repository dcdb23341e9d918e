// The properties dialog with a recording control in place of the client's: what the dialog
// answers the control as its site, where and how it activates it, the Apply button's states,
// and that a control keeping its site after the dialog has gone reaches a live object.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "addin/addin_module.h"
#include "addin/properties_dialog.h"
#include "addin/server_map.h"
#include "platform/ole.h"
#include "platform/testing/display.h"
#include "platform/testing/ui_responder.h"
#include "vnclient/registration.h"

namespace {

using CallLog = std::vector<std::string>;

// What the last control was given; it outlives the control.
struct ControlRecord {
  // The interface pointers in this record carry no reference; they serve for comparing addresses.
  IOleClientSite* verbSite = nullptr;
  HWND verbParent = nullptr;
  RECT verbRect{};
  SIZEL extent{};
  ULONG passedServerId = 0;  // the server object is released after the call
  IItemObj* passedItem = nullptr;
};

// A control that records what its host asks, keeps its site like an ActiveX control does,
// and answers Apply from a script.
class RecordingControl final : public IOleControl,
                               public IOleObject,
                               public IOleInPlaceObject,
                               public IConnectionPointContainer,
                               public IPropertyControl {
 public:
  // The log, the record and the answers are references to the factory's members, so they remain
  // readable after the control has deleted itself.
  RecordingControl(CallLog& log, ControlRecord& record, std::deque<HRESULT>& applyAnswers, IOleClientSite** keptSite)
      : record(record), log_(log), applyAnswers_(applyAnswers), keptSite_(keptSite), events_(Container(), DIID_IPropertyControlEvents) {
    points_.Add(&events_);
  }
  // Without a place to keep it, the site is released with the control.
  ~RecordingControl() {
    // The control's reference moves to *keptSite_ without a Release, so whoever reads it from
    // there has to release it.
    if (keptSite_ != nullptr) {
      *keptSite_ = site_;
    } else if (site_ != nullptr) {
      site_->Release();
    }
  }

  // Each branch casts to the base that owns the interface, since the bases have different
  // addresses. IUnknown always yields the IOleControl part, which keeps the object's COM identity
  // the same through every interface.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleControl)) {
      *object = static_cast<IOleControl*>(this);
    } else if (IsEqualIID(riid, IID_IOleObject)) {
      *object = static_cast<IOleObject*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceObject) || IsEqualIID(riid, IID_IOleWindow)) {
      *object = static_cast<IOleInPlaceObject*>(this);
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
      *object = Container();
    } else if (IsEqualIID(riid, IID_IPropertyControl) || IsEqualIID(riid, IID_IDispatch)) {
      *object = static_cast<IPropertyControl*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    // The count starts at 1 for the creator, and the last Release runs the destructor, which is
    // where the site is released or handed over.
    if (left == 0) delete this;
    return left;
  }

  // IOleControl.
  HRESULT GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
  HRESULT OnMnemonic(MSG*) override { return E_NOTIMPL; }
  HRESULT OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT FreezeEvents(BOOL) override { return S_OK; }

  // IOleObject.
  HRESULT SetClientSite(IOleClientSite* site) override {
    log_.push_back("SetClientSite");
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot drop its count to zero in between.
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT GetClientSite(IOleClientSite** site) override {
    *site = site_;
    if (site_ != nullptr) site_->AddRef();
    return S_OK;
  }
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD) override { return S_OK; }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  // The rectangle is copied because the pointer is only good during the call. The answer comes
  // from `activation`, which lets a test play a control that refuses to activate.
  HRESULT DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT position) override {
    log_.push_back("DoVerb " + std::to_string(verb));
    record.verbSite = site;
    record.verbParent = parent;
    record.verbRect = *position;
    return activation;
  }
  HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  // The extent is stored in the unit the host passes, and the aspect goes into the log, where 1 is
  // DVASPECT_CONTENT.
  HRESULT SetExtent(DWORD aspect, SIZEL* size) override {
    log_.push_back("SetExtent " + std::to_string(aspect));
    record.extent = *size;
    return S_OK;
  }
  HRESULT GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleInPlaceObject.
  HRESULT GetWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT InPlaceDeactivate() override {
    log_.push_back("InPlaceDeactivate");
    return S_OK;
  }
  HRESULT UIDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(LPCRECT, LPCRECT) override { return S_OK; }
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }

  // IConnectionPointContainer: the one event point.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override { return points_.EnumConnectionPoints(points); }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    return points_.FindConnectionPoint(riid, point);
  }

  // IPropertyControl.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // The comma expression logs the call with its argument and then answers S_OK; the setters below
  // work the same way, so the log shows both order and values.
  HRESULT SetPageStyle(LONG style) override { return log_.push_back("PageStyle " + std::to_string(style)), S_OK; }
  HRESULT SetTabStyle(LONG style) override { return log_.push_back("TabStyle " + std::to_string(style)), S_OK; }
  HRESULT SetMode(LONG mode) override { return log_.push_back("Mode " + std::to_string(mode)), S_OK; }
  HRESULT SetServerObject(IServerObject* server) override {
    // The id is read during the call, because no reference to the server object is kept.
    if (server != nullptr) server->GetId(&record.passedServerId);
    return log_.push_back("Server"), S_OK;
  }
  HRESULT SetItem(IItemObj* item) override {
    // Stored without AddRef, so the control does not disturb the item's reference count that the
    // tests measure.
    record.passedItem = item;
    return log_.push_back("Item"), S_OK;
  }
  HRESULT Apply() override {
    log_.push_back("Apply");
    // Each call uses up one scripted answer; once the script is empty, every Apply succeeds.
    if (applyAnswers_.empty()) return S_OK;
    const HRESULT answer = applyAnswers_.front();
    applyAnswers_.pop_front();
    return answer;
  }

  // The control reports a change to its advised sinks.
  void ReportChange() { events_.FireDispatch(vnclient::kPropertyControlChanged, nullptr, 0); }
  size_t Sinks() const { return events_.SinkCount(); }
  // Returns the site without adding a reference, unlike GetClientSite, so the caller must not
  // release it.
  IOleClientSite* Site() const { return site_; }

  HRESULT activation = S_OK;
  ControlRecord& record;

 private:
  IConnectionPointContainer* Container() { return static_cast<IConnectionPointContainer*>(this); }

  CallLog& log_;
  std::deque<HRESULT>& applyAnswers_;
  IOleClientSite** keptSite_;
  // The creator's own reference, which CreateInstance gives up once the host has its interface.
  ULONG references_ = 1;
  IOleClientSite* site_ = nullptr;
  // Declared before points_, which holds its address; members are destroyed in reverse order, so
  // the list goes first.
  vnp::ConnectionPoint events_;
  vnp::ConnectionPointList points_;
};

// Makes one RecordingControl per creation (the test reaches the last one), or fails.
class ControlFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // The comma expression clears the result and returns the error. The success path takes no
    // reference, since this object's counts are fixed.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return *object = nullptr, E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  // The factory is a member of the fixture and lives as long as it does, so AddRef and Release
  // answer constants and never delete it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override {
    *object = nullptr;
    // Stands in for a control that cannot be created; the output pointer is already null here.
    if (fail) return REGDB_E_CLASSNOTREG;
    // With keepSite set, the control gets the address of keptSite and leaves its site there when
    // it is destroyed.
    auto* control = new RecordingControl(log, record, applyAnswers, keepSite ? &keptSite : nullptr);
    control->activation = activation;
    const HRESULT hr = control->QueryInterface(riid, object);
    // A plain pointer without a reference: it must not keep the control alive, or the destructor's
    // handling of the site would never run when the dialog lets go.
    last = control;
    // Gives up the creator's reference, leaving the one QueryInterface took for the host as the
    // only one.
    control->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

  CallLog log;
  ControlRecord record;
  std::deque<HRESULT> applyAnswers;
  bool keepSite = false;  // the control never releases its site: it ends up here
  // Owns the reference the control left behind, so a test that sets keepSite has to release it.
  IOleClientSite* keptSite = nullptr;
  HRESULT activation = S_OK;
  bool fail = false;
  RecordingControl* last = nullptr;  // alive while the dialog holds it
};

// Runs a step with the dialog once it is up, then presses the scripted buttons.
class StepResponder final : public vnp::testing::UiResponder {
 public:
  using Step = std::function<void(HWND dialog)>;
  explicit StepResponder(Step step) : step_(std::move(step)) {}
  // Records the box and answers with its default button, so an unexpected message does not block
  // the test and can be checked afterwards.
  int AnswerMessageBox(const vnp::testing::MessageBoxRequest& request) override {
    boxes.push_back(request);
    return request.defaultButton;
  }
  void DriveDialog(const vnp::testing::DialogRequest& request) override {
    dialogs.push_back(request);
    step_(request.dialog);  // each step ends the dialog
  }
  std::vector<vnp::testing::MessageBoxRequest> boxes;
  std::vector<vnp::testing::DialogRequest> dialogs;

 private:
  Step step_;
};

// The message goes straight to the dialog, so it arrives even when the button is disabled, and the
// call returns only after the dialog has handled it.
void Press(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool ApplyButtonEnabled(HWND dialog) { return IsWindowEnabled(GetDlgItem(dialog, kApplyButtonId)) != FALSE; }

class PropertiesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    // The recording control is found before the client's own, whose classes come after it.
    vnclient::RevokeClientClasses();
    // REGCLS_MULTIPLEUSE lets one registration serve repeated creations, which a test that shows
    // the dialog more than once depends on.
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_PropertyControl, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &factoryCookie_));
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    previousInstance_ = AddinInstance();
    module_ = LoadLibraryW(u"VNOLAddin.dll");
    ASSERT_NE(module_, nullptr);
    SetAddinInstance(module_);  // the dialog template and the strings are the module's
    IServerObject* server = nullptr;
    ASSERT_EQ(S_OK, FindServerById(kSampleServerId, &server, nullptr));
    BSTR handle = SysAllocString(u"Collection-15");
    // The result is checked only after the string and the server reference are released, so a
    // failed open leaves neither behind.
    const HRESULT hr = server->OpenItem(handle, &item_);
    SysFreeString(handle);
    server->Release();
    ASSERT_EQ(S_OK, hr);
  }
  void TearDown() override {
    vnp::testing::InstallUiResponder(nullptr);
    // Display settings are changed for the process, so the defaults are restored for the tests
    // that follow.
    vnp::testing::SetDisplaySettings(vnp::testing::DisplaySettings{});
    if (item_ != nullptr) item_->Release();
    SetAddinInstance(previousInstance_);
    if (module_ != nullptr) FreeLibrary(module_);
    // The registration points at factory_, a member of the fixture, so it has to be revoked before
    // the fixture is destroyed.
    CoRevokeClassObject(factoryCookie_);
    CoUninitialize();
  }

  // Shows the dialog with a step run while it is up: its result.
  INT_PTR Show(StepResponder::Step step) {
    auto responder = std::make_shared<StepResponder>(std::move(step));
    // Kept in the fixture so that a test can look at the recorded boxes after the dialog has
    // ended.
    responder_ = responder;
    vnp::testing::InstallUiResponder(responder);
    INT_PTR result = 0;
    EXPECT_EQ(S_OK, ShowItemProperties(nullptr, item_, &result));
    return result;
  }
  // COM has no call to read a count, so this adds a reference and returns what Release reports,
  // leaving the count as it was.
  ULONG ItemReferences() {
    item_->AddRef();
    return item_->Release();
  }

  static constexpr ULONG kSampleServerId = 1;
  ControlFactory factory_;
  DWORD factoryCookie_ = 0;
  HINSTANCE previousInstance_ = nullptr;
  HMODULE module_ = nullptr;
  IItemObj* item_ = nullptr;
  std::shared_ptr<StepResponder> responder_;
};

TEST_F(PropertiesDialogTest, QueryInterfaceGivesTheSiteEventAndInPlaceParts) {
  VNPropsDlg* dialog = nullptr;
  ASSERT_EQ(S_OK, VNPropsDlg::Create(nullptr, item_, &dialog));
  void* const clientSite = static_cast<IOleClientSite*>(dialog);
  void* const inPlaceSite = static_cast<IOleInPlaceSite*>(dialog);
  void* const events = static_cast<IDispatch*>(dialog);
  // The parts must lie at different addresses, otherwise a wrong cast in QueryInterface would go
  // unnoticed by the comparisons below.
  ASSERT_NE(clientSite, inPlaceSite);
  ASSERT_NE(clientSite, events);
  struct Case {
    const char* name;
    const IID* iid;
    void* expected;  // null: E_NOINTERFACE
  } cases[] = {
      {"IUnknown", &IID_IUnknown, clientSite},
      {"IOleClientSite", &IID_IOleClientSite, clientSite},
      {"IOleWindow", &IID_IOleWindow, inPlaceSite},
      {"IOleInPlaceSite", &IID_IOleInPlaceSite, inPlaceSite},
      {"IDispatch", &IID_IDispatch, events},
      {"the control's events", &DIID_IPropertyControlEvents, events},
      {"IOleObject", &IID_IOleObject, nullptr},
      {"IOleControl", &IID_IOleControl, nullptr},
      {"IConnectionPointContainer", &IID_IConnectionPointContainer, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a non-null value shows that a refused interface really sets the pointer to
    // null.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.expected != nullptr ? S_OK : E_NOINTERFACE, dialog->QueryInterface(*c.iid, &object));
    EXPECT_EQ(c.expected, object);
  }
  // One count behind every part: the references taken above through three parts.
  EXPECT_EQ(8u, dialog->AddRef());
  // Create gives 1 reference and the six successful queries add 6, making 7; AddRef makes 8 and
  // this Release returns to 7. The loop below drops six more, leaving the one from Create.
  EXPECT_EQ(7u, static_cast<IDispatch*>(dialog)->Release());
  for (int i = 0; i < 6; ++i) static_cast<IOleInPlaceSite*>(dialog)->Release();
  // Taken while the dialog still holds its item reference, so the count must be exactly one lower
  // after the last release.
  const ULONG withDialog = ItemReferences();
  EXPECT_EQ(0u, static_cast<IOleClientSite*>(dialog)->Release());
  EXPECT_EQ(withDialog - 1, ItemReferences()) << "the last release deletes the dialog and its item reference";
}

TEST_F(PropertiesDialogTest, SiteAnswersWithoutAWindow) {
  VNPropsDlg* dialog = nullptr;
  ASSERT_EQ(S_OK, VNPropsDlg::Create(nullptr, item_, &dialog));
  // The outputs start as non-null values, so the null checks prove that the methods clear them
  // even when they fail.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(0x1);
  IOleContainer* container = reinterpret_cast<IOleContainer*>(0x1);
  EXPECT_EQ(E_NOTIMPL, dialog->GetMoniker(0, 0, &moniker));
  EXPECT_EQ(nullptr, moniker);
  EXPECT_EQ(E_NOINTERFACE, dialog->GetContainer(&container));
  EXPECT_EQ(nullptr, container);
  EXPECT_EQ(S_FALSE, dialog->ContextSensitiveHelp(TRUE));
  EXPECT_EQ(E_NOTIMPL, dialog->Scroll(SIZE{1, 1}));
  EXPECT_EQ(E_NOTIMPL, dialog->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr));
  // Only the change event's DISPID is accepted; another number is reported as an unknown member.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, dialog->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(dialog->ApplyEnabled());
  EXPECT_EQ(S_FALSE, dialog->Apply()) << "nothing to apply";
  // The change event alone turns Apply on, even with no window. Apply then gets past its "nothing
  // to apply" answer, S_FALSE, and fails because there is no control.
  EXPECT_EQ(S_OK, dialog->Invoke(vnclient::kPropertyControlChanged, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr,
                                 nullptr, nullptr));
  EXPECT_TRUE(dialog->ApplyEnabled());
  EXPECT_EQ(E_UNEXPECTED, dialog->Apply()) << "enabled, but no control to apply through";
  HWND window = reinterpret_cast<HWND>(0x1);
  EXPECT_EQ(E_FAIL, dialog->GetWindow(&window));
  EXPECT_EQ(nullptr, window);
  dialog->Release();
}

TEST_F(PropertiesDialogTest, ControlFillsTheDialogDownTo4PixelsAboveOkWithItsExtentInHimetric) {
  // Two resolutions show that the extent is calculated from the display's dpi and not from a fixed
  // 96.
  for (int dpi : {96, 120}) {
    SCOPED_TRACE(dpi);
    vnp::testing::DisplaySettings display;
    display.logPixelsX = dpi;
    display.logPixelsY = dpi;
    ASSERT_TRUE(vnp::testing::SetDisplaySettings(display));
    // The factory's log runs on across dialogs, so it is emptied to leave only this round's calls.
    factory_.log.clear();
    RECT client{};
    RECT ok{};
    bool applyEnabledAtStart = true;
    const INT_PTR result = Show([&](HWND dialog) {
      GetClientRect(dialog, &client);
      GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
      // Passing 2 points converts both corners of the rectangle, from screen coordinates to the
      // dialog's client area, which is what verbRect is measured in.
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&ok), 2);
      applyEnabledAtStart = ApplyButtonEnabled(dialog);
      ASSERT_NE(factory_.last, nullptr);
      EXPECT_EQ(1u, factory_.last->Sinks()) << "the dialog listens to the control";
      EXPECT_EQ(dialog, factory_.record.verbParent);
      Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, result);
    EXPECT_FALSE(applyEnabledAtStart);
    const RECT& placed = factory_.record.verbRect;
    EXPECT_EQ(client.left, placed.left);
    EXPECT_EQ(client.top, placed.top);
    EXPECT_EQ(client.right, placed.right);
    // The control ends kControlGapPixels above the OK button, which keeps the button row
    // uncovered.
    EXPECT_EQ(ok.top - kControlGapPixels, placed.bottom);
    EXPECT_GT(placed.bottom, placed.top);
    // HIMETRIC has 2540 units to the inch: 100 pixels come to 2646 at 96 dpi and to 2117 at 120
    // dpi, rounded to the nearest unit.
    EXPECT_EQ(std::lround((placed.right - placed.left) * 2540.0 / dpi), factory_.record.extent.cx);
    EXPECT_EQ(std::lround((placed.bottom - placed.top) * 2540.0 / dpi), factory_.record.extent.cy);
    // The order matters: the site and the extent come before activation, DoVerb -5
    // (OLEIVERB_INPLACEACTIVATE), and the styles, mode, server and item only after it.
    // Deactivation comes last, when the dialog ends.
    EXPECT_EQ((CallLog{"SetClientSite", "SetExtent 1", "DoVerb -5", "PageStyle 49", "TabStyle 48", "Mode 0", "Server",
                       "Item", "InPlaceDeactivate"}),
              factory_.log);
  }
}

TEST_F(PropertiesDialogTest, TheItemAndItsServerObjectArePassedToTheActivatedControl) {
  Show([&](HWND dialog) {
    // These checks run inside the step because factory_.last is valid only while the dialog holds
    // the control.
    EXPECT_EQ(item_, factory_.record.passedItem);
    EXPECT_EQ(kSampleServerId, factory_.record.passedServerId);
    // The site passed to DoVerb must be the same interface pointer the control received in
    // SetClientSite.
    EXPECT_EQ(factory_.last->Site(), factory_.record.verbSite);
    Press(dialog, IDOK);
  });
}

TEST_F(PropertiesDialogTest, OkWithoutAChangeClosesAtOnceApplyingNothing) {
  factory_.log.clear();
  const INT_PTR result = Show([&](HWND dialog) {
    EXPECT_FALSE(ApplyButtonEnabled(dialog));
    Press(dialog, IDOK);
  });
  EXPECT_EQ(IDOK, result) << "OK without a change closes at once";
  EXPECT_EQ(0, std::count(factory_.log.begin(), factory_.log.end(), "Apply")) << "nothing was applied";
}

TEST_F(PropertiesDialogTest, ApplyFollowsTheControlsChangesAndAFailedApplyKeepsTheDialog) {
  // The answers are used in order: the Apply button takes S_OK, the first OK takes E_FAIL and the
  // second OK takes S_OK.
  factory_.applyAnswers = {S_OK, E_FAIL, S_OK};
  std::vector<bool> states;
  const INT_PTR result = Show([&](HWND dialog) {
    RecordingControl* control = factory_.last;
    // The event travels from the control through its connection point to the dialog's Invoke,
    // which enables the button before this call returns.
    control->ReportChange();
    states.push_back(ApplyButtonEnabled(dialog));  // a change enables Apply
    Press(dialog, kApplyButtonId);                 // accepted
    states.push_back(ApplyButtonEnabled(dialog));
    Press(dialog, kApplyButtonId);  // disabled: nobody can press it
    control->ReportChange();
    Press(dialog, IDOK);  // refused by the control
    // After the refused OK the window must still exist with Apply enabled, so the pending change
    // can be tried again.
    states.push_back(IsWindow(dialog) && ApplyButtonEnabled(dialog));
    Press(dialog, IDOK);  // accepted: the dialog ends
  });
  EXPECT_EQ(IDOK, result);
  EXPECT_EQ((std::vector<bool>{true, false, true}), states);
  // Four presses give three Apply calls: the press on the disabled button reached the dialog but
  // did not reach the control.
  EXPECT_EQ(3, std::count(factory_.log.begin(), factory_.log.end(), "Apply"));
  EXPECT_TRUE(responder_->boxes.empty());
}

TEST_F(PropertiesDialogTest, AControlRefusingActivationIsPassedNothingAndTheDialogStillWorks) {
  factory_.activation = E_FAIL;
  factory_.log.clear();
  bool applyEnabledAtStart = true;
  const INT_PTR result = Show([&](HWND dialog) {
    applyEnabledAtStart = ApplyButtonEnabled(dialog);
    Press(dialog, IDOK);
  });
  EXPECT_EQ(IDOK, result);
  EXPECT_FALSE(applyEnabledAtStart);
  // After the failed DoVerb no style, mode, server or item call follows, yet the control is still
  // deactivated when the dialog closes.
  EXPECT_EQ((CallLog{"SetClientSite", "SetExtent 1", "DoVerb -5", "InPlaceDeactivate"}), factory_.log);
}

TEST_F(PropertiesDialogTest, WithoutTheControlTheDialogEndsAtOnceWithMinusOne) {
  factory_.fail = true;
  bool driven = false;
  // Show still expects S_OK from ShowItemProperties here; the failure is visible only in the
  // dialog result of -1.
  const INT_PTR result = Show([&](HWND) { driven = true; });
  EXPECT_EQ(-1, result);
  EXPECT_FALSE(driven) << "the dialog never came up";
  EXPECT_TRUE(responder_->boxes.empty()) << "no message from the dialog";
}

TEST_F(PropertiesDialogTest, AControlKeepingItsSiteAfterTheDialogEndedReachesALiveObject) {
  factory_.keepSite = true;
  // Taken before the dialog exists, as the baseline that the item's count must return to at the
  // end.
  const ULONG before = ItemReferences();
  EXPECT_EQ(IDCANCEL, Show([&](HWND dialog) { Press(dialog, IDCANCEL); }));
  // The control is gone; the site it never released is the dialog, still alive with its item.
  IOleClientSite* site = factory_.keptSite;
  ASSERT_NE(site, nullptr);
  // The one extra reference is the dialog's own hold on the item, which shows that the dialog
  // object has outlived its window.
  EXPECT_EQ(before + 1, ItemReferences());
  IOleInPlaceSite* inPlace = nullptr;
  // This adds a second reference to the dialog, and it is released below so that the site's final
  // Release can reach zero.
  ASSERT_EQ(S_OK, site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)));
  HWND window = reinterpret_cast<HWND>(0x1);
  EXPECT_EQ(E_FAIL, inPlace->GetWindow(&window)) << "the window has gone";
  EXPECT_EQ(nullptr, window);
  RECT position{1, 1, 1, 1};
  // The window is gone and null is passed for the other outputs, yet the call succeeds; the
  // starting rectangle is empty, so a positive height proves it was filled in.
  EXPECT_EQ(S_OK, inPlace->GetWindowContext(nullptr, nullptr, &position, nullptr, nullptr));
  EXPECT_GT(position.bottom, position.top) << "the control's rectangle is still the dialog's";
  inPlace->Release();
  EXPECT_EQ(0u, site->Release()) << "the control's reference was the last";
  // With the dialog deleted, its item reference is gone as well and the count is back at the
  // baseline.
  EXPECT_EQ(before, ItemReferences());
}

}  // namespace
