/*
 * Checks window classes, the table of windows, and window geometry and state. RecordingProc notes
 * the messages of windows made from the test classes whenever t_seen points to a Seen, then hands
 * them to the default procedure. A test points t_seen at a local object for the stretch it wants
 * recorded and must reset it before that object ends. Handles are kept after their windows are
 * destroyed on purpose, to show that stale ones are refused.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

struct Seen {
  std::vector<UINT> messages;
  LPVOID createParam = nullptr;
};
// One pointer per thread, so windows on other threads do not write into this thread's record. Null
// turns recording off.
thread_local Seen* t_seen = nullptr;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (t_seen != nullptr) {
    t_seen->messages.push_back(message);
    if (message == WM_CREATE) t_seen->createParam = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
  }
  // The answer has to come from here: a WM_NCCREATE answered with 0 would make CreateWindowExW
  // fail.
  return DefWindowProcW(window, message, wParam, lParam);
}

// Returns 0 when the name is already registered. extraBytes reserves per-window storage, reached
// through offsets from 0 up.
ATOM RegisterTestClass(LPCWSTR name, int extraBytes = 0) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = RecordingProc;
  windowClass.cbWndExtra = extraBytes;
  windowClass.lpszClassName = name;
  return RegisterClassExW(&windowClass);
}

TEST(WindowClasses, RegisterOnceAndCreateByNameOrAtom) {
  ATOM atom = RegisterTestClass(u"VnTestClass");
  ASSERT_NE(atom, 0);
  EXPECT_EQ(RegisterTestClass(u"vntestclass"), 0);  // names compare without case
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  Seen seen;
  t_seen = &seen;
  int param = 0;
  HWND byName = CreateWindowExW(0, u"VNTESTCLASS", u"one", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, &param);
  EXPECT_EQ(seen.createParam, &param);
  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), u"two", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byAtom, nullptr);
  // The second creation passed a null parameter, which replaced &param from the first.
  EXPECT_EQ(seen.createParam, nullptr);
  ASSERT_GE(seen.messages.size(), 2u);
  EXPECT_EQ(seen.messages[0], WM_NCCREATE);
  EXPECT_EQ(seen.messages[1], WM_CREATE);

  // Drops the creation messages, so the next comparison covers the destruction alone.
  seen.messages.clear();
  EXPECT_TRUE(DestroyWindow(byName));
  EXPECT_EQ(seen.messages, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(byName));
  EXPECT_TRUE(DestroyWindow(byAtom));
  // seen is a local, so the pointer must not outlive this test.
  t_seen = nullptr;

  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // A child needs a parent. The class exists, so the style is the reason for this failure.
  EXPECT_EQ(CreateWindowExW(0, u"VnTestClass", nullptr, WS_CHILD, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
}

TEST(WindowTable, MessageOnlyWindowsAreNotTopLevel) {
  HWND helper = CreateWindowExW(0, u"Message", u"VNOLHelp", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(helper, nullptr);
  // A top-level search skips the window; it turns up when HWND_MESSAGE is named as the parent to
  // search under.
  EXPECT_EQ(FindWindowW(u"Message", u"VNOLHelp"), nullptr);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"Message", u"VNOLHelp"), helper);
  // HWND_MESSAGE is a marker and not a real window, so it is not reported as the parent.
  EXPECT_EQ(GetParent(helper), nullptr);
  EXPECT_EQ(SetActiveWindow(helper), nullptr);  // message-only windows cannot be active
  EXPECT_TRUE(SetPropW(helper, u"MyBackgroundEventDispatch", reinterpret_cast<HANDLE>(0x1234)));
  // Property names compare without case, like class names.
  EXPECT_EQ(GetPropW(helper, u"mybackgroundeventdispatch"), reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(RemovePropW(helper, u"MyBackgroundEventDispatch"), reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(GetPropW(helper, u"MyBackgroundEventDispatch"), nullptr);
  EXPECT_TRUE(DestroyWindow(helper));
}

TEST(WindowTable, FindByClassAndTitleNewestFirst) {
  RegisterTestClass(u"VnFindClass");
  HWND older = CreateWindowExW(0, u"VnFindClass", u"Same", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HWND newer = CreateWindowExW(0, u"VnFindClass", u"Same", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExW(0, u"VnFindClass", u"Other", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // A null class or title matches anything. With the title left open, other wins because it was
  // created last.
  struct Case {
    LPCWSTR className;
    LPCWSTR title;
    HWND expected;
  } cases[] = {
      {u"VnFindClass", u"Same", newer}, {u"vnfindclass", u"SAME", newer}, {u"VnFindClass", u"Other", other},
      {nullptr, u"Other", other},       {u"VnFindClass", nullptr, other}, {u"VnFindClass", u"None", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindWindowW(c.className, c.title), c.expected);
  // The search resumes behind newer, so it reaches the next match in the order, older.
  EXPECT_EQ(FindWindowExW(nullptr, newer, u"VnFindClass", u"Same"), older);
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(older, &process), GetCurrentThreadId());
  EXPECT_EQ(process, GetCurrentProcessId());
  for (HWND window : {older, newer, other}) DestroyWindow(window);
  EXPECT_EQ(GetWindowThreadProcessId(older, &process), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowTable, WindowLongSlotsAreBoundsChecked) {
  RegisterTestClass(u"VnExtraClass", 16);
  HWND window = CreateWindowExW(0, u"VnExtraClass", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 42), 0);
  // The setter returns the previous value, here 0, which looks the same as a failure. The last
  // error tells them apart.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a previous 0 is not a failure
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 42);
  // Offset 8 is the last one that fits: an eight-byte value there ends exactly at the 16 reserved
  // bytes.
  EXPECT_EQ(SetWindowLongPtrW(window, 8, -7), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, 8), -7);
  // 9 would end at byte 17, 16 and 1000 start past the storage, and -100 is not one of the
  // predefined negative slots.
  for (int bad : {9, 16, 1000, -100}) {
    EXPECT_EQ(GetWindowLongPtrW(window, bad), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << bad;
  }
  EXPECT_EQ(GetWindowLongPtrW(reinterpret_cast<HWND>(0x4242), GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(window);
}

TEST(WindowTable, OnlyTheOwnerThreadDestroysItsWindow) {
  RegisterTestClass(u"VnOwnedClass");
  HWND window = CreateWindowExW(0, u"VnOwnedClass", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  BOOL destroyed = TRUE;
  DWORD error = 0;
  std::thread([&] {
    destroyed = DestroyWindow(window);
    // Read inside the worker because the last error is kept per thread; the main thread would see
    // its own value.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(window));
  DestroyWindow(window);
}

// Messages posted to a window and not yet read go with it; the rest of the queue stays.
TEST(WindowTable, MessagesPostedToADestroyedWindowGoWithIt) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }  // what earlier tests of the program left for this thread
  HWND going = CreateWindowExW(0, u"Message", nullptr, WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  HWND staying = CreateWindowExW(0, u"Message", nullptr, WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(going, nullptr);
  ASSERT_NE(staying, nullptr);
  ASSERT_TRUE(PostMessageW(going, WM_APP, 1, 0));
  ASSERT_TRUE(PostMessageW(staying, WM_APP, 2, 0));
  ASSERT_TRUE(PostMessageW(going, WM_APP, 3, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 4, 0));  // to the thread
  ASSERT_TRUE(DestroyWindow(going));
  // Messages 1 and 3 went with their window. Those left keep their order: 2 for staying, then 4
  // for the thread.
  std::vector<WPARAM> left;
  while (PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE)) left.push_back(msg.wParam);
  EXPECT_EQ(left, (std::vector<WPARAM>{2, 4}));
  DestroyWindow(staying);
}

TEST(WindowTable, WindowsOfAThreadEndWithIt) {
  RegisterTestClass(u"VnThreadClass");
  HWND window = nullptr;
  std::thread([&] {
    window = CreateWindowExW(0, u"VnThreadClass", u"gone", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }).join();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindow(window));
  // The thread did not destroy its window, so the end of the thread must also have taken it out of
  // the search.
  EXPECT_EQ(FindWindowW(u"VnThreadClass", u"gone"), nullptr);
}

TEST(WindowGeometry, ChildrenRectsStateAndControls) {
  RegisterTestClass(u"VnGeometryClass");
  HWND parent = CreateWindowExW(0, u"VnGeometryClass", nullptr, WS_POPUP, 100, 50, 400, 300, nullptr, nullptr, nullptr,
                                nullptr);
  // For a child window the menu argument carries the control id, which GetDlgItem looks up further
  // down.
  HWND child = CreateWindowExW(0, u"Button", u"OK", WS_CHILD, 10, 20, 80, 25, parent,
                               reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(IDOK)), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  RECT rect;
  // The child's place is relative to the parent: 100 + 10 = 110 and 50 + 20 = 70. Adding its size
  // of 80 by 25 gives 190 and 95.
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect.left, 110);
  EXPECT_EQ(rect.top, 70);
  EXPECT_EQ(rect.right, 190);
  EXPECT_EQ(rect.bottom, 95);
  ASSERT_TRUE(GetClientRect(parent, &rect));
  EXPECT_EQ(rect.right, 400);
  EXPECT_EQ(rect.bottom, 300);

  POINT point{rect.left, rect.top};
  // The point starts at 0, 0, as rect still holds the parent's client area. The return value packs
  // the shift, x in the low word and y in the high word.
  EXPECT_EQ(MapWindowPoints(child, parent, &point, 1), MAKELONG(10, 20));
  EXPECT_EQ(point.x, 10);
  EXPECT_EQ(point.y, 20);
  point = POINT{0, 0};
  MapWindowPoints(child, nullptr, &point, 1);  // to the screen
  EXPECT_EQ(point.x, 110);
  EXPECT_EQ(point.y, 70);

  // Moving the parent carries the child.
  Seen seen;
  t_seen = &seen;
  // SWP_NOMOVE makes the zeros for the position ignored, so this call sends WM_SIZE alone. The
  // next one keeps the size and sends WM_MOVE alone.
  EXPECT_TRUE(SetWindowPos(parent, nullptr, 0, 0, 500, 350, SWP_NOZORDER | SWP_NOMOVE));
  EXPECT_TRUE(SetWindowPos(parent, nullptr, 200, 100, 0, 0, SWP_NOZORDER | SWP_NOSIZE));
  EXPECT_EQ(seen.messages, (std::vector<UINT>{WM_SIZE, WM_MOVE}));
  t_seen = nullptr;
  GetWindowRect(child, &rect);
  // The parent's new left edge of 200 plus the child's unchanged offset of 10.
  EXPECT_EQ(rect.left, 210);
  GetWindowRect(parent, &rect);
  EXPECT_EQ(rect.right - rect.left, 500);

  EXPECT_EQ(GetDlgItem(parent, IDOK), child);
  EXPECT_EQ(GetDlgItem(parent, 77), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  EXPECT_EQ(GetParent(child), parent);
  // The return value tells whether the window was disabled before the call, not whether the call
  // worked.
  EXPECT_FALSE(EnableWindow(child, FALSE));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(EnableWindow(child, TRUE));  // was disabled
  EXPECT_FALSE(IsWindowVisible(child));
  // A child counts as visible only when its parent is shown too, so both calls are needed.
  ShowWindow(parent, SW_SHOW);
  ShowWindow(child, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));

  EXPECT_EQ(SetActiveWindow(parent), nullptr);
  EXPECT_EQ(GetActiveWindow(), parent);
  // Starts as a real handle, so a null afterwards shows that the thread did write its answer.
  HWND fromOtherThread = parent;
  std::thread([&] { fromOtherThread = GetActiveWindow(); }).join();
  EXPECT_EQ(fromOtherThread, nullptr);  // the active window is per thread

  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));  // children go with their parent
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

}  // namespace
