// The default launcher: real programs by argument vector with posix_spawn. No shell ever
// reads any of the text, and command interpreters themselves are refused.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>

#include "platform/testing/launcher.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/processes.h"
#include "win32/kernel/path_names.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

// Starts a host program for a launch request and returns an object that tracks the child. Start
// finds the program through LocateProgram, refuses command interpreters by name, builds the
// argument vector, sets up descriptors and working directory, and spawns; failures come back as
// Windows error codes with a null result. The resulting PosixProcess owns the process id from then
// on: it polls for the end, reaps the child once and remembers the exit code for later calls.
constexpr int kFirstInheritedDescriptor = 3;  // the child keeps only standard input, output and error
constexpr DWORD kSignalExitBase = 128;        // an end by signal n reports 128 + n

// Programs whose arguments are commands: starting one would hand text to a shell.
constexpr const char* kCommandInterpreters[] = {"cmd",  "command", "powershell", "pwsh", "sh",      "bash",
                                                "dash", "zsh",     "ksh",        "csh",  "tcsh",    "fish",
                                                "ash",  "busybox", "wscript",    "cscript", "mshta"};
// Script files that Windows runs through the command interpreter.
constexpr const char* kInterpretedExtensions[] = {".bat", ".cmd", ".ps1", ".vbs", ".js", ".sh"};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold in UTF-8 text.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first, or the subtraction would wrap around for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string BaseName(const std::string& path) {
  // Both separators count, so Windows and host spellings of a path give the same name.
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares the bare name without regard to case: C:\Tools\CMD.EXE becomes cmd.exe, then cmd, and
// matches. Script extensions are tested before .exe and .com are cut off.
bool IsInterpreter(const std::string& path) {
  std::string name = Lower(BaseName(path));
  for (const char* extension : kInterpretedExtensions) {
    if (EndsWith(name, extension)) return true;
  }
  for (const char* extension : {".exe", ".com"}) {
    if (EndsWith(name, extension)) name.resize(name.size() - std::string(extension).size());
  }
  for (const char* interpreter : kCommandInterpreters) {
    if (name == interpreter) return true;
  }
  return false;
}

// A child process known by its id. The mutex guards the fields below it, so polling and
// terminating may come from different threads. Once the child is reaped the system may reuse the
// id, so reaped_ bars any further waitpid or kill.
class PosixProcess : public testing::StartedProcess {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}
  ~PosixProcess() override {
    DWORD ignored;
    HasExited(&ignored);  // reaps a child that already ended
  }
  DWORD Id() const override { return static_cast<DWORD>(pid_); }
  bool HasExited(DWORD* exitCode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reaped_) {
      int status = 0;
      pid_t result = waitpid(pid_, &status, WNOHANG);
      // 0 means the child still runs, and an interrupted wait is treated the same way, so the
      // caller simply asks again.
      if (result == 0 || (result < 0 && errno == EINTR)) return false;
      reaped_ = true;
      // The code given to Terminate wins over the status: the SIGKILL it sends would otherwise be
      // reported as 128 + 9 = 137.
      if (terminatedWith_) {
        exitCode_ = *terminatedWith_;
      } else if (result > 0 && WIFEXITED(status)) {
        exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
      } else if (result > 0 && WIFSIGNALED(status)) {
        exitCode_ = kSignalExitBase + static_cast<DWORD>(WTERMSIG(status));
      }
    }
    *exitCode = exitCode_;
    return true;
  }
  bool Terminate(UINT exitCode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The result only says that the signal was sent; the child counts as ended once HasExited has
    // reaped it.
    if (reaped_ || kill(pid_, SIGKILL) != 0) return false;
    terminatedWith_ = exitCode;
    return true;
  }
  bool IsInputIdle() override { return true; }  // a started program is taken to be ready

 private:
  const pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
  DWORD exitCode_ = 0;
  std::optional<DWORD> terminatedWith_;
};

// Where the program lives on the host, or an error. A bare name is left for PATH.
DWORD LocateProgram(const std::u16string& program, std::string* hostPath, bool* searchPath) {
  *searchPath = program.find_first_of(u"\\/") == std::u16string::npos;
  if (*searchPath) {
    *hostPath = Utf16ToUtf8(program);
    return ERROR_SUCCESS;
  }
  HostPath resolved;
  DWORD error = ResolveHostPath(program.c_str(), &resolved);
  if (error == ERROR_SUCCESS && !resolved.exists && EndsWith(Lower(resolved.path), ".exe")) {
    // Programs here carry no ".exe": "x.exe" runs "x".
    std::u16string bare = program.substr(0, program.size() - 4);
    HostPath withoutExtension;
    // The shorter name is taken only if it exists; otherwise the first result stands and ends in
    // ERROR_FILE_NOT_FOUND.
    if (ResolveHostPath(bare.c_str(), &withoutExtension) == ERROR_SUCCESS && withoutExtension.exists) {
      resolved = withoutExtension;
    }
  }
  if (error != ERROR_SUCCESS) return error;
  if (!resolved.exists) return ERROR_FILE_NOT_FOUND;
  *hostPath = resolved.path;
  return ERROR_SUCCESS;
}

DWORD SpawnErrorToWin32(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

class DefaultLauncher : public testing::ProcessLauncher {
 public:
  std::shared_ptr<testing::StartedProcess> Start(const testing::LaunchRequest& request, DWORD* error) override {
    std::string program;
    bool searchPath = false;
    *error = LocateProgram(request.program, &program, &searchPath);
    if (*error != ERROR_SUCCESS) return nullptr;
    char resolvedPath[PATH_MAX];
    // realpath follows symbolic links, so a link with another name that leads to a shell is judged
    // by its target too. When it fails, or for a bare name, the given name stands in.
    std::string realProgram = (!searchPath && realpath(program.c_str(), resolvedPath) != nullptr) ? resolvedPath : program;
    if (IsInterpreter(program) || IsInterpreter(realProgram)) {
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    std::vector<std::string> arguments;
    for (const auto& argument : request.arguments) arguments.push_back(Utf16ToUtf8(argument));
    // A program expects its own name as the first argument, so an empty list gets it.
    if (arguments.empty()) arguments.push_back(program);
    // Built only after arguments is complete: the pointers lead into its strings, and a later
    // push_back could move them. The list must end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The layer's own descriptors (locks, mappings, databases) stay in this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstInheritedDescriptor);
    std::string directory;
    if (!request.currentDirectory.empty()) {
      HostPath folder;
      DWORD folderError = ResolveHostPath(request.currentDirectory.c_str(), &folder);
      if (folderError != ERROR_SUCCESS || !folder.exists) {
        // This early return has to release the file actions itself, as the shared release comes
        // only after the spawn.
        posix_spawn_file_actions_destroy(&actions);
        *error = ERROR_DIRECTORY;
        return nullptr;
      }
      directory = folder.path;
      posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    pid_t pid = 0;
    // The child inherits this process's environment. Only a bare name goes through the PATH search
    // of posix_spawnp.
    int result = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                            : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions return the error number itself, so errno is not consulted.
    if (result != 0) {
      *error = SpawnErrorToWin32(result);
      return nullptr;
    }
    return std::make_shared<PosixProcess>(pid);
  }
};

}  // namespace

std::shared_ptr<testing::ProcessLauncher> testing::MakeDefaultLauncher() { return std::make_shared<DefaultLauncher>(); }

}  // namespace vnp
