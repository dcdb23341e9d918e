// Windows of another process: found by class, sent WM_COPYDATA with its bytes, and a sender
// that is not held by a receiver that stopped answering.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/win32/user/shared_windows.h"
#include "tests/common/other_program_window.h"

namespace {

constexpr const char16_t* kClass = u"VnSharedWindowTest";

// This test program and the programs it starts form a desktop of their own.
const bool g_ownDesktop = setenv("VN_DESKTOP", ("vntest-" + std::to_string(getpid())).c_str(), 1) == 0;

COPYDATASTRUCT CopyOf(std::vector<BYTE>& bytes, ULONG_PTR kind) {
  COPYDATASTRUCT record{};
  record.dwData = kind;
  record.cbData = static_cast<DWORD>(bytes.size());
  record.lpData = bytes.data();
  return record;
}

TEST(SharedWindows, AnotherProcessWindowIsFoundAndReceivesCopyData) {
  vntest::OtherProgramWindow other(kClass, "pump");
  ASSERT_TRUE(other.Started());
  HWND window = FindWindowW(kClass, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  DWORD processId = 0;
  EXPECT_NE(GetWindowThreadProcessId(window, &processId), 0u);
  EXPECT_EQ(processId, other.ProcessId());
  EXPECT_EQ(FindWindowW(u"VnNoSuchClassAnywhere", nullptr), nullptr);

  // Both send forms deliver the bytes and bring back the window procedure's answer.
  std::vector<BYTE> first{1, 2, 3, 0, 255};
  COPYDATASTRUCT record = CopyOf(first, 3);
  DWORD_PTR answer = 0;
  ASSERT_EQ(SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record),
                                SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &answer),
            1);
  EXPECT_EQ(answer, first.size());
  std::vector<BYTE> second(70000, 0x5A);  // larger than one socket buffer
  record = CopyOf(second, 7);
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), static_cast<LRESULT>(second.size()));
  const auto received = other.Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].kind, 3u);
  EXPECT_EQ(received[0].bytes, first);
  EXPECT_EQ(received[1].kind, 7u);
  EXPECT_EQ(received[1].bytes, second);

  // A message whose parameter is an address of this process does not cross.
  EXPECT_EQ(SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x"), SMTO_BLOCK, 1000, &answer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SharedWindows, SenderReturnsWhenTheOtherProgramHangs) {
  vntest::OtherProgramWindow other(kClass, "hang");
  ASSERT_TRUE(other.Started());
  HWND window = FindWindowW(kClass, nullptr);
  ASSERT_NE(window, nullptr);
  std::vector<BYTE> bytes{9, 9};
  COPYDATASTRUCT record = CopyOf(bytes, 3);
  DWORD_PTR answer = 77;
  EXPECT_EQ(SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record),
                                SMTO_ABORTIFHUNG | SMTO_BLOCK, 300, &answer),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(answer, 0u);
  // Without SMTO_BLOCK the waiting thread still answers what is sent to it meanwhile.
  EXPECT_EQ(SendMessageTimeoutW(window, WM_USER + 5, 1, 2, SMTO_NORMAL, 200, &answer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST(SharedWindows, WindowOfAnEndedProgramIsGone) {
  HWND window = nullptr;
  {
    vntest::OtherProgramWindow other(kClass, "pump");
    ASSERT_TRUE(other.Started());
    window = FindWindowW(kClass, nullptr);
    ASSERT_NE(window, nullptr);
  }
  EXPECT_FALSE(IsWindow(window));
  DWORD_PTR answer = 0;
  EXPECT_EQ(SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_BLOCK, 1000, &answer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(FindWindowW(kClass, nullptr), nullptr);
}

}  // namespace
