// The hidden message-only window "VNOLHelp" on Outlook's thread, whose 2-second timer runs
// deferred user-interface work for the check-in monitor. The monitor creates it when it
// starts; the add-in's shutdown destroys it.
#pragma once

#include "platform/win32.h"

class CCommandExtension;

inline constexpr const WCHAR* kBackgroundWindowName = u"VNOLHelp";
inline constexpr const WCHAR* kBackgroundWindowProperty = u"MyBackgroundEventDispatch";
inline constexpr UINT_PTR kBackgroundTimerId = 1;
inline constexpr UINT kBackgroundTimerMs = 2000;

class MyBackgroundEventDispatch {
 public:
  MyBackgroundEventDispatch() = default;
  virtual ~MyBackgroundEventDispatch();
  MyBackgroundEventDispatch(const MyBackgroundEventDispatch&) = delete;
  MyBackgroundEventDispatch& operator=(const MyBackgroundEventDispatch&) = delete;

  // 1 when the window exists or was made (with its timer), 0 when it could not be made.
  virtual int Create();
  // Kills the timer and destroys the window: the destruction's result (TRUE without one).
  virtual BOOL Destroy();
  // One tick's work on Outlook's thread.
  virtual void OnTimer() {}

  HWND Window() const { return window_; }
  void SetOwner(CCommandExtension* owner) { owner_ = owner; }
  CCommandExtension* Owner() const { return owner_; }

 private:
  HWND window_ = nullptr;
  CCommandExtension* owner_ = nullptr;
};

// The monitor's dispatcher; its pending requests come with the monitor's notices.
class MyBackgroundOlkUiRefresh : public MyBackgroundEventDispatch {};
