// The host: Outlook's user-interface thread, its start and end, and its message loop.
#include "vnoutlook/host.h"

#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "host/expanded_folders.h"
#include "host/host_access.h"
#include "host/opened_stores.h"
#include "object_model/application.h"
#include "object_model/item_windows.h"
#include "object_model/item.h"
#include "object_model/simulation_state.h"
#include "object_model/ui_call_timer.h"
#include "vnoutlook/addins.h"
#include "vnoutlook/object_model_ids.h"
#include "vnoutlook/registration.h"
#include "platform/win32.h"

namespace vnoutlook {
namespace {

// Wakes the loop for work queued by RunOnUiThread. The work itself waits in the host's own
// queue: a posted message carries nothing the loop would call.
constexpr UINT kWorkQueuedMessage = WM_APP + 0x31;
// How often a loop with nothing to do looks for idle routines that fell due.
constexpr DWORD kIdleCheckMs = 50;

constexpr ULONG kLogonFlags = MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_LOGON_UI;

constexpr const char16_t* kMainWindowTitle = u"Outlook";
constexpr int kMainWindowWidth = 1024;
constexpr int kMainWindowHeight = 768;

// Outlook's main window: found by its class (the desktop client centres its progress
// window on it), never shown.
LRESULT CALLBACK MainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

HRESULT CreateMainWindow(HWND* window) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = MainWindowProcedure;
  windowClass.lpszClassName = kMainWindowClass;
  // A second host of the process finds the class registered already.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return HRESULT_FROM_WIN32(GetLastError());
  *window = CreateWindowExW(0, kMainWindowClass, kMainWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                            kMainWindowWidth, kMainWindowHeight, nullptr, nullptr, nullptr, nullptr);
  return *window != nullptr ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

}  // namespace

// Work RunOnUiThread hands to the user-interface thread. Host::State holds it, so it is not
// in the anonymous namespace.
struct QueuedUiWork {
  std::function<void()> run;
  HANDLE done = nullptr;  // set once run
};

struct Host::State {
  HostOptions options;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  HANDLE started = nullptr;
  HRESULT startResult = S_OK;

  // Owned by the user-interface thread.
  bool mapiInitialized = false;
  LPMAPISESSION session = nullptr;
  OpenedStores stores;
  HostCorePtr core;
  ExpandedFolders expanded;  // the navigation pane's, closed with the explorer
  Application* application = nullptr;
  HWND mainWindow = nullptr;
  DWORD classCookie = 0;
  DWORD activeCookie = 0;
  std::unique_ptr<AddinHost> addins;

  // Serialises Start, Stop and RunOnUiThread of other threads.
  std::mutex control;
  std::mutex workLock;
  std::deque<QueuedUiWork*> work;

  HRESULT StartUp();
  // The add-ins connected, and asked for each inspector's ribbon as its window opens.
  HRESULT StartAddins();
  void Loop();
  void RunQueuedWork();
  // Pumps what is queued; false when the quit message came.
  bool PumpMessages();
  void ShutDown();
  static DWORD WINAPI Thread(LPVOID parameter);
};

HRESULT Host::State::StartUp() {
  HRESULT hr = MAPIInitialize(nullptr);
  if (FAILED(hr)) return hr;
  mapiInitialized = true;
  const bool byName = !options.profile.empty();
  std::u16string profile = options.profile;
  hr = MAPILogonEx(0, byName ? profile.data() : nullptr, nullptr, kLogonFlags | (byName ? 0 : MAPI_USE_DEFAULT),
                   &session);
  if (FAILED(hr)) return hr;
  core = std::make_shared<HostCore>(options.major);
  core->Attach(session);
  if (FAILED(hr = stores.OpenAll(session))) return hr;
  if (options.registerClasses) {
    const DWORD status = RegisterOutlookClasses(options.major);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  sim_state::SetUiThread(GetCurrentThreadId());
  if (FAILED(hr = CreateMainWindow(&mainWindow))) return hr;
  application = NewApplication(core, options.explorer);
  if (application == nullptr) return E_OUTOFMEMORY;
  IClassFactory* factory = NewApplicationFactory(application);
  if (factory == nullptr) return E_OUTOFMEMORY;
  hr = CoRegisterClassObject(CLSID_OutlookApplication, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &classCookie);
  factory->Release();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = RegisterActiveObject(application, CLSID_OutlookApplication, ACTIVEOBJECT_STRONG, &activeCookie)))
    return hr;
  return StartAddins();
}

HRESULT Host::State::StartAddins() {
  addins.reset(new (std::nothrow) AddinHost(application));
  if (addins == nullptr) return E_OUTOFMEMORY;
  addins->Startup();
  application->OpenInspectors()->OnOpened([this](IDispatch* item) {
    const auto* shown = dynamic_cast<const Item*>(item);
    addins->OpenInspector(InspectorRibbonId(shown != nullptr ? shown->MessageClass() : std::u16string()));
  });
  return S_OK;
}

void Host::State::RunQueuedWork() {
  for (;;) {
    QueuedUiWork* next = nullptr;
    {
      std::lock_guard<std::mutex> guard(workLock);
      if (work.empty()) return;
      next = work.front();
      work.pop_front();
    }
    // Not timed as a whole: the actions and events it runs time themselves.
    next->run();
    SetEvent(next->done);
  }
}

bool Host::State::PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    if (msg.hwnd == nullptr && msg.message == kWorkQueuedMessage) {
      RunQueuedWork();
      continue;
    }
    UiCallTimer timer(WithHexNumber(u"window message", msg.message));
    DispatchMessageW(&msg);
  }
  return true;
}

void Host::State::Loop() {
  const bool automaticIdle = options.idle == IdleRoutines::kWhenTheQueueEmpties;
  while (PumpMessages()) {
    if (automaticIdle) {
      UiCallTimer timer(u"idle routines");
      vnp::RunIdlePass(0);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, automaticIdle ? kIdleCheckMs : INFINITE, QS_ALLINPUT);
  }
}

// Undoes what StartUp did, in reverse; Outlook's closing events first, while everything
// they may call is still there.
void Host::State::ShutDown() {
  if (application != nullptr) {
    application->OpenInspectors()->OnOpened({});
    application->Closing();
  }
  expanded.CloseAll();
  // After the Quit event, while the session is still there for what the add-ins do last.
  if (addins != nullptr) addins->Quit();
  addins.reset();
  if (activeCookie != 0) RevokeActiveObject(activeCookie, nullptr);
  if (classCookie != 0) CoRevokeClassObject(classCookie);
  activeCookie = classCookie = 0;
  if (application != nullptr) application->Release();
  application = nullptr;
  if (mainWindow != nullptr) DestroyWindow(mainWindow);
  mainWindow = nullptr;
  sim_state::SetUiThread(0);
  if (core) core->Detach();
  core.reset();
  stores.CloseAll();
  if (session != nullptr) {
    session->Logoff(0, 0, 0);
    session->Release();
  }
  session = nullptr;
  if (mapiInitialized) MAPIUninitialize();
  mapiInitialized = false;
  // Work queued after the loop ended is not run; its callers are let go.
  std::lock_guard<std::mutex> guard(workLock);
  for (QueuedUiWork* item : work) SetEvent(item->done);
  work.clear();
}

DWORD WINAPI Host::State::Thread(LPVOID parameter) {
  auto& state = *static_cast<Host::State*>(parameter);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts to it
  state.startResult = state.StartUp();
  const bool started = SUCCEEDED(state.startResult);
  if (!started) state.ShutDown();
  SetEvent(state.started);
  if (started) {
    state.Loop();
    state.ShutDown();
  }
  CoUninitialize();
  return 0;
}

Host::Host() : state_(std::make_unique<State>()) {}

Host::~Host() { Stop(); }

HRESULT Host::Start(const HostOptions& options) {
  std::lock_guard<std::mutex> guard(state_->control);
  if (state_->thread != nullptr) return E_UNEXPECTED;
  state_->options = options;
  state_->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->thread = CreateThread(nullptr, 0, State::Thread, state_.get(), 0, &state_->threadId);
  if (state_->thread == nullptr) {
    CloseHandle(state_->started);
    state_->started = nullptr;
    return HRESULT_FROM_WIN32(GetLastError());
  }
  WaitForSingleObject(state_->started, INFINITE);
  CloseHandle(state_->started);
  state_->started = nullptr;
  if (SUCCEEDED(state_->startResult)) return state_->startResult;
  WaitForSingleObject(state_->thread, INFINITE);
  CloseHandle(state_->thread);
  state_->thread = nullptr;
  state_->threadId = 0;
  return state_->startResult;
}

void Host::Stop() {
  std::lock_guard<std::mutex> guard(state_->control);
  if (state_->thread == nullptr) return;
  PostThreadMessageW(state_->threadId, WM_QUIT, 0, 0);
  WaitForSingleObject(state_->thread, INFINITE);
  CloseHandle(state_->thread);
  state_->thread = nullptr;
  state_->threadId = 0;
}

bool Host::Running() const { return state_->thread != nullptr; }

DWORD Host::UiThreadId() const { return state_->threadId; }

AddinHost* Host::Addins() const { return state_->thread != nullptr ? state_->addins.get() : nullptr; }

LPMAPISESSION Host::Session() const { return state_->thread != nullptr ? state_->session : nullptr; }

std::vector<StoreView> Host::Stores() const { return state_->stores.Views(); }

void Host::RunOnUiThread(const std::function<void()>& work) {
  if (state_->threadId != 0 && GetCurrentThreadId() == state_->threadId) {
    work();
    return;
  }
  std::lock_guard<std::mutex> guard(state_->control);
  if (state_->thread == nullptr) return;
  QueuedUiWork item{work, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  {
    std::lock_guard<std::mutex> queued(state_->workLock);
    state_->work.push_back(&item);
  }
  PostThreadMessageW(state_->threadId, kWorkQueuedMessage, 0, 0);
  WaitForSingleObject(item.done, INFINITE);
  CloseHandle(item.done);
}

ULONG Host::RunPass() {
  ULONG called = 0;
  RunOnUiThread([&] {
    state_->PumpMessages();
    UiCallTimer timer(u"idle routines");
    called = vnp::RunIdlePass(vnp::IDLE_PASS_ALL);
  });
  return called;
}

}  // namespace vnoutlook

namespace vnoutlook {

Application* HostAccess::App(Host& host) { return host.Running() ? host.state_->application : nullptr; }

HostCorePtr HostAccess::Core(Host& host) { return host.Running() ? host.state_->core : nullptr; }

ExpandedFolders* HostAccess::Expanded(Host& host) { return host.Running() ? &host.state_->expanded : nullptr; }

}  // namespace vnoutlook
