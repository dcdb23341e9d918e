#include "com/rtf_html_converter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/local_files.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/win32/kernel/codepages.h"
#include "com/wide_text.h"

extern char** environ;

namespace vnclient::com {
namespace {

constexpr unsigned long long kMaxRtfInput = 64ull << 20;
constexpr uintmax_t kMaxHtmlOutput = 256ull << 20;  // what the provider reads back of the output
constexpr int kPandocSeconds = 30;
constexpr long kWaitStepNanoseconds = 10'000'000;
constexpr const char* kPandocMemory = "-M512m";  // the Haskell runtime's heap bound
constexpr std::string_view kFromHtml = "\\fromhtml1";

std::atomic<int> plannedWithoutOutput{0};

int MillisecondsLeft(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
  return left > 0 ? static_cast<int>(left) : 0;
}

// Whether the child ended within the time bound (its status then in *status). Woken the
// moment it ends through its process descriptor; where the system has none, it is looked at
// every few milliseconds.
bool WaitForChild(pid_t child, int* status) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kPandocSeconds;
  // By number: this C library's header declares its wrapper without C linkage.
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (descriptor >= 0) {
    pollfd ended{descriptor, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&ended, 1, MillisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    close(descriptor);
    return ready > 0 && waitpid(child, status, 0) == child;
  }
  const timespec step{0, kWaitStepNanoseconds};
  do {
    const pid_t done = waitpid(child, status, WNOHANG);
    if (done == child) return true;
    if (done < 0) return false;
    nanosleep(&step, nullptr);
  } while (MillisecondsLeft(deadline) > 0);
  return false;
}

// pandoc on host files: an argument vector, no shell, its output and errors discarded,
// sandboxed (no files besides its input and output, no network), ended after the time bound.
bool RunPandoc(const std::string& input, const std::string& output) {
  std::vector<std::string> arguments = {"pandoc", "+RTS", kPandocMemory, "-RTS", "--sandbox", "-f", "rtf",
                                        "-t",     "html", "-o",         output, input};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int started = posix_spawnp(&child, "pandoc", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  if (WaitForChild(child, &status)) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

// The HTML of RTF that is no encapsulated HTML, through pandoc in a private folder.
bool RenderWithPandoc(const std::string& rtf, std::string* html) {
  std::string folder = (std::filesystem::temp_directory_path() / "vnrtfhtml-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return false;
  const std::filesystem::path in = std::filesystem::path(folder) / "in.rtf";
  const std::filesystem::path out = std::filesystem::path(folder) / "out.htm";
  bool converted = false;
  {
    std::ofstream file(in, std::ios::binary);
    file.write(rtf.data(), static_cast<std::streamsize>(rtf.size()));
  }
  if (RunPandoc(in.string(), out.string())) {
    // Read whole at its size, not character by character.
    std::error_code failed;
    const uintmax_t size = std::filesystem::file_size(out, failed);
    std::ifstream file(out, std::ios::binary);
    if (!failed && file && size <= kMaxHtmlOutput) {
      html->resize(static_cast<size_t>(size));
      converted = static_cast<bool>(file.read(html->data(), static_cast<std::streamsize>(size)));
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return converted;
}

}  // namespace

HRESULT RtfHtmlConverter::ConvertFile(VARIANT input, VARIANT output, VARIANT options, LONG* outNumber) {
  if (!outNumber) return E_POINTER;
  *outNumber = kRtfHtmlNotConverted;
  if (input.vt != VT_BSTR || output.vt != VT_BSTR || !input.bstrVal || !output.bstrVal || options.vt != VT_EMPTY)
    return E_INVALIDARG;
  const std::u16string inputPath(input.bstrVal, SysStringLen(input.bstrVal));
  const std::u16string outputPath(output.bstrVal, SysStringLen(output.bstrVal));
  std::string rtf;
  if (!ReadLocalFile(inputPath, rtf, kMaxRtfInput)) return S_OK;
  int planned = plannedWithoutOutput.load();
  while (planned > 0 && !plannedWithoutOutput.compare_exchange_weak(planned, planned - 1)) {
  }
  if (planned > 0) {
    *outNumber = kRtfHtmlConverted;
    return S_OK;
  }
  std::string html;
  const bool fromHtml = rtf.find(kFromHtml) != std::string::npos &&
                        vnp::mapi::HtmlUtf8FromRtf(reinterpret_cast<const BYTE*>(rtf.data()), rtf.size(), &html);
  if (!fromHtml && !RenderWithPandoc(rtf, &html)) {
    return S_OK;
  }
  if (!WriteLocalFile(outputPath, html)) return S_OK;
  *outNumber = kRtfHtmlConverted;
  return S_OK;
}

}  // namespace vnclient::com

namespace vnclient::sim {
void PlanRtfHtmlWithoutOutput(int count) { com::plannedWithoutOutput = count; }
}  // namespace vnclient::sim
