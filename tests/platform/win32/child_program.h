// Where the tests find vn_test_child (child/): beside the test program itself.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

#include "win32/kernel/path_names.h"

namespace vntest {

inline std::u16string ChildProgramPath() {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("./x");
  folder.resize(folder.rfind('/'));
  return vnp::HostToWindowsPath(folder + "/vn_test_child");
}

}  // namespace vntest
