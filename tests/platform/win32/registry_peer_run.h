// Starts registry_peer (fixtures/), a second process on a data folder, and collects what it
// prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vntest {

// Helper programs are built beside the test program.
inline std::string PeerProgram() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/registry_peer";
}

// Runs the peer with arguments; returns its exit status and what it printed.
inline int RunPeer(const std::vector<std::string>& arguments, std::string* output) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  std::string program = PeerProgram();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(channel[1], STDOUT_FILENO);
    close(channel[0]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(channel[1]);
  char chunk[256];
  ssize_t got;
  while ((got = read(channel[0], chunk, sizeof chunk)) > 0) output->append(chunk, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vntest
