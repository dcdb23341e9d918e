// The hidden message-only window "VNOLHelp" on Outlook's thread, whose 2-second timer runs
// deferred user-interface work for the check-in monitor. The monitor creates it when it
// starts; the add-in's shutdown destroys it.
#pragma once

#include <mutex>

#include "addin/deferred_ui_work.h"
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
  // One tick's work on Outlook's thread: collecting one of the provider's folder records.
  virtual void OnTimer() { CollectFolderRecord(); }

  HWND Window() const { return window_; }
  void SetOwner(CCommandExtension* owner) { owner_ = owner; }
  CCommandExtension* Owner() const { return owner_; }

 protected:
  // Takes one folder record from the provider while the add-in holds it, and updates that
  // folder's icons.
  virtual void CollectFolderRecord();

 private:
  HWND window_ = nullptr;
  CCommandExtension* owner_ = nullptr;
};

// The monitor's dispatcher: the worker leaves one pending request (a newer one replaces one
// not yet run); each tick runs at most one piece of work, and collects a folder record only
// when nothing else is pending.
class MyBackgroundOlkUiRefresh : public MyBackgroundEventDispatch {
 public:
  ~MyBackgroundOlkUiRefresh() override;

  void OnTimer() override;

  // From the monitor's worker.
  void RequestLockStateRefresh(LONG value, const std::u16string& notice, const std::u16string& handle);
  void RequestReselection(const std::u16string& text);

  // The pending request as it stands (kind kUiRequestNone when there is none).
  UiRequest PendingRequest() const;

 protected:
  // The tick's pieces of work, on the add-in's selected item, ribbon and Outlook.
  virtual HRESULT RunLockStateRefresh(const UiRequest& request);
  virtual HRESULT RunReselection(const UiRequest& request);
  virtual void RunReplay();
  SelectionReplay& Replay() { return replay_; }

 private:
  void Post(UiRequest request);
  // Whether the request run on this tick is still the pending one.
  bool StillPending(std::uint64_t stamp) const { return pending_.stamp == stamp; }

  mutable std::mutex lock_;  // guards pending_ and nextStamp_; never held across a call out
  UiRequest pending_;
  std::uint64_t nextStamp_ = 0;
  SelectionReplay replay_;
  bool running_ = false;
};
