/*
 * Tests named memory, mutexes and events, both inside one process and between this process and a
 * child. Names carry the process id, and an object lives under its name until its last handle is
 * closed, so each test closes what it opens and several check that the name is then free.
 * StartChild and FinishChild bracket the work of the other process: the first passes it the object
 * names, the second waits for its end and returns its exit code. Creating an object that exists
 * succeeds too, and only the last error tells the two cases apart.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/joined_text.h"
#include "tests/platform/win32/child_program.h"
#include "platform/win32.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

namespace {

// Names unique to this test process, so that tests running side by side never meet.
std::u16string UniqueName(const char* base) {
  return vnp::Utf8ToUtf16(std::string(base) + "." + std::to_string(GetCurrentProcessId()));
}

// The two handles returned are still open; FinishChild closes them, so each start needs one
// matching finish.
PROCESS_INFORMATION StartChild(const std::u16string& arguments) {
  std::u16string line = vntest::JoinedText(u"\"", vntest::ChildProgramPath(), u"\" ", arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      << GetLastError();
  return info;
}

DWORD FinishChild(PROCESS_INFORMATION& info) {
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  // Starts as a value that is not success, so a failed query cannot pass for exit code 0.
  DWORD code = 0xFFFF;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

TEST(FileMapping, NamedPageIsSharedAndGoesWithItsLastHandle) {
  std::u16string name = UniqueName("VNCMS32.DLL");
  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(first, nullptr);
  // Read before any other call, because success and ERROR_ALREADY_EXISTS both come with a valid
  // handle.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // A length of 0 maps everything from the offset to the end.
  auto* view = static_cast<LONG*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0);  // a new page is zeroed
  view[0] = 1;
  // The last LONG of the page: 4096 bytes / 4 = 1024 elements, so the index ends at 1023. Reading
  // it through the other view shows that the whole page is shared.
  view[1023] = 77;

  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  auto* other = static_cast<const LONG*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 4096));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other[1023], 77);
  // The rights given when the handle was opened limit its views, even though the mapping itself is
  // writable.
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0), nullptr);  // opened for reading
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Views keep the mapping alive after its handles are closed; the name goes with the last.
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
  EXPECT_EQ(other[0], 1);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(other));
  // The address no longer belongs to a view, so unmapping it a second time is an error and not a
  // silent success.
  EXPECT_FALSE(UnmapViewOfFile(other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a new object, zeroed again
  auto* fresh = static_cast<LONG*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(fresh[0], 0);
  UnmapViewOfFile(fresh);
  CloseHandle(again);
}

TEST(FileMapping, BadRequestsAreRefused) {
  std::u16string name = UniqueName("VnBadMapping");
  struct Case {
    const char* what;
    HANDLE file;
    DWORD protect;
    DWORD size;
    LPCWSTR name;
    DWORD error;
  } cases[] = {
      {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, name.c_str(), ERROR_INVALID_PARAMETER},
      {"a file", reinterpret_cast<HANDLE>(0x1000), PAGE_READWRITE, 16, name.c_str(), ERROR_NOT_SUPPORTED},
      {"bad protection", INVALID_HANDLE_VALUE, 0x40, 16, name.c_str(), ERROR_INVALID_PARAMETER},
      {"a path", INVALID_HANDLE_VALUE, PAGE_READWRITE, 16, u"Local\\..\\x", ERROR_BAD_PATHNAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, 0, c.size, c.name), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  // An offset must be a multiple of 65536, and 4096 is not, although it is a page boundary.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 4096, 0), nullptr);  // not on 64 KiB
  // The mapping has 4096 bytes, so a view of 8192 would reach past its end.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8192), nullptr);  // beyond the end
  EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(0x6666), FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mapping);

  // One name, one kind: a mutex's name cannot name a mapping.
  std::u16string shared = UniqueName("VnSharedName");
  // The mutex has to stay open during the next call, since the clash exists only while the name is
  // taken.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, shared.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, shared.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mutex);
}

TEST(FileMapping, RuntimeFolderIsPrivateToTheUser) {
  std::u16string name = UniqueName("VnPrivate");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
  ASSERT_NE(mapping, nullptr);
  // The folder that holds the mapping's file, wherever the user's runtime folder is.
  std::string folder;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string uid = std::to_string(getuid());
  for (std::string candidate : {std::string(xdg != nullptr ? xdg : "/nonexistent") + "/vnplatform",
                                "/dev/shm/vnplatform-" + uid, "/tmp/vnplatform-" + uid}) {
    // A candidate folder that does not exist sets this error and gives an empty loop, so the
    // search simply goes on to the next.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(candidate, ignored)) {
      // rfind from position 0 matches only at the start, which makes this a prefix test; the
      // process id and anything after it are left open.
      if (entry.path().filename().string().rfind("mapping.VnPrivate", 0) == 0) folder = candidate;
    }
  }
  struct stat info;
  ASSERT_FALSE(folder.empty());
  // lstat looks at the entry itself, so a symbolic link in the folder's place would not be
  // followed. The mode must be 0700: full rights for the owner and none for group or others.
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
  CloseHandle(mapping);
}

TEST(NamedObjects, PageAndMutexUsedByTwoProcesses) {
  std::u16string mappingName = UniqueName("VnCounterPage");
  std::u16string mutexName = UniqueName("VnCounterLock");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, mappingName.c_str());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  ASSERT_NE(mapping, nullptr);
  ASSERT_NE(mutex, nullptr);
  // volatile makes each read and write of the counter reach the shared page and not a copy in a
  // register.
  auto* counter = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(counter, nullptr);

  constexpr int kRounds = 300;
  // The child counts the same number of rounds on the same page under the same mutex, while this
  // loop runs.
  PROCESS_INFORMATION child = StartChild(u"count " + mappingName + u" " + mutexName + u" " +
                                         vnp::Utf8ToUtf16(std::to_string(kRounds)));
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(WaitForSingleObject(mutex, 10000), WAIT_OBJECT_0);
    LONG value = *counter;
    // Yielding between the read and the write invites the other process in. Without the mutex both
    // could read the same value, and one of the two additions would be lost.
    std::this_thread::yield();
    *counter = value + 1;
    ASSERT_TRUE(ReleaseMutex(mutex));
  }
  // The child must be finished before the total is read: 300 rounds on each side give 600.
  EXPECT_EQ(FinishChild(child), 0u);
  EXPECT_EQ(*counter, 2 * kRounds);  // no update lost: the mutex excluded across processes
  UnmapViewOfFile(const_cast<LONG*>(counter));
  CloseHandle(mutex);
  CloseHandle(mapping);
}

TEST(NamedObjects, MutexOfAnEndedOwnerIsAbandonedAndEventsCrossProcesses) {
  std::u16string mutexName = UniqueName("VnHeldLock");
  std::u16string eventName = UniqueName("VnHeldSignal");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(event, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  ASSERT_NE(mutex, nullptr);
  // Both objects exist before the child starts, so it can find them by name.
  PROCESS_INFORMATION child = StartChild(u"hold " + mutexName + u" " + eventName);
  EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0);  // set by the other process
  EXPECT_EQ(FinishChild(child), 0u);
  // The order matters: the event shows that the child got as far as signalling, and its end leaves
  // the mutex with no living owner. WAIT_ABANDONED still makes the caller the owner.
  EXPECT_EQ(WaitForSingleObject(mutex, 20000), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursive, not abandoned again
  // Two waits succeeded, so two releases are needed; the third finds the mutex no longer owned.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  HANDLE sameEvent = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The reset through one handle is seen through the other, so both refer to one event. It is a
  // manual-reset event, so it stayed set after the earlier wait.
  EXPECT_TRUE(ResetEvent(sameEvent));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(sameEvent);
  CloseHandle(event);
  CloseHandle(mutex);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedObjects, AutoResetEventWakesOneWaiterAndMutexExcludesThreads) {
  std::u16string eventName = UniqueName("VnAutoEvent");
  // Created already set and with automatic reset, so the first successful wait takes the signal
  // and clears it for both handles.
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, eventName.c_str());
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, eventName.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the one signal was taken
  CloseHandle(opened);
  CloseHandle(event);

  std::u16string mutexName = UniqueName("VnThreadLock");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.c_str());  // owned by its creator
  DWORD otherResult = 0;
  // The wait needs a second thread, because the owner could take the mutex again at once. Joining
  // immediately makes otherResult ready to read.
  std::thread([&] { otherResult = WaitForSingleObject(mutex, 30); }).join();
  EXPECT_EQ(otherResult, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The release belongs in the same thread as the wait, since a mutex is owned by the thread that
  // took it.
  std::thread([&] {
    otherResult = WaitForSingleObject(mutex, 1000);
    ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(otherResult, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

}  // namespace
