// What the tests read of the test provider library: the event log of what MAPI called on it
// (exported as TestProviderEvents) and the count of its unloads in the registry.
#include <algorithm>
#include <cstring>

#include "provider_objects.h"

namespace testprov {
namespace {

std::mutex eventsLock;
std::string events;

}  // namespace

void LogEvent(const std::string& event) {
  std::lock_guard<std::mutex> guard(eventsLock);
  events += event;
  events += ';';
}

}  // namespace testprov

// Counts the library's unloads where they are still known after it is gone.
extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, testprov::kUnloadsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return TRUE;
  DWORD unloads = 0, size = sizeof unloads;
  if (RegQueryValueExW(key, testprov::kUnloadsValue, nullptr, nullptr, reinterpret_cast<LPBYTE>(&unloads), &size) !=
      ERROR_SUCCESS)
    unloads = 0;
  ++unloads;
  RegSetValueExW(key, testprov::kUnloadsValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&unloads), sizeof unloads);
  RegCloseKey(key);
  return TRUE;
}

// The events so far, each followed by ';'; clears the log.
extern "C" void TestProviderEvents(char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(testprov::eventsLock);
  const size_t count = std::min(size - 1, testprov::events.size());
  std::memcpy(buffer, testprov::events.data(), count);
  buffer[count] = 0;
  testprov::events.clear();
}
