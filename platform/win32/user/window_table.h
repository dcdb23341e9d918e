// The process's window table: registered classes, the atom table they share with
// registered window messages, and the window records. The message functions
// (message_queue.cpp) and dialogs reach windows through here.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/user/windows.h"

namespace vnp {

struct MessageQueue;

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  int windowExtraBytes = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

// What a modal dialog keeps beside its window.
struct DialogState {
  bool ended = false;
  INT_PTR result = 0;
  int defaultId = 0;
  POINT baseUnits{};  // dialog font base units in pixels
};

// A window. The fixed members are set at creation; the others are guarded by the table's
// lock (WindowTableMutex).
struct Window {
  HWND handle = nullptr;
  std::shared_ptr<const WindowClass> windowClass;
  DWORD threadId = 0;
  DWORD processId = 0;
  std::shared_ptr<MessageQueue> queue;
  bool messageOnly = false;
  uint64_t creationOrder = 0;

  std::u16string title;
  HWND parent = nullptr;  // null for top-level and message-only windows
  HWND owner = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  WNDPROC procedure = nullptr;
  LONG_PTR userData = 0;
  RECT rect{};  // screen coordinates
  std::vector<BYTE> extraBytes;
  std::map<std::u16string, HANDLE> properties;  // keys upper-cased
  std::shared_ptr<DialogState> dialog;
  bool destroyed = false;
};

std::mutex& WindowTableMutex();

// The live window a handle names; null (ERROR_INVALID_WINDOW_HANDLE) otherwise.
std::shared_ptr<Window> LookUpWindow(HWND handle);

// Calls the window's current procedure.
LRESULT CallWindowProcedure(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);

// Removes the windows of a thread that has ended, without messages to them.
void ForgetThreadWindows(DWORD threadId);

// Case-insensitive key of a class, property or message name; an atom as "#<n>".
std::u16string NameKey(LPCWSTR nameOrAtom);

// The process id GetWindowThreadProcessId reports for a window of another program.
void SetWindowProcessId(HWND handle, DWORD processId);

// The dialog state of a dialog window, or null.
std::shared_ptr<DialogState> DialogStateOf(HWND handle);

// The procedure of the predefined dialog class "#32770" (dialog_boxes.cpp).
LRESULT CALLBACK DialogClassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A name's atom in the table that classes and registered messages share (0xC000-0xFFFF);
// 0 when the table is full.
ATOM AddAtom(const std::u16string& key);

}  // namespace vnp
