// HvnSimpleDlg: the add-in's modal dialogs. One dialog procedure for all of them; the object
// lives in the window's DWLP_USER slot from WM_INITDIALOG to WM_DESTROY and its virtual
// handlers answer the messages.
#pragma once

#include "platform/win32.h"

// The result of a dialog whose OnInitDialog threw.
inline constexpr INT_PTR kDialogInitFailed = 3;

class HvnSimpleDlg {
 public:
  HvnSimpleDlg(HWND parent, UINT templateId) : parent_(parent), templateId_(templateId) {}
  HvnSimpleDlg(const HvnSimpleDlg&) = delete;
  HvnSimpleDlg& operator=(const HvnSimpleDlg&) = delete;
  virtual ~HvnSimpleDlg() = default;

  // Shows the dialog modally from the template of the add-in's module: what OnOK, OnCancel
  // or a failure ended it with; -1 when it could not be shown.
  INT_PTR DoModal();

  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND Window() const { return window_; }
  HWND Parent() const { return parent_; }
  UINT TemplateId() const { return templateId_; }

 protected:
  // 1: the default focus.
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnDestroy() { window_ = nullptr; }
  // Non-zero when handled.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual void OnOK() { EndDialog(window_, IDOK); }
  virtual void OnCancel() { EndDialog(window_, IDCANCEL); }
  virtual LRESULT OnNotify(NMHDR* /*header*/) { return 0; }
  virtual void OnContextMenu(HWND /*window*/, int /*x*/, int /*y*/) {}
  virtual void OnTimer(UINT_PTR /*timerId*/) {}
  virtual void OnSize(UINT /*kind*/, int /*width*/, int /*height*/) {}

 private:
  HWND window_ = nullptr;
  HWND parent_;
  UINT templateId_;
};
