// A program the process and shared-memory tests start for real:
//   vn_test_child args <file> <exit code> <argument>...  writes the arguments it received
//                                                         (NUL after each) and exits
//   vn_test_child count <mapping> <mutex> <rounds>       adds 1 to the mapping's first
//                                                         counter, rounds times, under the mutex
//   vn_test_child hold <mutex> <event>                   takes the mutex, sets the event,
//                                                         and ends without releasing it
//   vn_test_child sleep <milliseconds>                   sleeps, then exits with 7
//   vn_test_child commit <file> <mapping>                creates the compound file and
//                                                         commits rounds 1, 2, 3... forever,
//                                                         storing each round in the mapping
//                                                         once its Commit has returned
//   vn_test_child create <file> <disposition>            CreateFileW with that disposition:
//                                                         exits with 0 or GetLastError()
//   vn_test_child window <class> <event> <file> <mode>   shares a window of that class with
//                                                         other processes and sets the event;
//                                                         mode "pump" appends each WM_COPYDATA
//                                                         (u64 kind, u32 size, bytes) to the
//                                                         file and answers its size, until
//                                                         WM_CLOSE; mode "hang" never pumps
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/storage.h"
#include "platform/win32.h"
#include "platform/win32/user/shared_windows.h"
#include "platform/win32/kernel/utf.h"

namespace {

std::u16string Wide(const char* text) { return vnp::Utf8ToUtf16(text); }

const char* g_copyDataFile = nullptr;

LRESULT CALLBACK SharedWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    FILE* file = std::fopen(g_copyDataFile, "ab");
    if (file == nullptr) return 0;
    const unsigned long long kind = record->dwData;
    const unsigned int size = record->cbData;
    std::fwrite(&kind, sizeof kind, 1, file);
    std::fwrite(&size, sizeof size, 1, file);
    if (size > 0) std::fwrite(record->lpData, 1, size, file);
    std::fclose(file);
    return static_cast<LRESULT>(size);
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

int SharedWindow(const char* className, const char* eventName, const char* file, const std::string& mode) {
  g_copyDataFile = file;
  const std::u16string name = Wide(className);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = SharedWindowProcedure;
  windowClass.lpszClassName = name.c_str();
  if (RegisterClassExW(&windowClass) == 0) return 110;
  HWND window = CreateWindowExW(0, name.c_str(), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr || !vnp::ShareWindowsWithOtherProcesses()) return 111;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(eventName).c_str());
  if (ready == nullptr) return 112;
  SetEvent(ready);
  CloseHandle(ready);
  if (mode == "hang") {
    Sleep(60000);  // a program that stopped answering; the test ends it
    return 0;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

int WriteArguments(int argc, char** argv) {
  FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return 100;
  for (int i = 4; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
  std::fclose(file);
  return std::atoi(argv[3]);
}

int Count(const char* mappingName, const char* mutexName, int rounds) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(mappingName).c_str());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(mutexName).c_str());
  if (mapping == nullptr || mutex == nullptr) return 101;
  auto* counter = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (counter == nullptr) return 102;
  for (int i = 0; i < rounds; ++i) {
    if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 103;
    LONG value = *counter;
    sched_yield();  // a lost update would show without the mutex
    *counter = value + 1;
    ReleaseMutex(mutex);
  }
  UnmapViewOfFile(const_cast<LONG*>(counter));
  CloseHandle(mutex);
  CloseHandle(mapping);
  return 0;
}

int Hold(const char* mutexName, const char* eventName) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(mutexName).c_str());
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(eventName).c_str());
  if (mutex == nullptr || event == nullptr) return 104;
  if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 105;
  SetEvent(event);
  std::_Exit(0);  // ends holding the mutex
}

// Round r writes "round" = r and a large stream of r's bytes, so a reader can tell a torn
// image from a whole one.
HRESULT WriteRound(IStorage* root, LONG round) {
  constexpr DWORD kStreamMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
  constexpr size_t kLargeBytes = 3 * 4096 + 17;
  const std::string text = std::to_string(round);
  const std::string large(kLargeBytes, static_cast<char>('A' + round % 26));
  for (auto [name, bytes] : {std::pair{u"round", &text}, std::pair{u"large", &large}}) {
    IStream* stream = nullptr;
    HRESULT hr = root->CreateStream(name, kStreamMode, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    hr = stream->Write(bytes->data(), static_cast<ULONG>(bytes->size()), nullptr);
    stream->Release();
    if (FAILED(hr)) return hr;
  }
  return root->Commit(STGC_DEFAULT);
}

int CommitForever(const char* file, const char* mappingName) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(mappingName).c_str());
  if (mapping == nullptr) return 106;
  auto* committed = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  IStorage* root = nullptr;
  constexpr DWORD kRootMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_DENY_WRITE | STGM_READWRITE;
  if (committed == nullptr || FAILED(StgCreateDocfile(Wide(file).c_str(), kRootMode, 0, &root))) return 107;
  for (LONG round = 1;; ++round) {
    if (FAILED(WriteRound(root, round))) return 108;
    *committed = round;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "args" && argc >= 4) return WriteArguments(argc, argv);
  if (mode == "count" && argc == 5) return Count(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "hold" && argc == 4) return Hold(argv[2], argv[3]);
  if (mode == "window" && argc == 6) return SharedWindow(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "commit" && argc == 4) return CommitForever(argv[2], argv[3]);
  if (mode == "create" && argc == 4) {
    const auto disposition = static_cast<DWORD>(std::atoi(argv[3]));
    HANDLE file = CreateFileW(Wide(argv[2]).c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(file);
    return 0;
  }
  if (mode == "sleep" && argc == 3) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return 7;
  }
  return 2;
}
