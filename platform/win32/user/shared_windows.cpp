// Shared windows: each sharing process listens on a Unix socket named by its process id in
// the user's private runtime folder ("windows/<desktop>/<pid>.sock"). A request (find, send, alive,
// thread) is one exchange on a fresh connection; the receiver delivers a send to its own
// window with SendMessageTimeoutW on a thread of its own, so a hung window holds neither
// the listener nor the sender, who stops waiting at its timeout.
#include "platform/win32/user/shared_windows.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/user/resources.h"
#include "platform/win32/user/windows.h"
#include "win32/kernel/named_objects.h"
#include "win32/user/message_queue.h"
#include "win32/user/shared_windows.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vnp {
namespace {

constexpr uint32_t kRequestMagic = 0x57534E56;  // "VNSW"
constexpr uint32_t kReplyMagic = 0x52534E56;    // "VNSR"
constexpr const char* kFolderName = "/windows";
constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kDesktopVariable = "VN_DESKTOP";
constexpr const char* kDefaultDesktop = "Default";
constexpr size_t kMaxDesktopChars = 40;
// A shared handle packs three fields: this tag in bit 62, the process id in bits 24 to 55 and the
// owner's handle in bits 0 to 23. Process 4242 (0x1092) with local handle 0x10 gives
// 0x4000001092000010.
constexpr uint64_t kSharedTag = uint64_t{1} << 62;
constexpr int kProcessShift = 24;
constexpr uint64_t kLocalMask = (uint64_t{1} << kProcessShift) - 1;
constexpr uint64_t kProcessMask = (uint64_t{1} << 32) - 1;
// Marks a class or title that was not given. It differs from a length of 0, which is an empty
// string that takes part in the search.
constexpr uint32_t kNoText = 0xFFFFFFFF;
constexpr uint32_t kMaxNameUnits = 1024;
constexpr uint32_t kMaxCopyBytes = 64u * 1024 * 1024;
// How long a peer may take to answer a question that needs no window procedure.
constexpr int kQueryTimeoutMs = 2000;
// While a sender waits, this is the longest it goes between two rounds of handling messages sent
// to its own thread.
constexpr int kPumpSliceMs = 10;
constexpr int kListenBacklog = 64;

// These numbers travel between processes, as do those of Outcome, so changing one breaks the
// exchange with a process built with the old value.
enum class Op : uint32_t { kFind = 1, kSend = 2, kAlive = 3, kThread = 4 };
enum class Outcome : uint32_t { kAnswered = 0, kFailed = 1, kTimedOut = 2, kRefused = 3 };

// Sent as raw bytes, so both ends need the same layout. The 64-bit fields fall on multiples of 8
// and reserved rounds the size up to 72 bytes, which leaves no hidden padding. Class text, title
// text and copied data follow in that order, with the lengths given here.
struct RequestHeader {
  uint32_t magic = kRequestMagic;
  uint32_t op = 0;
  uint64_t window = 0;  // the receiver's own handle
  uint32_t message = 0;
  uint32_t flags = 0;
  uint32_t timeoutMs = 0;
  uint32_t classAtom = 0;  // a class given as an atom
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint64_t copyKind = 0;
  uint32_t classUnits = kNoText;
  uint32_t titleUnits = kNoText;
  uint32_t dataBytes = 0;
  uint32_t reserved = 0;
};

// The outcome starts as kFailed, so a request that no case of Serve handles is still answered, as
// a failure.
struct Reply {
  uint32_t magic = kReplyMagic;
  uint32_t outcome = static_cast<uint32_t>(Outcome::kFailed);
  int64_t result = 0;
  uint64_t window = 0;
  uint32_t threadId = 0;
  uint32_t reserved = 0;
};

// A find asked by another process searches this process's own windows only.
thread_local bool t_localFindOnly = false;

// Windows are shared among the processes of one desktop, as on Windows: the desktop is
// named by VN_DESKTOP (letters, digits, '.', '-', '_'), "Default" when it is not set.
std::string DesktopName() {
  const char* name = std::getenv(kDesktopVariable);
  if (name == nullptr || *name == 0 || std::strlen(name) > kMaxDesktopChars) return kDefaultDesktop;
  for (const char* at = name; *at != 0; ++at)
    if (!std::isalnum(static_cast<unsigned char>(*at)) && *at != '.' && *at != '-' && *at != '_') return kDefaultDesktop;
  // Both names pass the character test above, but as a path component they would mean the
  // "windows" folder itself or its parent.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return kDefaultDesktop;
  return name;
}

// An empty string means there is no runtime folder, and the callers check for it before building a
// path. The last component is the desktop, so cutting at the last '/' gives the shared parent
// folder.
std::string SocketFolder() {
  std::string folder;
  if (UserRuntimeFolder(&folder) != ERROR_SUCCESS) return std::string();
  return folder + kFolderName + "/" + DesktopName();
}

// Process 4242 gets "<folder>/4242.sock". FindSharedWindow parses the id back out of this form, so
// the two must change together.
std::string SocketPath(const std::string& folder, DWORD processId) {
  return folder + "/" + std::to_string(processId) + kSocketSuffix;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, because it would leave no room for the
  // terminating zero that the memset provides.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
    // closed its end into an error return; without it SIGPIPE would by default end the process.
    const ssize_t put = send(fd, at, size, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Reads exactly size bytes, waiting at most timeoutMs in all (-1: no limit).
bool ReadAll(int fd, void* data, size_t size, int timeoutMs) {
  char* at = static_cast<char*>(data);
  // The deadline is fixed once, before the loop, so a peer that trickles single bytes cannot
  // stretch the wait. A size of 0 succeeds without touching the socket, which is how an empty
  // title is read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  while (size > 0) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = recv(fd, at, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means the peer closed before all bytes came, so a partial record is reported
    // as a failure.
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Gives the length in UTF-16 units, without the terminator. An atom counts as no text, since its
// pointer value is not an address. Counting stops at kMaxNameUnits, the most that Serve accepts.
uint32_t TextUnits(LPCWSTR text) {
  if (text == nullptr || IS_INTRESOURCE(text)) return kNoText;
  uint32_t units = 0;
  while (text[units] != 0 && units < kMaxNameUnits) ++units;
  return units;
}

// Messages whose parameters are values (or WM_COPYDATA, whose bytes are copied) cross;
// the system messages that carry addresses of the sender's memory do not.
bool CanCross(UINT message) {
  return message == WM_NULL || message == WM_CLOSE || message == WM_COPYDATA || message >= WM_USER;
}

// --- the receiving side ---

HWND LocalHandle(uint64_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

// Handles one connection and owns fd, which it closes on every path. A request that is malformed
// or incomplete gets no reply, only the close, so the asker's read fails.
void Serve(int fd) {
  RequestHeader request;
  Reply reply;
  std::u16string className, title;
  std::vector<BYTE> data;
  // The lengths are checked against their limits before any buffer is sized from them, so a bad
  // header cannot cause a huge allocation.
  bool ok = ReadAll(fd, &request, sizeof request, kQueryTimeoutMs) && request.magic == kRequestMagic &&
            (request.classUnits == kNoText || request.classUnits <= kMaxNameUnits) &&
            (request.titleUnits == kNoText || request.titleUnits <= kMaxNameUnits) && request.dataBytes <= kMaxCopyBytes;
  if (ok && request.classUnits != kNoText) {
    // The text arrives without a terminator; the string supplies its own, which c_str() below
    // relies on.
    className.resize(request.classUnits);
    ok = ReadAll(fd, className.data(), className.size() * sizeof(char16_t), kQueryTimeoutMs);
  }
  if (ok && request.titleUnits != kNoText) {
    title.resize(request.titleUnits);
    ok = ReadAll(fd, title.data(), title.size() * sizeof(char16_t), kQueryTimeoutMs);
  }
  if (ok && request.dataBytes > 0) {
    data.resize(request.dataBytes);
    ok = ReadAll(fd, data.data(), data.size(), kQueryTimeoutMs);
  }
  if (ok) {
    const HWND window = LocalHandle(request.window);
    switch (static_cast<Op>(request.op)) {
      case Op::kFind: {
        LPCWSTR classArgument = request.classUnits != kNoText ? className.c_str()
                                : request.classAtom != 0
                                    ? reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(request.classAtom))
                                    : nullptr;
        // While this is set, FindSharedWindow returns null at once on this thread, so the search
        // is not passed on to other processes, which could ask this one in turn. It is cleared
        // straight after the call.
        t_localFindOnly = true;
        HWND found = FindWindowW(classArgument, request.titleUnits != kNoText ? title.c_str() : nullptr);
        t_localFindOnly = false;
        const uint64_t local = reinterpret_cast<uintptr_t>(found);
        // A handle with bits above the low 24 would overwrite the process id in MakeShared, so it
        // is reported as 0, no match.
        reply.window = (found != nullptr && (local & ~kLocalMask) == 0) ? local : 0;
        reply.outcome = static_cast<uint32_t>(Outcome::kAnswered);
        break;
      }
      case Op::kAlive:
        reply.outcome = static_cast<uint32_t>(IsWindow(window) ? Outcome::kAnswered : Outcome::kFailed);
        break;
      case Op::kThread:
        reply.threadId = GetWindowThreadProcessId(window, nullptr);
        reply.outcome = static_cast<uint32_t>(reply.threadId != 0 ? Outcome::kAnswered : Outcome::kFailed);
        break;
      case Op::kSend: {
        if (!CanCross(request.message)) {
          reply.outcome = static_cast<uint32_t>(Outcome::kRefused);
          break;
        }
        COPYDATASTRUCT record{};
        LPARAM lParam = static_cast<LPARAM>(request.lParam);
        // The record is rebuilt around the received bytes, because the sender's address means
        // nothing here. Both record and data outlive the send call below.
        if (request.message == WM_COPYDATA) {
          record.dwData = static_cast<ULONG_PTR>(request.copyKind);
          record.cbData = request.dataBytes;
          record.lpData = data.empty() ? nullptr : data.data();
          lParam = reinterpret_cast<LPARAM>(&record);
        }
        DWORD_PTR answer = 0;
        // The sender's own flags and timeout are applied here as well. The window procedure's
        // answer may be 0, so success is judged by the return value and the answer is passed back
        // separately.
        if (SendMessageTimeoutW(window, request.message, static_cast<WPARAM>(request.wParam), lParam, request.flags,
                                request.timeoutMs, &answer) != 0) {
          reply.outcome = static_cast<uint32_t>(Outcome::kAnswered);
          reply.result = static_cast<int64_t>(answer);
        } else {
          reply.outcome = static_cast<uint32_t>(GetLastError() == ERROR_TIMEOUT ? Outcome::kTimedOut : Outcome::kFailed);
        }
        break;
      }
      default:
        break;
    }
    WriteAll(fd, &reply, sizeof reply);  // a sender that stopped waiting has closed its end
  }
  close(fd);
}

// The mutex makes the start-up in ShareWindowsWithOtherProcesses happen once. path stays empty
// until the socket is bound and listening.
struct Listener {
  std::mutex mutex;
  bool started = false;
  bool ok = false;
  std::string path;
};

Listener& TheListener() {
  // It is never deleted, so RemoveSocketAtExit can still read the path whatever the order in which
  // static objects are destroyed.
  static auto* listener = new Listener;  // lives for the process, as its thread does
  return *listener;
}

void RemoveSocketAtExit() {
  Listener& listener = TheListener();
  if (listener.path.empty()) return;
  unlink(listener.path.c_str());
  // rmdir fails on a folder that is not empty, so the desktop's folder stays as long as another
  // process has its socket there.
  rmdir(listener.path.substr(0, listener.path.rfind('/')).c_str());  // the desktop's last window
}

void Listen(int server) {
  for (;;) {
    const int peer = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      // An interrupted call, or a client that gave up before it was accepted, concerns one attempt
      // only, so the loop goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::thread(Serve, peer).detach();
  }
}

// --- the sending side ---

DWORD ProcessOf(HWND handle) {
  // After the shift the tag sits at bit 38, above the 32-bit mask, so only the process id remains.
  return static_cast<DWORD>((reinterpret_cast<uintptr_t>(handle) >> kProcessShift) & kProcessMask);
}

uint64_t LocalOf(HWND handle) { return reinterpret_cast<uintptr_t>(handle) & kLocalMask; }

// Expects local to fit in 24 bits; Serve reports only such handles. ProcessOf and LocalOf take the
// result apart again.
HWND MakeShared(DWORD processId, uint64_t local) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(kSharedTag | (uint64_t{processId} << kProcessShift) | local));
}

// A connection to a sharing process; -1 when it is not there (its stale socket is removed).
int Connect(const std::string& folder, DWORD processId) {
  sockaddr_un address;
  const std::string path = SocketPath(folder, processId);
  if (!FillAddress(path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A refused connection means the socket file exists but nobody listens on it. Other errors
    // leave the file alone. On success the caller owns the descriptor and must close it.
    if (errno == ECONNREFUSED) unlink(path.c_str());  // its process has ended
    close(fd);
    return -1;
  }
  return fd;
}

// Writes the parts in the order Serve reads them. The lengths come from the header, so it must be
// filled in to match the pointers: a null pointer goes with kNoText or 0 bytes.
bool SendRequest(int fd, const RequestHeader& request, LPCWSTR className, LPCWSTR title, const void* data) {
  if (!WriteAll(fd, &request, sizeof request)) return false;
  if (request.classUnits != kNoText && !WriteAll(fd, className, request.classUnits * sizeof(char16_t))) return false;
  if (request.titleUnits != kNoText && !WriteAll(fd, title, request.titleUnits * sizeof(char16_t))) return false;
  return request.dataBytes == 0 || WriteAll(fd, data, request.dataBytes);
}

// One question that needs no window procedure: the reply, or false.
bool Ask(DWORD processId, const RequestHeader& request, LPCWSTR className, LPCWSTR title, Reply* reply) {
  // Each question uses its own connection, so replies need no matching to requests. True means
  // only that a well-formed reply came; the caller still has to look at its outcome or window.
  const std::string folder = SocketFolder();
  if (folder.empty()) return false;
  const int fd = Connect(folder, processId);
  if (fd < 0) return false;
  const bool ok = SendRequest(fd, request, className, title, nullptr) &&
                  ReadAll(fd, reply, sizeof *reply, kQueryTimeoutMs) && reply->magic == kReplyMagic;
  close(fd);
  return ok;
}

// Waits for the answer to a send until the deadline, handling messages sent to this thread
// meanwhile unless SMTO_BLOCK is given.
bool AwaitReply(int fd, UINT flags, UINT timeoutMs, Reply* reply) {
  const bool forever = timeoutMs == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  for (;;) {
    // With 25 ms left the waits are about 10, 10 and 5 ms, with incoming sends handled between
    // them. With no time limit and SMTO_BLOCK, a single poll waits without end.
    int wait = kPumpSliceMs;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (left.count() < wait) wait = static_cast<int>(left.count());
    }
    if (flags & SMTO_BLOCK) wait = forever ? -1 : wait;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, wait);
    if (ready < 0 && errno != EINTR) return false;
    // poll also reports a closed connection as ready; ReadAll then gets 0 bytes and the result is
    // false.
    if (ready > 0) return ReadAll(fd, reply, sizeof *reply, kQueryTimeoutMs) && reply->magic == kReplyMagic;
    // The receiving window procedure may itself send a message to this thread. Without this call
    // each side would wait for the other until the timeout.
    if (!(flags & SMTO_BLOCK)) ProcessIncomingSends();
  }
}

}  // namespace

bool ShareWindowsWithOtherProcesses() {
  Listener& listener = TheListener();
  std::lock_guard<std::mutex> lock(listener.mutex);
  // Start-up is tried once per process: after a failure, later calls return false without trying
  // again.
  if (listener.started) return listener.ok;
  listener.started = true;
  const std::string folder = SocketFolder();
  if (folder.empty()) return false;
  const std::string windows = folder.substr(0, folder.rfind('/'));
  // mkdir creates one level at a time, so the parent comes first. EEXIST is fine, as another
  // sharing process may have made either folder. Mode 0700 keeps other users out.
  if ((mkdir(windows.c_str(), 0700) != 0 && errno != EEXIST) || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
    return false;
  const std::string path = SocketPath(folder, GetCurrentProcessId());
  sockaddr_un address;
  if (!FillAddress(path, &address)) return false;
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return false;
  // bind fails if the path already exists, so the old file has to go first.
  unlink(path.c_str());  // left by an ended process of the same id
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, kListenBacklog) != 0) {
    close(server);
    return false;
  }
  // Set only after bind and listen have succeeded, so the exit handler removes only a socket this
  // process made. Clients that connect before the thread below runs wait in the backlog.
  listener.path = path;
  atexit(RemoveSocketAtExit);
  std::thread(Listen, server).detach();
  listener.ok = true;
  return true;
}

bool IsSharedWindowHandle(HWND handle) { return (reinterpret_cast<uintptr_t>(handle) & kSharedTag) != 0; }

// Asks the other sharing processes one after another and returns the first match. The order is
// that of the folder listing, which is not sorted, so with several matches none is preferred.
HWND FindSharedWindow(LPCWSTR className, LPCWSTR windowName) {
  if (t_localFindOnly) return nullptr;
  const std::string folder = SocketFolder();
  if (folder.empty()) return nullptr;
  // The ids are collected before anyone is asked, because Connect may delete stale sockets from
  // the folder being listed.
  std::vector<DWORD> processes;
  if (DIR* listing = opendir(folder.c_str())) {
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      const size_t suffix = name.rfind(kSocketSuffix);
      if (suffix == std::string::npos || suffix == 0 || suffix + std::strlen(kSocketSuffix) != name.size()) continue;
      char* end = nullptr;
      const unsigned long id = std::strtoul(name.c_str(), &end, 10);
      // The digits must reach right up to the suffix: "4242.sock" gives 4242, while "42x.sock"
      // stops at the x and is skipped, as is id 0.
      if (end != name.c_str() + suffix || id == 0 || id > kProcessMask) continue;
      if (static_cast<DWORD>(id) != GetCurrentProcessId()) processes.push_back(static_cast<DWORD>(id));
    }
    closedir(listing);
  }
  RequestHeader request;
  request.op = static_cast<uint32_t>(Op::kFind);
  request.classUnits = TextUnits(className);
  request.titleUnits = TextUnits(windowName);
  // TextUnits has marked an atom as no text, so its number travels in classAtom and Serve turns it
  // back into a class argument.
  if (className != nullptr && IS_INTRESOURCE(className))
    request.classAtom = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(className));
  for (DWORD processId : processes) {
    Reply reply;
    if (Ask(processId, request, className, windowName, &reply) && reply.window != 0)
      return MakeShared(processId, reply.window);
  }
  return nullptr;
}

// A process that has ended or does not answer within the query limit counts as a window that is
// not alive.
bool IsSharedWindowAlive(HWND handle) {
  RequestHeader request;
  request.op = static_cast<uint32_t>(Op::kAlive);
  request.window = LocalOf(handle);
  Reply reply;
  return Ask(ProcessOf(handle), request, nullptr, nullptr, &reply) &&
         reply.outcome == static_cast<uint32_t>(Outcome::kAnswered);
}

DWORD SharedWindowThreadProcessId(HWND handle, LPDWORD processId) {
  RequestHeader request;
  request.op = static_cast<uint32_t>(Op::kThread);
  request.window = LocalOf(handle);
  Reply reply;
  if (!Ask(ProcessOf(handle), request, nullptr, nullptr, &reply) ||
      reply.outcome != static_cast<uint32_t>(Outcome::kAnswered)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The process id comes from the handle itself, not from the reply, and is written only on
  // success.
  if (processId != nullptr) *processId = ProcessOf(handle);
  return reply.threadId;
}

// Returns true and writes *result only when the window procedure has answered; otherwise the last
// error is set and *result is left untouched.
bool SendToSharedWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                        LRESULT* result) {
  if (!CanCross(message)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  RequestHeader request;
  request.op = static_cast<uint32_t>(Op::kSend);
  request.window = LocalOf(handle);
  request.message = message;
  request.flags = flags;
  request.timeoutMs = timeoutMs;
  request.wParam = static_cast<uint64_t>(wParam);
  const void* data = nullptr;
  if (message == WM_COPYDATA) {
    // lParam must point to a valid record here. Its address is not sent: request.lParam stays 0,
    // and the kind and the bytes travel instead.
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    request.copyKind = static_cast<uint64_t>(record->dwData);
    request.dataBytes = record->cbData;
    data = record->lpData;
  } else {
    request.lParam = static_cast<int64_t>(lParam);
  }
  const std::string folder = SocketFolder();
  const int fd = folder.empty() ? -1 : Connect(folder, ProcessOf(handle));
  if (fd < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  Reply reply;
  const bool sent = SendRequest(fd, request, nullptr, nullptr, data);
  const bool answered = sent && AwaitReply(fd, flags, timeoutMs, &reply);
  close(fd);  // a receiver still working finds nobody to answer
  if (!answered) {
    SetLastError(sent ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Turns the receiver's outcome into this thread's last error, since the one set in the other
  // process does not cross. kFailed and unknown values share the default case.
  switch (static_cast<Outcome>(reply.outcome)) {
    case Outcome::kAnswered:
      *result = static_cast<LRESULT>(reply.result);
      return true;
    case Outcome::kTimedOut:
      SetLastError(ERROR_TIMEOUT);
      return false;
    case Outcome::kRefused:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    default:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
  }
}

}  // namespace vnp
