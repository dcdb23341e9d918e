// Programs the e2e scenarios start beside the test program: where they lie and how their
// command lines quote arguments for the shell.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

#include "tests/common/command_line.h"

namespace e2etest {

// An argument as one shell word.
inline std::string Quoted(const std::string& argument) { return vntest::ShellQuoted(argument); }

// The folder of the running test program, where the build places the other programs.
inline std::string ProgramFolder() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("./x");
  return folder.substr(0, folder.rfind('/'));
}

}  // namespace e2etest
