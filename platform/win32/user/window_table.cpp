/*
 * Keeps this process's windows, window classes and atoms in one table and answers the Win32 calls
 * that create, find, change and destroy windows. A handle is a key into that table: a typical call
 * looks the window up under the table mutex, gets a shared pointer to it, then locks again to read
 * or write its fields. The mutex is not recursive, so window procedures and sent messages run with
 * it released. A new window enters the table before its first message and leaves it after
 * WM_NCDESTROY. IsWindow, GetWindowThreadProcessId and top-level searches also consult the windows
 * other processes share.
 */
#include "win32/user/window_table.h"

#include "win32/user/shared_windows.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/win32/user/dialogs.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/user/resources.h"
#include "platform/win32/kernel/text.h"
#include "platform/win32/kernel/threads.h"
#include "win32/kernel/kernel_object.h"
#include "win32/user/message_queue.h"

namespace vnp {
namespace {

// Window handles are even values from a base no pseudo handle uses, never reused.
constexpr uintptr_t kFirstWindowHandle = 0x10010;
constexpr uintptr_t kWindowHandleStep = 2;
// Atoms run from 0xC000 to 0xFFFF, 16384 in total, and are handed out in order without reuse. The
// predefined classes take the first eight, so the next new name gets 0xC008.
constexpr ATOM kFirstAtom = 0xC000;
constexpr UINT kLastAtom = 0xFFFF;
// CW_USEDEFAULT sizes of an overlapped window.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// The dialog class keeps DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER.
constexpr int kDialogWindowExtraBytes = 30;
constexpr UINT kSizeRestored = 0;  // WM_SIZE wParam

// Guarded by TableMutex. Classes are grouped by upper-cased name, with one entry per registering
// instance, while the atom belongs to the name, so entries of one group share it.
struct Table {
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::unordered_map<std::u16string, std::vector<std::shared_ptr<WindowClass>>> classes;
  std::unordered_map<std::u16string, ATOM> atoms;
  uintptr_t nextHandle = kFirstWindowHandle;
  uint64_t nextOrder = 1;
  // Wider than ATOM so that it can reach 0x10000 and compare greater than kLastAtom; a 16-bit
  // counter would wrap to 0.
  UINT nextAtom = kFirstAtom;
};

// Allocated once and not freed, so it still exists for windows destroyed while the process exits.
std::mutex& TableMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Works on the table passed in because it runs inside TheTable's initializer; calling TheTable()
// from here would re-enter the initialization of the same static.
void AddSystemClass(Table& table, const char16_t* name, WNDPROC procedure, int extraBytes) {
  auto windowClass = std::make_shared<WindowClass>();
  windowClass->name = name;
  windowClass->procedure = procedure;
  windowClass->windowExtraBytes = extraBytes;
  std::u16string key = NameKey(name);
  ATOM atom = static_cast<ATOM>(table.nextAtom++);
  table.atoms.emplace(key, atom);
  windowClass->atom = atom;
  table.classes[key].push_back(std::move(windowClass));
}

// Built on first use. The maps it exposes have no lock of their own, so hold the table mutex for
// as long as the reference, or an iterator from it, is in use.
Table& TheTable() {
  static Table* table = [] {
    auto* made = new Table;  // lives until exit: windows may be destroyed late
    // The predefined classes the system creates: message-only windows, dialogs and the
    // controls dialog templates name.
    AddSystemClass(*made, u"Message", DefWindowProcW, 0);
    AddSystemClass(*made, u"#32770", DialogClassProcedure, kDialogWindowExtraBytes);
    for (const char16_t* control : {u"Button", u"Edit", u"Static", u"ListBox", u"ScrollBar", u"ComboBox"}) {
      AddSystemClass(*made, control, DefWindowProcW, 0);
    }
    return made;
  }();
  return *table;
}

uintptr_t Key(HWND handle) { return reinterpret_cast<uintptr_t>(handle); }

// Callers hold the table lock.
std::shared_ptr<Window> FindLocked(HWND handle) {
  // An entry marked destroyed counts as absent. No last error is set here; LookUpWindow adds it
  // for the API calls.
  Table& table = TheTable();
  auto it = table.windows.find(Key(handle));
  if (it == table.windows.end() || it->second->destroyed) return nullptr;
  return it->second;
}

// Prefers the class registered by the given instance and otherwise falls back to the first one
// registered under the name. That fallback lets a program create a "Button" with its own instance
// although the predefined class was not registered by it.
std::shared_ptr<const WindowClass> FindClassLocked(const std::u16string& key, HINSTANCE instance) {
  Table& table = TheTable();
  auto it = table.classes.find(key);
  if (it == table.classes.end() || it->second.empty()) return nullptr;
  for (const auto& candidate : it->second) {
    if (candidate->instance == instance) return candidate;
  }
  return it->second.front();
}

// The screen position of a window's client origin.
POINT ClientOriginLocked(const Window& window) {
  POINT origin{window.rect.left, window.rect.top};
  // A child's rect is relative to its parent, so the offsets add up along the chain: a child at
  // (10, 20) in a top-level window at (100, 50) starts at (110, 70). The walk stops early if a
  // parent is no longer in the table.
  for (HWND parent = window.parent; parent != nullptr;) {
    std::shared_ptr<Window> up = FindLocked(parent);
    if (!up) break;
    origin.x += up->rect.left;
    origin.y += up->rect.top;
    parent = up->parent;
  }
  return origin;
}

bool MatchesName(const std::u16string& have, LPCWSTR wanted) {
  return wanted == nullptr || NameKey(wanted) == NameKey(have.c_str());
}

// Null for class or title matches anything. A class given as an atom is compared by number, a
// class name or title without regard to case. An empty title is not null: it matches just untitled
// windows.
bool WindowMatches(const Window& window, LPCWSTR className, LPCWSTR title) {
  if (className != nullptr) {
    if (IS_INTRESOURCE(className)) {
      if (window.windowClass->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className))) return false;
    } else if (!MatchesName(window.windowClass->name, className)) {
      return false;
    }
  }
  return title == nullptr || MatchesName(window.title, title);
}

// Direct children, oldest first; the map has no useful order, hence the sort. The result holds
// shared pointers, so it stays usable after the lock is released and while the windows are being
// destroyed.
std::vector<std::shared_ptr<Window>> ChildrenLocked(HWND parent) {
  std::vector<std::shared_ptr<Window>> children;
  for (const auto& [key, window] : TheTable().windows) {
    // Top-level windows also have a null parent, so without the last test a null argument would
    // return them as children.
    if (!window->destroyed && window->parent == parent && parent != nullptr) children.push_back(window);
  }
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a->creationOrder < b->creationOrder; });
  return children;
}

bool OwnedByCallingThread(const Window& window) { return window.threadId == GetCurrentThreadId(); }

}  // namespace

std::mutex& WindowTableMutex() { return TableMutex(); }

// The common form for class names, property names and titles in comparisons: "Edit" becomes
// "EDIT", the integer 5 becomes "#5", the same key as the text "#5", and null becomes the empty
// key.
std::u16string NameKey(LPCWSTR nameOrAtom) {
  if (nameOrAtom == nullptr) return std::u16string();
  if (IS_INTRESOURCE(nameOrAtom)) {
    std::string digits = std::to_string(reinterpret_cast<ULONG_PTR>(nameOrAtom));
    return u"#" + std::u16string(digits.begin(), digits.end());
  }
  std::u16string key(nameOrAtom);
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

// Returns the existing atom for a known key, otherwise the next free one, or 0 when the range is
// used up. Takes the table mutex itself, so the caller must not hold it.
ATOM AddAtom(const std::u16string& key) {
  std::lock_guard<std::mutex> lock(TableMutex());
  Table& table = TheTable();
  auto it = table.atoms.find(key);
  if (it != table.atoms.end()) return it->second;
  if (table.nextAtom > kLastAtom) return 0;
  ATOM atom = static_cast<ATOM>(table.nextAtom++);
  table.atoms.emplace(key, atom);
  return atom;
}

// Locks the table itself, so call it without the mutex. The shared pointer keeps the Window object
// alive even if the window is destroyed right after the lookup; callers still have to lock again
// before they touch fields that can change.
std::shared_ptr<Window> LookUpWindow(HWND handle) {
  std::shared_ptr<Window> window;
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    window = FindLocked(handle);
  }
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// Copies the procedure under the lock and calls it after the lock is gone, since procedures call
// back into functions that take the same mutex. Reading it for each message means a procedure
// replaced through GWLP_WNDPROC gets the next one. Without a procedure the answer is 0.
LRESULT CallWindowProcedure(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure;
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    procedure = window->procedure;
  }
  return procedure != nullptr ? procedure(window->handle, message, wParam, lParam) : 0;
}

// Drops the thread's windows from the table without sending them WM_DESTROY or WM_NCDESTROY. The
// vector is declared before the lock, so it is torn down after the unlock and the last references
// go outside the mutex.
void ForgetThreadWindows(DWORD threadId) {
  std::vector<std::shared_ptr<Window>> gone;  // released outside the lock
  std::lock_guard<std::mutex> lock(TableMutex());
  auto& windows = TheTable().windows;
  for (auto it = windows.begin(); it != windows.end();) {
    if (it->second->threadId == threadId) {
      // Others may still hold a shared pointer to the window, and this flag is how they can tell
      // that it is gone from the table.
      it->second->destroyed = true;
      gone.push_back(std::move(it->second));
      it = windows.erase(it);
    } else {
      ++it;
    }
  }
}

// The id set here is what GetWindowThreadProcessId reports, and once it differs from the current
// process, SetWindowLongPtrW refuses to replace the window's procedure. An unknown handle is
// ignored.
void SetWindowProcessId(HWND handle, DWORD processId) {
  std::lock_guard<std::mutex> lock(TableMutex());
  if (std::shared_ptr<Window> window = FindLocked(handle)) window->processId = processId;
}

// Null both for an unknown window and for one without dialog state, with the last error untouched.
// The returned pointer keeps the state alive after the window itself is gone.
std::shared_ptr<DialogState> DialogStateOf(HWND handle) {
  std::lock_guard<std::mutex> lock(TableMutex());
  std::shared_ptr<Window> window = FindLocked(handle);
  return window ? window->dialog : nullptr;
}

}  // namespace vnp

using vnp::Window;

// Accepts a real, non-empty name, not an atom, and a cbSize that matches exactly. The same name
// may be registered by several instances; a second registration by one instance fails with
// ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->lpszClassName == nullptr ||
      IS_INTRESOURCE(windowClass->lpszClassName) || windowClass->lpszClassName[0] == 0 ||
      windowClass->cbWndExtra < 0 || windowClass->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string key = vnp::NameKey(windowClass->lpszClassName);
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    auto& table = vnp::TheTable();
    auto it = table.classes.find(key);
    if (it != table.classes.end()) {
      for (const auto& existing : it->second) {
        if (existing->instance == windowClass->hInstance) {
          SetLastError(ERROR_CLASS_ALREADY_EXISTS);
          return 0;
        }
      }
    }
  }
  // AddAtom takes the table mutex, so the scope above has to end before this call. A name already
  // known from another instance gets the same atom back.
  ATOM atom = vnp::AddAtom(key);
  if (atom == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto made = std::make_shared<vnp::WindowClass>();
  made->name = windowClass->lpszClassName;
  made->atom = atom;
  made->style = windowClass->style;
  made->procedure = windowClass->lpfnWndProc;
  made->windowExtraBytes = windowClass->cbWndExtra;
  made->instance = windowClass->hInstance;
  made->icon = windowClass->hIcon;
  made->cursor = windowClass->hCursor;
  made->background = windowClass->hbrBackground;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  vnp::TheTable().classes[key].push_back(std::move(made));
  return atom;
}

// Works in stages: resolve class and parent and fill in the window under the lock, attach the
// thread's queue, publish the window in the table, then send WM_NCCREATE and WM_CREATE with the
// lock released. Until it is published, a failure needs no cleanup, because the window is known to
// nobody else.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto window = std::make_shared<Window>();
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    std::shared_ptr<const vnp::WindowClass> windowClass;
    if (className != nullptr && IS_INTRESOURCE(className)) {
      ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className));
      for (const auto& [key, list] : vnp::TheTable().classes) {
        for (const auto& candidate : list) {
          // Several instances may share the atom: the first match is kept as a fallback, and the
          // entry of the requested instance replaces it when the loop reaches it.
          if (candidate->atom == atom && (!windowClass || candidate->instance == instance)) windowClass = candidate;
        }
      }
    } else if (className != nullptr) {
      windowClass = vnp::FindClassLocked(vnp::NameKey(className), instance);
    }
    if (!windowClass) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // The parent argument has three meanings: HWND_MESSAGE makes a message-only window with no
    // parent, WS_CHILD makes it the parent, and any other style makes it the owner. An owner does
    // not shift the window's coordinates, but destroying it destroys the owned window too.
    if (parent == HWND_MESSAGE) {
      window->messageOnly = true;
    } else if (parent != nullptr) {
      if (!vnp::FindLocked(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (style & WS_CHILD) {
        window->parent = parent;
      } else {
        window->owner = parent;
      }
    } else if (style & WS_CHILD) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    bool overlapped = (style & (WS_POPUP | WS_CHILD)) == 0;
    window->windowClass = windowClass;
    window->threadId = GetCurrentThreadId();
    window->processId = GetCurrentProcessId();
    window->title = windowName != nullptr ? windowName : u"";
    window->style = style;
    window->exStyle = exStyle;
    // For a child window the menu argument carries the control id that GetDlgItem searches for.
    window->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    window->instance = instance;
    window->procedure = windowClass->procedure;
    // CW_USEDEFAULT in x decides for y too, and in width for height, whatever the second value is.
    // An overlapped window at (CW_USEDEFAULT, 70) with default width gets {0, 0, 640, 480}; a
    // popup or child with default width gets size 0. Negative sizes become 0.
    int left = x == CW_USEDEFAULT ? 0 : x;
    int top = x == CW_USEDEFAULT ? 0 : y;
    int cx = width == CW_USEDEFAULT ? (overlapped ? vnp::kDefaultWidth : 0) : std::max(width, 0);
    int cy = width == CW_USEDEFAULT ? (overlapped ? vnp::kDefaultHeight : 0) : std::max(height, 0);
    window->rect = RECT{left, top, left + cx, top + cy};
    window->extraBytes.assign(static_cast<size_t>(windowClass->windowExtraBytes), 0);
    auto& table = vnp::TheTable();
    // Handles go up in steps of two, 0x10010, then 0x10012. One taken by a creation that fails
    // later is not given out again.
    window->handle = reinterpret_cast<HWND>(table.nextHandle);
    table.nextHandle += vnp::kWindowHandleStep;
    window->creationOrder = table.nextOrder++;
  }
  // Set before the window enters the table, so a thread that finds the window there also finds its
  // queue.
  window->queue = vnp::CurrentThreadQueue();
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    vnp::TheTable().windows.emplace(vnp::Key(window->handle), window);
  }
  // Field order is that of CREATESTRUCTW, with height before width and y before x. Position and
  // size are the resolved values, not CW_USEDEFAULT. The structure lives on this stack frame, so a
  // procedure may read it during the two messages but not keep its address.
  CREATESTRUCTW create{param,
                       instance,
                       menu,
                       parent,
                       static_cast<int>(window->rect.bottom - window->rect.top),
                       static_cast<int>(window->rect.right - window->rect.left),
                       static_cast<int>(window->rect.top),
                       static_cast<int>(window->rect.left),
                       static_cast<LONG>(style),
                       windowName,
                       className,
                       exStyle};
  LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  // A 0 from WM_NCCREATE or a -1 from WM_CREATE cancels the creation, and after the first of these
  // WM_CREATE is not sent.
  if (vnp::CallWindowProcedure(window, WM_NCCREATE, 0, createParam) == 0 ||
      vnp::CallWindowProcedure(window, WM_CREATE, 0, createParam) == -1) {
    // The window is already in the table and may have children or timers by now, so it goes
    // through full destruction, and its procedure sees WM_DESTROY and WM_NCDESTROY.
    DestroyWindow(window->handle);
    // Gives the caller a reason when the procedure refused without setting one; an error it did
    // set is kept.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return window->handle;
}

// Runs in a fixed order: owned windows, WM_DESTROY, children, WM_NCDESTROY, timers and queue,
// table entry, dialog state. Only the thread that created the window may call it. The table and
// dispatcher mutexes are taken in separate scopes, not nested, and neither is held while a
// procedure runs.
BOOL DestroyWindow(HWND handle) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  if (!vnp::OwnedByCallingThread(*window)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Collected first and destroyed after the unlock: the nested calls erase from the map being
  // walked here and take the same mutex.
  std::vector<std::shared_ptr<Window>> owned;
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    for (const auto& [key, other] : vnp::TheTable().windows) {
      if (!other->destroyed && other->owner == handle) owned.push_back(other);
    }
  }
  for (const auto& other : owned) DestroyWindow(other->handle);
  // Sent while the children still exist, so the procedure can read their contents one last time.
  vnp::CallWindowProcedure(window, WM_DESTROY, 0, 0);
  std::vector<std::shared_ptr<Window>> children;
  {
    // Listed after WM_DESTROY, so children that the procedure created or destroyed while handling
    // it are accounted for.
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    children = vnp::ChildrenLocked(handle);
  }
  for (const auto& child : children) DestroyWindow(child->handle);
  vnp::CallWindowProcedure(window, WM_NCDESTROY, 0, 0);
  vnp::KillWindowTimers(window->queue, handle);
  {
    std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
    if (window->queue->activeWindow == handle) window->queue->activeWindow = nullptr;
    // As on Windows, what was posted to the window and not yet read goes with it, so a later
    // loop on the thread never reads messages for a handle that no longer exists.
    std::erase_if(window->queue->posted, [handle](const MSG& posted) { return posted.hwnd == handle; });
  }
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    // The entry stays until here so that handlers of WM_DESTROY and WM_NCDESTROY can still use the
    // handle. The flag is for code that holds the shared pointer from an earlier lookup.
    window->destroyed = true;
    vnp::TheTable().windows.erase(vnp::Key(handle));
  }
  // Marks the dialog as ended under the dispatcher mutex and before the wake-up below, so a modal
  // loop that wakes finds the flag set.
  if (window->dialog) {
    std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
    window->dialog->ended = true;
  }
  vnp::WakeWaiters();  // a modal loop waiting on this window ends
  return TRUE;
}

// For a handle of this process the answer is a plain table lookup that leaves the last error
// alone.
BOOL IsWindow(HWND handle) {
  if (vnp::IsSharedWindowHandle(handle)) return vnp::IsSharedWindowAlive(handle) ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  return vnp::FindLocked(handle) ? TRUE : FALSE;
}

// Default handling for the predefined classes and for procedures that pass messages on. The window
// text lives in the title field, so these text messages and the title search of FindWindowExW see
// the same string. Call it without the table mutex, which several cases take.
LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(handle);
      return 0;
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> lock(vnp::TableMutex());
      std::shared_ptr<Window> window = vnp::FindLocked(handle);
      if (!window) return FALSE;
      const auto* text = reinterpret_cast<const WCHAR*>(lParam);
      window->title = text != nullptr ? text : u"";
      return TRUE;
    }
    case WM_GETTEXTLENGTH:
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> lock(vnp::TableMutex());
      std::shared_ptr<Window> window = vnp::FindLocked(handle);
      if (!window) return 0;
      if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(window->title.size());
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      // Also keeps the subtraction below from wrapping around when the capacity is 0.
      if (buffer == nullptr || wParam == 0) return 0;
      // The capacity in wParam includes the terminator: for the title "Hello" and a capacity of 4,
      // three units are copied, a 0 follows, and 3 is returned.
      size_t count = std::min<size_t>(window->title.size(), static_cast<size_t>(wParam) - 1);
      std::memcpy(buffer, window->title.data(), count * sizeof(WCHAR));
      buffer[count] = 0;
      return static_cast<LRESULT>(count);
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// Collects the windows in scope, newest first, and returns the first match after childAfter. With
// windows A, B and C created in that order and childAfter B, just A is tested. If childAfter is
// not among the candidates, nothing in this process matches.
HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    std::vector<std::shared_ptr<Window>> candidates;
    for (const auto& [key, window] : vnp::TheTable().windows) {
      if (window->destroyed) continue;
      // Message-only windows have a null parent as well, so the flag has to keep them out of the
      // top-level search; they are found by passing HWND_MESSAGE.
      bool inScope = parent == HWND_MESSAGE ? window->messageOnly
                     : parent == nullptr    ? (!window->messageOnly && window->parent == nullptr)
                                            : window->parent == parent;
      if (inScope) candidates.push_back(window);
    }
    // Most recently created first, as the top of the Z order.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a->creationOrder > b->creationOrder; });
    bool started = childAfter == nullptr;
    for (const auto& window : candidates) {
      if (!started) {
        started = window->handle == childAfter;
        continue;
      }
      if (vnp::WindowMatches(*window, className, windowName)) return window->handle;
    }
  }
  // Then the top-level windows other processes share, below all of this process's.
  if (parent == nullptr && childAfter == nullptr) {
    // Asked after the table lock has been released, and not when a search continues from
    // childAfter, since that handle has a place just in this process's order.
    if (HWND shared = vnp::FindSharedWindow(className, windowName)) return shared;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  return FindWindowExW(nullptr, nullptr, className, windowName);
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
  if (vnp::IsSharedWindowHandle(handle)) return vnp::SharedWindowThreadProcessId(handle, processId);
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return 0;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  if (processId != nullptr) *processId = window->processId;
  return window->threadId;
}

HWND GetParent(HWND handle) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return nullptr;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  // A child's parent, else a popup's owner, as Windows answers.
  if (window->style & WS_CHILD) return window->parent;
  return (window->style & WS_POPUP) ? window->owner : nullptr;
}

// The name goes through NameKey, so it is case-insensitive and an integer n is the same property
// as "#n". Setting an existing name replaces its value.
BOOL SetPropW(HWND handle, LPCWSTR name, HANDLE data) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  window->properties[vnp::NameKey(name)] = data;
  return TRUE;
}

// A missing property and one stored as null give the same answer.
HANDLE GetPropW(HWND handle, LPCWSTR name) {
  if (name == nullptr) return nullptr;
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return nullptr;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  auto it = window->properties.find(vnp::NameKey(name));
  return it == window->properties.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND handle, LPCWSTR name) {
  if (name == nullptr) return nullptr;
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return nullptr;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  auto it = window->properties.find(vnp::NameKey(name));
  if (it == window->properties.end()) return nullptr;
  HANDLE data = it->second;
  window->properties.erase(it);
  return data;
}

namespace {

// Reads or replaces one slot; returns false with the last error for a bad index.
bool AccessWindowLong(Window& window, int index, const LONG_PTR* newValue, LONG_PTR* oldValue) {
  // Returns the old value widened to LONG_PTR and, when there is a new one, narrows it to the
  // field's own type. The caller holds the table mutex, so the read and the write are one step to
  // other threads.
  auto replace = [&](auto& field) {
    *oldValue = static_cast<LONG_PTR>(field);
    if (newValue != nullptr) field = static_cast<std::remove_reference_t<decltype(field)>>(*newValue);
    return true;
  };
  switch (index) {
    case GWLP_WNDPROC: {
      *oldValue = reinterpret_cast<LONG_PTR>(window.procedure);
      if (newValue != nullptr) {
        // A procedure address has meaning just within its own process, so a window marked as
        // another process's keeps the one it has. Reading the address is still allowed.
        if (window.processId != GetCurrentProcessId()) {
          SetLastError(ERROR_ACCESS_DENIED);
          return false;
        }
        window.procedure = reinterpret_cast<WNDPROC>(*newValue);
      }
      return true;
    }
    case GWLP_HINSTANCE:
      *oldValue = reinterpret_cast<LONG_PTR>(window.instance);
      if (newValue != nullptr) window.instance = reinterpret_cast<HINSTANCE>(*newValue);
      return true;
    case GWLP_HWNDPARENT:
      *oldValue = reinterpret_cast<LONG_PTR>(window.owner);
      if (newValue != nullptr) window.owner = reinterpret_cast<HWND>(*newValue);
      return true;
    case GWLP_ID:
      return replace(window.id);
    case GWL_STYLE:
      return replace(window.style);
    case GWL_EXSTYLE:
      return replace(window.exStyle);
    case GWLP_USERDATA:
      return replace(window.userData);
    default:
      break;
  }
  // The whole LONG_PTR has to fit. With 8-byte values and the 30 bytes of a dialog, index 22 is
  // the last valid one (22 + 8 = 30) and 23 fails. The sign is tested first because a negative
  // index would turn into a huge size_t.
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window.extraBytes.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  // Copied bytewise because the index need not be a multiple of the value's alignment.
  std::memcpy(oldValue, window.extraBytes.data() + index, sizeof(LONG_PTR));
  if (newValue != nullptr) std::memcpy(window.extraBytes.data() + index, newValue, sizeof(LONG_PTR));
  return true;
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return 0;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  LONG_PTR value = 0;
  return AccessWindowLong(*window, index, nullptr, &value) ? value : 0;
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return 0;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  LONG_PTR previous = 0;
  SetLastError(ERROR_SUCCESS);  // a previous value of 0 is told from a failure by this
  return AccessWindowLong(*window, index, &value, &previous) ? previous : 0;
}

// The active window is kept per thread, in its message queue. The dispatcher lock ends before
// IsWindow takes the table mutex, and a handle whose window has gone is answered as null.
HWND GetActiveWindow() {
  std::shared_ptr<vnp::MessageQueue> queue = vnp::CurrentThreadQueue();
  HWND active;
  {
    std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
    active = queue->activeWindow;
  }
  return IsWindow(active) ? active : nullptr;
}

// Works for windows of the calling thread that are not message-only. It records the handle and
// sends no activation messages.
HWND SetActiveWindow(HWND handle) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return nullptr;
  if (!vnp::OwnedByCallingThread(*window) || window->messageOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HWND previous;
  {
    std::lock_guard<std::mutex> lock(vnp::DispatcherMutex());
    previous = window->queue->activeWindow;
    window->queue->activeWindow = handle;
  }
  // The previous window may be null on success too, so a cleared last error is what tells that
  // from a failure.
  SetLastError(ERROR_SUCCESS);
  return IsWindow(previous) ? previous : nullptr;
}

// Changes just the WS_VISIBLE bit: SW_HIDE clears it and other commands set it. The result is the
// state before the call, not success or failure.
BOOL ShowWindow(HWND handle, int command) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  bool wasVisible = (window->style & WS_VISIBLE) != 0;
  if (command == SW_HIDE) {
    window->style &= ~WS_VISIBLE;
  } else {
    window->style |= WS_VISIBLE;
  }
  return wasVisible ? TRUE : FALSE;
}

// A window counts as visible when it and its whole chain of parents have WS_VISIBLE. The loop ends
// with FALSE if the handle or one of the parents is not in the table.
BOOL IsWindowVisible(HWND handle) {
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  for (std::shared_ptr<Window> window = vnp::FindLocked(handle); window; window = vnp::FindLocked(window->parent)) {
    if ((window->style & WS_VISIBLE) == 0) return FALSE;
    if (window->parent == nullptr) return TRUE;
  }
  return FALSE;
}

BOOL EnableWindow(HWND handle, BOOL enable) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    wasDisabled = (window->style & WS_DISABLED) != 0;
    if (enable) {
      window->style &= ~WS_DISABLED;
    } else {
      window->style |= WS_DISABLED;
    }
  }
  // True exactly when the state changed: disabled and now enabled, or enabled and now disabled.
  // Sent after the unlock, because the receiving procedure may call back into this table.
  if (wasDisabled == (enable != FALSE)) SendMessageW(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND handle) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  return (window->style & WS_DISABLED) ? FALSE : TRUE;
}

// Searches direct children, not deeper descendants. If several share an id, the one created first
// wins.
HWND GetDlgItem(HWND dialog, int controlId) {
  if (!vnp::LookUpWindow(dialog)) return nullptr;
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  for (const auto& child : vnp::ChildrenLocked(dialog)) {
    if (child->id == controlId) return child->handle;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

namespace {

// The window's rectangle on the screen, or its client rectangle (origin 0, 0).
BOOL ReadWindowRect(HWND handle, LPRECT rect, bool onScreen) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(vnp::TableMutex());
  // Windows have no frame here, so both rectangles have the same size. A child with rect {10, 20,
  // 60, 40} in a parent at (100, 50) gives {110, 70, 160, 90} on the screen and {0, 0, 50, 20} as
  // client rectangle.
  POINT origin = onScreen ? vnp::ClientOriginLocked(*window) : POINT{0, 0};
  *rect = RECT{origin.x, origin.y, origin.x + (window->rect.right - window->rect.left),
               origin.y + (window->rect.bottom - window->rect.top)};
  return TRUE;
}

}  // namespace

BOOL GetWindowRect(HWND handle, LPRECT rect) { return ReadWindowRect(handle, rect, true); }

BOOL GetClientRect(HWND handle, LPRECT rect) { return ReadWindowRect(handle, rect, false); }

// Applies position, size and visibility under one lock, then reports real changes with WM_MOVE and
// WM_SIZE. Coordinates are relative to the parent for a child. A call that repeats the current
// values sends nothing.
BOOL SetWindowPos(HWND handle, HWND /*insertAfter*/, int x, int y, int width, int height, UINT flags) {
  std::shared_ptr<Window> window = vnp::LookUpWindow(handle);
  if (!window) return FALSE;
  bool moved = false;
  bool resized = false;
  RECT now;
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    RECT& rect = window->rect;
    LONG cx = rect.right - rect.left;
    LONG cy = rect.bottom - rect.top;
    if (!(flags & SWP_NOMOVE) && (rect.left != x || rect.top != y)) {
      rect = RECT{x, y, x + cx, y + cy};
      moved = true;
    }
    if (!(flags & SWP_NOSIZE) && (cx != width || cy != height)) {
      // Measured from the left and top already moved above: {10, 10, 110, 60} moved to (20, 30) is
      // {20, 30, 120, 80}, and resized to 200 by 80 it becomes {20, 30, 220, 110}.
      rect.right = rect.left + std::max(width, 0);
      rect.bottom = rect.top + std::max(height, 0);
      resized = true;
    }
    if (flags & SWP_SHOWWINDOW) window->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) window->style &= ~WS_VISIBLE;
    now = rect;
  }
  // Uses the copy taken under the lock, so a handler that moves or resizes the window again does
  // not alter what the WM_SIZE below reports.
  if (moved) SendMessageW(handle, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (resized) SendMessageW(handle, WM_SIZE, vnp::kSizeRestored, MAKELPARAM(now.right - now.left, now.bottom - now.top));
  return TRUE;
}

// Both origins are read under one lock and before a point is touched, so an unknown handle leaves
// the points unchanged.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT fromOrigin{0, 0};
  POINT toOrigin{0, 0};
  {
    std::lock_guard<std::mutex> lock(vnp::TableMutex());
    for (auto [handle, origin] : {std::pair{from, &fromOrigin}, std::pair{to, &toOrigin}}) {
      if (handle == nullptr) continue;  // the screen
      std::shared_ptr<Window> window = vnp::FindLocked(handle);
      if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      *origin = vnp::ClientOriginLocked(*window);
    }
  }
  // Going through the screen, a point gains the source origin and loses the target's. From a
  // window at (100, 50) to one at (30, 60) the offset is (70, -10), so (5, 15) becomes (75, 5).
  LONG dx = fromOrigin.x - toOrigin.x;
  LONG dy = fromOrigin.y - toOrigin.y;
  if (points != nullptr) {
    for (UINT i = 0; i < count; ++i) {
      points[i].x += dx;
      points[i].y += dy;
    }
  }
  // Two windows with the same origin give an offset of 0, which is also the failure result; the
  // cleared last error tells them apart.
  SetLastError(ERROR_SUCCESS);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}
