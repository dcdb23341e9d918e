/*
 * Runs a modal dialog from a resource template and routes its window messages to the virtual
 * handlers of one C++ object. DoModal passes the object as the creation parameter, WM_INITDIALOG
 * stores it in the window, later messages fetch it from there, and WM_DESTROY cuts the link.
 */
#include "addin/simple_dialog.h"

#include "addin/addin_module.h"

namespace {

// What a handled message answers in DWLP_MSGRESULT.
constexpr LONG_PTR kHandledResult = 1;

// TRUE only tells the dialog manager that the message was processed; the answer the sender gets is
// read from DWLP_MSGRESULT, so it is stored first.
INT_PTR Handled(HWND window) {
  SetWindowLongPtrW(window, DWLP_MSGRESULT, kHandledResult);
  return TRUE;
}

// The cast to short keeps the sign: a word of 0xFFFF becomes -1, not 65535. Screen coordinates are
// negative on a monitor left of or above the primary one, and a context menu opened from the
// keyboard reports -1, -1.
int LowSigned(LPARAM value) { return static_cast<short>(LOWORD(value)); }
int HighSigned(LPARAM value) { return static_cast<short>(HIWORD(value)); }

}  // namespace

INT_PTR HvnSimpleDlg::DoModal() {
  return DialogBoxParamW(AddinInstance(), MAKEINTRESOURCEW(templateId_), parent_, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

BOOL HvnSimpleDlg::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK HvnSimpleDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<HvnSimpleDlg*>(lParam);
    if (dialog == nullptr) return FALSE;
    dialog->window_ = window;
    // Stored before OnInitDialog, so messages that its own calls send to the dialog already find
    // the object.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    // Nothing may escape into the window manager's call.
    try {
      return dialog->OnInitDialog();
    } catch (...) {
      EndDialog(window, kDialogInitFailed);
      return FALSE;
    }
  }
  // Messages before WM_INITDIALOG find no object.
  auto* dialog = reinterpret_cast<HvnSimpleDlg*>(GetWindowLongPtrW(window, DWLP_USER));
  if (dialog == nullptr) return FALSE;
  switch (message) {
    case WM_DESTROY:
      // The handler still sees a linked object; messages after this one find an empty slot and are
      // left to the default handling.
      dialog->OnDestroy();
      SetWindowLongPtrW(window, DWLP_USER, 0);
      return Handled(window);
    case WM_SIZE:
      dialog->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
      return Handled(window);
    case WM_NOTIFY:
      return dialog->OnNotify(reinterpret_cast<NMHDR*>(lParam)) != 0 ? Handled(window) : FALSE;
    case WM_CONTEXTMENU:
      dialog->OnContextMenu(reinterpret_cast<HWND>(wParam), LowSigned(lParam), HighSigned(lParam));
      return Handled(window);
    case WM_COMMAND:
      return dialog->OnCommand(wParam, lParam) ? Handled(window) : FALSE;
    case WM_TIMER:
      dialog->OnTimer(static_cast<UINT_PTR>(wParam));
      return Handled(window);
    default:
      return FALSE;
  }
}
