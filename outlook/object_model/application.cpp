/*
 * Implements the root automation object: it owns the main window object, the inspectors collection
 * and the open context menu, and answers script calls by DISPID. Calls arrive in Member, which
 * checks the kind of call before doing any work, while the host drives the life cycle through
 * Startup, the context menu methods and Closing. Events go out to the connected sinks, with an
 * extra reference held around each Fire. Creation goes through NewApplication, which rejects a
 * half-built object, and the class factory then hands out that one instance.
 */
#include "object_model/application.h"

#include <new>
#include <string>

#include "platform/win32.h"

#include "object_model/collection.h"
#include "object_model/name_space.h"
#include "vnoutlook/object_model_ids.h"

namespace vnoutlook {
namespace {

// These numbers link the name table below to the switch in Member; a new member needs an entry in
// both.
constexpr DISPID kVersion = 1;
constexpr DISPID kGetNamespace = 2;
constexpr DISPID kActiveExplorer = 3;
constexpr DISPID kExplorers = 4;
constexpr DISPID kInspectors = 5;
constexpr DISPID kQuit = 6;
constexpr unsigned kBuild = 1000;  // the build number the version text reports
constexpr LONG kFolderContextMenu = 2;  // OlContextMenu: a folder's

const vnp::DispatchMember kApplicationMembers[] = {
    {u"Version", kVersion},       {u"GetNamespace", kGetNamespace}, {u"ActiveExplorer", kActiveExplorer},
    {u"Explorers", kExplorers},   {u"Inspectors", kInspectors},     {u"Quit", kQuit},
};
const vnp::DispatchMembers kApplicationMemberTable(kApplicationMembers);

// Creates nothing: it holds a reference to the running application and answers each request with
// an interface on that same object.
class ApplicationFactory final : public UnknownImpl<IClassFactory, IID_IClassFactory> {
 public:
  explicit ApplicationFactory(IDispatch* application) : application_(application) { application_->AddRef(); }
  ~ApplicationFactory() { application_->Release(); }
  ApplicationFactory(const ApplicationFactory&) = delete;
  ApplicationFactory& operator=(const ApplicationFactory&) = delete;

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An existing object cannot become part of another one, so aggregation is refused.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // QueryInterface adds the caller's reference and also reports an interface the application
    // lacks.
    return application_->QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  IDispatch* application_;
};

}  // namespace

// The allocations do not throw, so a member can be null after construction; NewApplication tests
// for this. A null explorer is normal when no window was asked for.
Application::Application(HostCorePtr core, bool withExplorer)
    : SourceObject(u"Application", kApplicationMemberTable, core, DIID_ApplicationEvents),
      explorer_(withExplorer ? new (std::nothrow) Explorer(core) : nullptr),
      inspectors_(new (std::nothrow) Inspectors(core)) {}

// The null tests matter because NewApplication also releases objects whose parts could not be
// allocated.
Application::~Application() {
  if (contextMenu_ != nullptr) contextMenu_->Release();
  if (explorer_ != nullptr) explorer_->Release();
  if (inspectors_ != nullptr) inspectors_->Release();
}

void Application::Startup() {
  // A sink may drop the last outside reference while it handles the event; this one keeps the
  // object alive until Fire has returned.
  AddRef();
  Events().Fire(DISPID_AppStartup, nullptr, 0);
  Release();
}

HRESULT Application::ShowFolderContextMenu(IDispatch* folder) {
  if (folder == nullptr) return E_INVALIDARG;
  // Closing first means sinks hear ContextMenuClose for the old menu before the display event for
  // the new one.
  CloseContextMenu();
  // Stored in the member before the event fires, so ContextMenu() already returns the new menu
  // while sinks add to it. The menu then stays open until CloseContextMenu.
  contextMenu_ = new (std::nothrow) CommandBar(Core());
  if (contextMenu_ == nullptr) return E_OUTOFMEMORY;
  VARIANT arguments[] = {DispatchArgument(contextMenu_), DispatchArgument(folder)};
  AddRef();
  Events().Fire(DISPID_AppFolderContextMenuDisplay, arguments, 2);
  Release();
  return S_OK;
}

void Application::CloseContextMenu() {
  if (contextMenu_ == nullptr) return;
  VARIANT menu;
  VariantInit(&menu);
  menu.vt = VT_I4;
  menu.lVal = kFolderContextMenu;
  AddRef();
  Events().Fire(DISPID_AppContextMenuClose, &menu, 1);
  Release();
  // The event has fired with the menu still in place; now the member is cleared before Close, so
  // ContextMenu() no longer returns a menu that is being taken down.
  CommandBar* closed = contextMenu_;
  contextMenu_ = nullptr;
  closed->Close();
  closed->Release();
}

// The order is what sinks rely on: menu, explorer and inspectors close first, then Quit is fired,
// and only then are the sinks dropped. Clearing them earlier would lose the Quit event.
void Application::Closing() {
  CloseContextMenu();
  if (explorer_ != nullptr) explorer_->Close();
  if (inspectors_ != nullptr) inspectors_->CloseAll();
  AddRef();
  Events().Fire(DISPID_AppQuit, nullptr, 0);
  Events().Clear();
  Release();
}

HRESULT Application::Member(DISPID member, vnp::DispatchCall& call) {
  switch (member) {
    case kVersion: {
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      // With a major version of 16 the text is "16.0.0.1000". It is plain ASCII, so widening it
      // character by character is exact.
      const std::string text = std::to_string(Core()->Major()) + ".0.0." + std::to_string(kBuild);
      return call.ReturnString(std::u16string(text.begin(), text.end()).c_str());
    }
    case kGetNamespace: {
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      HRESULT hr = call.ExpectArguments(1, 1);
      // Stays null if the argument count is wrong, since GetString is then skipped; a null string
      // also counts as not being "MAPI".
      BSTR type = nullptr;
      if (SUCCEEDED(hr)) hr = call.GetString(0, &type);
      if (FAILED(hr)) return hr;
      // "MAPI" is the only namespace Outlook has.
      const bool mapi = type != nullptr && lstrcmpiW(type, u"MAPI") == 0;
      // Freed before the result is tested, so both outcomes release it. The comparison ignored
      // case, so "mapi" was accepted too.
      SysFreeString(type);
      if (!mapi) return Raise(call, E_INVALIDARG);
      Held<IDispatch> nameSpace(NewNameSpace(Core()));
      if (nameSpace.p == nullptr) return Raise(call, E_OUTOFMEMORY);
      return call.ReturnDispatch(nameSpace.p);
    }
    case kActiveExplorer:
      // Accepted both as a method and as a property read; without a window the result is an empty
      // object reference.
      if (!call.IsMethod() && !call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      return call.ReturnDispatch(explorer_);
    case kExplorers: {
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      // Holds one entry or none, as there is at most one explorer; without a window the caller
      // gets an empty collection rather than an error.
      std::vector<IDispatch*> explorers;
      if (explorer_ != nullptr) explorers.push_back(explorer_);
      Held<IDispatch> collection(NewHeldCollection(u"Explorers", Core(), explorers));
      if (collection.p == nullptr) return Raise(call, E_OUTOFMEMORY);
      return call.ReturnDispatch(collection.p);
    }
    case kInspectors:
      if (!call.IsPropertyGet()) return DISP_E_MEMBERNOTFOUND;
      return call.ReturnDispatch(inspectors_);
    case kQuit:
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      // Outlook closes once the call returned: its loop ends, then Closing runs.
      PostQuitMessage(0);
      return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// A missing explorer counts as failure only if one was requested. Releasing the incomplete object
// runs the destructor, which frees the parts that were created.
Application* NewApplication(HostCorePtr core, bool withExplorer) {
  Application* application = new (std::nothrow) Application(std::move(core), withExplorer);
  if (application != nullptr && (application->OpenInspectors() == nullptr ||
                                 (withExplorer && application->ActiveExplorer() == nullptr))) {
    application->Release();
    return nullptr;
  }
  return application;
}

// Null when out of memory. The factory takes its own reference, so the caller keeps the one it
// had.
IClassFactory* NewApplicationFactory(IDispatch* application) { return new (std::nothrow) ApplicationFactory(application); }

}  // namespace vnoutlook
