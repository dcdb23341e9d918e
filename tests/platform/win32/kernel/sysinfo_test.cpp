/*
 * Checks what the system information calls report about version, memory, names and screen. Where
 * the answer depends on the machine, values are compared with each other instead of with
 * constants. The configured version outlives the test that changes it, so that test sets version
 * 10.0 again at its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"

namespace {

TEST(SystemInformation, VersionIsTheConfiguredOne) {
  DWORD version = GetVersion();
  EXPECT_EQ(LOBYTE(version), 10);
  EXPECT_EQ(HIBYTE(LOWORD(version)), 0);
  vnhost::SetWindowsVersion(6, 1, 7601);
  // The low byte holds the major version, the next byte the minor and the high word the build:
  // 6.1.7601 is read back as 6, 1 and 7601.
  version = GetVersion();
  EXPECT_EQ(LOBYTE(version), 6);
  EXPECT_EQ(HIBYTE(LOWORD(version)), 1);
  EXPECT_EQ(HIWORD(version), 7601);
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  // The size field tells the callee which structure it was given, and 12 bytes fit neither form.
  info.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  vnhost::SetWindowsVersion(10, 0, 19045);
}

TEST(SystemInformation, MemoryStatusComesFromTheMachine) {
  MEMORYSTATUSEX status{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));  // dwLength not set
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
}

TEST(SystemInformation, NamesFollowTheBufferRules) {
  DWORD size = 0;
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(size, 1u);
  // The failed call reported the size needed with the terminator, so this buffer has exactly
  // enough room.
  std::u16string wide(size, u'?');
  DWORD wideSize = size;
  ASSERT_TRUE(GetUserNameW(wide.data(), &wideSize));
  EXPECT_EQ(wideSize, size);  // the terminator counted
  char narrow[UNLEN + 1];
  DWORD narrowSize = UNLEN + 1;
  ASSERT_TRUE(GetUserNameA(narrow, &narrowSize));
  EXPECT_EQ(narrowSize, size);

  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1];
  // One unit cannot hold even a one-letter name and its terminator.
  DWORD computerSize = 1;
  EXPECT_FALSE(GetComputerNameW(computer, &computerSize));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  DWORD needed = computerSize;
  computerSize = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &computerSize));
  // For a five-letter name the failed call reports 6 and the successful one 5.
  EXPECT_EQ(computerSize + 1, needed);  // without the terminator now
  for (DWORD i = 0; i < computerSize; ++i) EXPECT_FALSE(computer[i] >= u'a' && computer[i] <= u'z');
}

TEST(SystemInformation, ScreenMetrics) {
  EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CXSCREEN));
  // The full-screen client area loses height to the caption but, as checked above, no width.
  EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), GetSystemMetrics(SM_CYFULLSCREEN));
  EXPECT_GT(GetSystemMetrics(SM_CYFULLSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(9999), 0);
}

}  // namespace
