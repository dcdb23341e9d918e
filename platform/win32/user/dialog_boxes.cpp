// Modal dialogs: DialogBoxParamW, EndDialog and the dialog class "#32770". The dialog is a
// real window with its controls; after WM_INITDIALOG the responder acts on it as a user
// would, and the modal loop pumps messages until EndDialog.
#include "platform/testing/ui_responder.h"
#include "platform/win32/user/dialogs.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/user/resources.h"
#include "platform/win32/kernel/threads.h"
#include "win32/user/dialog_template.h"
#include "win32/kernel/kernel_object.h"
#include "win32/user/module_resource_data.h"
#include "win32/user/ui_responder_slot.h"
#include "win32/user/window_table.h"

namespace vnp {
namespace {

// Dialog base units of the dialog font (8-point shell font at 96 pixels per inch):
// a horizontal dialog unit is a quarter, a vertical one an eighth of these.
constexpr LONG kBaseUnitX = 6;
constexpr LONG kBaseUnitY = 13;
constexpr LONG kHorizontalDivisor = 4;
constexpr LONG kVerticalDivisor = 8;
constexpr WORD RT_DIALOG_TYPE = 5;

// The division truncates toward zero: 7 horizontal units become 42 / 4 = 10 pixels, and 5 vertical
// ones 65 / 8 = 8.
LONG ToPixelsX(LONG units) { return units * kBaseUnitX / kHorizontalDivisor; }
LONG ToPixelsY(LONG units) { return units * kBaseUnitY / kVerticalDivisor; }

// Messages whose dialog-procedure answer is the message result itself.
bool AnswersDirectly(UINT message) { return message == WM_INITDIALOG; }

void AttachDialogState(HWND handle, std::shared_ptr<DialogState> state) {
  std::shared_ptr<Window> window = LookUpWindow(handle);
  if (!window) return;
  std::lock_guard<std::mutex> lock(WindowTableMutex());
  window->dialog = std::move(state);
}

// EndDialog may run on another thread, so the flag is read under the same lock that guards its
// write.
bool HasEnded(const std::shared_ptr<DialogState>& state) {
  std::lock_guard<std::mutex> lock(DispatcherMutex());
  return state->ended;
}

// Creates the window and its controls, lets WM_INITDIALOG and then the responder act on it, and
// pumps messages until EndDialog has set the state. Returns the result given to EndDialog, or -1
// when the parent is no window or a window cannot be created.
INT_PTR RunModalDialog(HINSTANCE instance, const DialogTemplate& layout, HWND parent, DLGPROC procedure,
                       LPARAM initParam, testing::DialogRequest request) {
  if (parent != nullptr && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  // The dialog is created hidden and as a popup whatever the template says; it is shown only once
  // WM_INITDIALOG has been handled.
  DWORD style = layout.style & ~(WS_VISIBLE | WS_CHILD);
  if ((style & WS_POPUP) == 0) style |= WS_POPUP;
  HWND dialog = CreateWindowExW(layout.exStyle, u"#32770", layout.title.c_str(), style, ToPixelsX(layout.x),
                                ToPixelsY(layout.y), ToPixelsX(layout.cx), ToPixelsY(layout.cy), parent, nullptr,
                                instance, nullptr);
  if (dialog == nullptr) return -1;
  auto state = std::make_shared<DialogState>();
  state->baseUnits = POINT{kBaseUnitX, kBaseUnitY};
  // IDOK stands in when no button has the default style. With several such buttons the last one in
  // the template wins.
  state->defaultId = IDOK;
  for (const DialogItem& item : layout.items) {
    if (item.className == u"Button" && (item.style & 0xF) == BS_DEFPUSHBUTTON) state->defaultId = static_cast<int>(item.id);
  }
  // The state goes on before the dialog procedure does, because EndDialog fails for a window
  // without one.
  AttachDialogState(dialog, state);
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
  HWND firstControl = nullptr;
  for (const DialogItem& item : layout.items) {
    HWND control = CreateWindowExW(item.exStyle, item.className.c_str(), item.title.c_str(), item.style | WS_CHILD,
                                   ToPixelsX(item.x), ToPixelsY(item.y), ToPixelsX(item.cx), ToPixelsY(item.cy), dialog,
                                   reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)), instance, nullptr);
    // One control that cannot be created gives up the whole dialog. The parent has not been
    // disabled yet, so there is nothing else to undo.
    if (control == nullptr) {
      DestroyWindow(dialog);
      return -1;
    }
    if (firstControl == nullptr && (item.style & WS_TABSTOP)) firstControl = control;
  }
  // Only a parent that is enabled and belongs to this thread is disabled, and the answer is kept
  // so that a parent which was already disabled stays so afterwards.
  bool disableParent = parent != nullptr && IsWindowEnabled(parent) &&
                       GetWindowThreadProcessId(parent, nullptr) == GetCurrentThreadId();
  if (disableParent) EnableWindow(parent, FALSE);

  // wParam carries the first control with WS_TABSTOP, or null if there is none. The answer is not
  // used here.
  SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstControl), initParam);
  // The procedure may already have called EndDialog or destroyed the window; then nothing is
  // shown, and no responder is asked.
  if (!HasEnded(state) && IsWindow(dialog)) {
    ShowWindow(dialog, SW_SHOW);
    request.dialog = dialog;
    request.parent = parent;
    request.instance = instance;
    request.defaultId = state->defaultId;
    // The responder runs on this thread before the loop starts, so messages posted while it works
    // are pumped only after it returns.
    std::shared_ptr<testing::UiResponder> responder = CurrentUiResponder();
    if (responder) {
      responder->DriveDialog(request);
    } else {
      testing::PressDefaultButton(request);
    }
  }
  MSG msg;
  // The state decides when to stop, not a message. If the responder has already ended the dialog,
  // the body never runs.
  while (!HasEnded(state)) {
    // No window filter: while the dialog is up, the thread's other windows get their messages
    // through this loop too.
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the quit is for the outer loop
      break;
    }
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (disableParent) EnableWindow(parent, TRUE);
  INT_PTR result;
  {
    std::lock_guard<std::mutex> lock(DispatcherMutex());
    result = state->result;
  }
  // EndDialog only marks the state; the window is destroyed here, after the result has been read,
  // unless the procedure did it already.
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return result;
}

}  // namespace

// Messages that arrive before DWLP_DLGPROC is set, such as those sent during creation, skip the
// procedure and get the default handling.
LRESULT CALLBACK DialogClassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window, DWLP_DLGPROC));
  if (procedure != nullptr) {
    INT_PTR handled = procedure(window, message, wParam, lParam);
    // A nonzero return only means "handled"; the real answer is what the procedure stored in
    // DWLP_MSGRESULT. For WM_INITDIALOG the return value is itself the answer.
    if (handled != 0) return AnswersDirectly(message) ? handled : GetWindowLongPtrW(window, DWLP_MSGRESULT);
    if (message == WM_INITDIALOG) return 0;
  }
  switch (message) {
    case WM_CLOSE:
      // A dialog closes as if Cancel was pressed.
      PressDialogButton(window, IDCANCEL);
      return 0;
    // Reached only if the dialog procedure did not handle the message, so a procedure can name a
    // default button of its own.
    case DM_GETDEFID: {
      std::shared_ptr<DialogState> state = DialogStateOf(window);
      return state ? MAKELONG(static_cast<WORD>(state->defaultId), DC_HASDEFID) : 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Sends the WM_COMMAND a click would cause. An id without a control is still sent, with a null
// lParam, so Cancel works in dialogs that have no such button.
void PressDialogButton(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr && !IsWindowEnabled(control)) return;  // nobody can click it
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

namespace testing {

// Tries the default button, then Cancel, then ends the dialog itself, checking the state after
// each press because the procedure may refuse to close.
void PressDefaultButton(const DialogRequest& request) {
  HWND dialog = request.dialog;
  // The state is held here so that it can still be asked after a press has destroyed the window.
  std::shared_ptr<DialogState> state = DialogStateOf(dialog);
  if (!state) return;
  // Asking by message lets the procedure's own answer count; without the DC_HASDEFID mark in the
  // high word, IDOK is pressed.
  LRESULT defaultId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  int id = HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId) : IDOK;
  PressDialogButton(dialog, id);
  if (!HasEnded(state)) PressDialogButton(dialog, IDCANCEL);
  // Nobody is there to do more: the dialog ends as cancelled rather than wait for ever.
  if (!HasEnded(state) && IsWindow(dialog)) EndDialog(dialog, IDCANCEL);
}

}  // namespace testing
}  // namespace vnp

// Records the result and returns at once; the modal loop does the closing. A later call before the
// loop has read the result replaces it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  std::shared_ptr<vnp::DialogState> state = vnp::DialogStateOf(dialog);
  if (!state) {
    SetLastError(IsWindow(dialog) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
    state->ended = true;
    state->result = result;
  }
  PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the modal loop, also from another thread
  return TRUE;
}

// Converts in place: {0, 0, 4, 8} becomes {0, 0, 6, 13}. A null rect is reported with the same
// error as a window that is no dialog.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  std::shared_ptr<vnp::DialogState> state = vnp::DialogStateOf(dialog);
  if (!state || rect == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  rect->left = vnp::ToPixelsX(rect->left);
  rect->right = vnp::ToPixelsX(rect->right);
  rect->top = vnp::ToPixelsY(rect->top);
  rect->bottom = vnp::ToPixelsY(rect->bottom);
  return TRUE;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC dialogProc,
                                LPARAM initParam) {
  // A template in the caller's memory carries no size; the caller vouches for it, as on
  // Windows. Templates from resources are bounded by the resource's size below.
  constexpr size_t kUnboundedTemplate = 64 * 1024;
  std::optional<vnp::DialogTemplate> layout =
      vnp::ParseDialogTemplate(reinterpret_cast<const BYTE*>(dialogTemplate), kUnboundedTemplate);
  if (!layout) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return vnp::RunModalDialog(instance, *layout, parent, dialogProc, initParam, vnp::testing::DialogRequest{});
}

// A missing resource keeps the lookup's own error, while bytes that do not parse give
// ERROR_INVALID_DATA.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC dialogProc, LPARAM initParam) {
  const void* data = nullptr;
  DWORD size = 0;
  DWORD error = vnp::FindModuleResourceData(instance, vnp::RT_DIALOG_TYPE, templateName, &data, &size);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return -1;
  }
  std::optional<vnp::DialogTemplate> layout = vnp::ParseDialogTemplate(static_cast<const BYTE*>(data), size);
  if (!layout) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  vnp::testing::DialogRequest request;
  // A small integer passed as the name is an id and must not be read as a string pointer.
  if (IS_INTRESOURCE(templateName)) {
    request.templateId = reinterpret_cast<ULONG_PTR>(templateName);
  } else if (templateName != nullptr) {
    request.templateName = templateName;
  }
  return vnp::RunModalDialog(instance, *layout, parent, dialogProc, initParam, request);
}
