// A host command line run to its end for tests: its exit code, standard output and standard
// error (through a file), with arguments quoted for the shell.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace vntest {

struct CommandOutcome {
  int status = -1;  // the exit code, -1 when the program did not end by itself
  std::string out;
  std::string err;
};

// One shell word, whatever the argument holds.
inline std::string ShellQuoted(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline CommandOutcome RunCommand(const std::string& line, const std::string& errorFile) {
  CommandOutcome run;
  FILE* pipe = popen((line + " 2>" + ShellQuoted(errorFile)).c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errorFile, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

}  // namespace vntest
