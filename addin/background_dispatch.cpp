#include "addin/background_dispatch.h"

#include "addin/addin_module.h"

namespace {

void CALLBACK BackgroundTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
  auto* dispatch = static_cast<MyBackgroundEventDispatch*>(GetPropW(window, kBackgroundWindowProperty));
  if (dispatch != nullptr) dispatch->OnTimer();
}

}  // namespace

MyBackgroundEventDispatch::~MyBackgroundEventDispatch() { Destroy(); }

int MyBackgroundEventDispatch::Create() {
  if (window_ != nullptr) return 1;
  HWND window = CreateWindowExW(0, u"Message", kBackgroundWindowName, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, HWND_MESSAGE, nullptr, AddinInstance(), this);
  if (window == nullptr) return 0;
  SetPropW(window, kBackgroundWindowProperty, this);
  SetTimer(window, kBackgroundTimerId, kBackgroundTimerMs, BackgroundTimerProc);
  window_ = window;
  return 1;
}

BOOL MyBackgroundEventDispatch::Destroy() {
  if (window_ == nullptr) return TRUE;
  HWND window = window_;
  window_ = nullptr;
  KillTimer(window, kBackgroundTimerId);
  RemovePropW(window, kBackgroundWindowProperty);
  return DestroyWindow(window);
}
