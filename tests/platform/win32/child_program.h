// Where the tests find vn_test_child (child/): beside the test program itself; and starting
// it through CreateProcessW.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

#include "platform/win32.h"
#include "win32/kernel/path_names.h"

namespace vntest {

inline std::u16string ChildProgramPath() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("./x");
  folder.resize(folder.rfind('/'));
  return vnp::HostToWindowsPath(folder + "/vn_test_child");
}

// Starts vn_test_child with the arguments after its name; false when it could not start.
inline bool StartChildProgram(const std::u16string& arguments, PROCESS_INFORMATION* info) {
  // Appended piece by piece: g++ 12 warns falsely about "literal" + string temporaries.
  std::u16string line(1, u'"');
  line += ChildProgramPath();
  line += u"\" ";
  line += arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  *info = PROCESS_INFORMATION{};
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info) != FALSE;
}

// Waits for a started child (a minute at most) and returns its exit code.
inline DWORD FinishChildProgram(PROCESS_INFORMATION& info) {
  WaitForSingleObject(info.hProcess, 60000);
  DWORD code = 0xFFFF;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

}  // namespace vntest
