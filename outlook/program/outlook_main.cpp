// OUTLOOK.EXE: the simulated Outlook as a program of its own. The build also places it as
// WINWORD.EXE, since the system behaves differently when its host program is Word.
//
//   OUTLOOK.EXE [/datafolder <host folder>] [/profile <name>] [/version <major>]
//               [/readyevent <name>] [/quitevent <name>]
//
// The data folder holds the registry (and so the profiles) shared with the programs that
// set the machine up. The host starts (see vnoutlook/host.h), sets the ready event when it
// runs, and stops when the quit event is set, or without one when its standard input ends.
// Exit codes: 0 stopped cleanly, 2 bad arguments, 3 the data folder cannot be used, 4 the
// host could not start (the reason on standard error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_configuration.h"
#include "platform/win32.h"
#include "platform/win32/kernel/utf.h"
#include "vnoutlook/host.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitUsage = 2;
constexpr int kExitDataFolder = 3;
constexpr int kExitStartFailed = 4;

int Usage() {
  std::fprintf(stderr,
               "usage: OUTLOOK.EXE [/datafolder <folder>] [/profile <name>] [/version <major>] "
               "[/readyevent <name>] [/quitevent <name>]\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  vnoutlook::HostOptions options;
  const char* dataFolder = nullptr;
  std::u16string readyEvent;
  std::u16string quitEvent;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (std::strcmp(argv[i - 1], "/datafolder") == 0) {
      dataFolder = value;
    } else if (std::strcmp(argv[i - 1], "/profile") == 0) {
      options.profile = vnp::Utf8ToUtf16(value);
    } else if (std::strcmp(argv[i - 1], "/version") == 0) {
      char* end = nullptr;
      const unsigned long major = std::strtoul(value, &end, 10);
      if (end == value || *end != 0 || major == 0 || major > 0xFFFF) return Usage();
      options.major = static_cast<unsigned>(major);
    } else if (std::strcmp(argv[i - 1], "/readyevent") == 0) {
      readyEvent = vnp::Utf8ToUtf16(value);
    } else if (std::strcmp(argv[i - 1], "/quitevent") == 0) {
      quitEvent = vnp::Utf8ToUtf16(value);
    } else {
      return Usage();
    }
  }
  if (dataFolder != nullptr && vnhost::UseDataFolder(dataFolder) != ERROR_SUCCESS) {
    std::fprintf(stderr, "OUTLOOK.EXE: the data folder %s cannot be used\n", dataFolder);
    return kExitDataFolder;
  }
  // Opened before the start, so that a quit asked while the host starts is not missed.
  HANDLE quit = quitEvent.empty() ? nullptr : CreateEventW(nullptr, TRUE, FALSE, quitEvent.c_str());

  vnoutlook::Host host;
  const HRESULT hr = host.Start(options);
  if (FAILED(hr)) {
    std::fprintf(stderr, "OUTLOOK.EXE: cannot start (0x%08X)\n", static_cast<unsigned>(hr));
    if (quit != nullptr) CloseHandle(quit);
    return kExitStartFailed;
  }
  if (!readyEvent.empty()) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyEvent.c_str());
    if (ready != nullptr) {
      SetEvent(ready);
      CloseHandle(ready);
    }
  }
  if (quit != nullptr) {
    WaitForSingleObject(quit, INFINITE);
    CloseHandle(quit);
  } else {
    while (std::fgetc(stdin) != EOF) {
    }
  }
  host.Stop();
  return kExitStopped;
}
