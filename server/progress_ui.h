// The desktop client's progress window, wrapped for long server operations (loading a
// folder's children, the upload queue): started in its waiting form, switched to its bar at
// the first step, moved in percent of a total or in items, centred on Outlook's window.
#pragma once

#include <cstdarg>

#include "platform/ole.h"

struct IProgressWindow;

inline constexpr const WCHAR* kOutlookMainWindowClass = u"rctrl_renwnd32";
inline constexpr UINT IDS_UPLOAD_PROGRESS_TITLE = 1235;
// A range that ends below this is too short to be worth a window.
inline constexpr LONG kMinimumProgressRangeEnd = 20;
inline constexpr LONG kProgressPercentScale = 100;

class SimpleTaskProgressUI {
 public:
  SimpleTaskProgressUI() = default;
  SimpleTaskProgressUI(const SimpleTaskProgressUI&) = delete;
  SimpleTaskProgressUI& operator=(const SimpleTaskProgressUI&) = delete;
  virtual ~SimpleTaskProgressUI();

  virtual void Reserved() {}
  virtual const CLSID& GetProgressClsid();
  // Releases the window object, which closes the window; 1 when there was none.
  virtual HRESULT Close();

  // 1 when a window is shown already; the creation failure; 0.
  HRESULT Start(const WCHAR* title, LONG rangeStart, LONG rangeEnd, LONG total, int flag);
  HRESULT Restart(const WCHAR* title, LONG rangeStart, LONG rangeEnd, LONG total);
  // Moves the bar to `done` of `of` (Algorithms of the wrapper); 1 when nothing moves.
  HRESULT Step(LONG done, LONG of);
  void CenterOnOutlookWindow();
  HRESULT StartFormatted(int flag, LONG rangeStart, LONG rangeEnd, LONG total, const WCHAR* format, ...);
  HRESULT RestartFormatted(LONG rangeStart, LONG rangeEnd, LONG total, const WCHAR* format, ...);
  HRESULT StartUploadProgress();

  void SetOwnerWindow(HWND owner) { owner_ = owner; }
  void SetStartWaiting(bool on) { startWaiting_ = on; }
  void SetPercentSteps(bool on) { percent_ = on; }
  bool IsShown() const { return window_ != nullptr; }
  bool IsWaitingOrDisabled() const { return waitingState_ != 0; }
  HWND GetProgressWindowHandle() const { return progressWindow_; }
  // The desktop client's window object while a window exists (not referenced), for the
  // client calls the operation makes, which let the user cancel them.
  IProgressWindow* GetWindowObject() const { return window_; }

 protected:
  virtual bool IsSecondKind() const { return false; }

 private:
  HRESULT StartFormattedV(int flag, LONG rangeStart, LONG rangeEnd, LONG total, const WCHAR* format, va_list args);
  HRESULT RestartFormattedV(LONG rangeStart, LONG rangeEnd, LONG total, const WCHAR* format, va_list args);
  void AfterStart();

  IProgressWindow* window_ = nullptr;
  HWND owner_ = nullptr;
  HWND progressWindow_ = nullptr;
  LONG waitingState_ = 0;
  bool startWaiting_ = true;
  bool percent_ = true;
  LONG total_ = kProgressPercentScale;
  LONG lastPosition_ = 0;
};

class VNClientProgressUI : public SimpleTaskProgressUI {
 public:
  // A null name gives "Progress".
  explicit VNClientProgressUI(const WCHAR* name = nullptr);
  ~VNClientProgressUI() override;

  const CLSID& GetProgressClsid() override;
  HRESULT Close() override;

  void SetSecondKind(bool on) { secondKind_ = on; }
  const WCHAR* GetName() const { return name_; }

 protected:
  bool IsSecondKind() const override { return secondKind_; }

 private:
  static constexpr size_t kNameChars = 64;
  WCHAR name_[kNameChars] = {};
  bool secondKind_ = false;
};
