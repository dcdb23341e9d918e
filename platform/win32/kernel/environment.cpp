// Environment variables: the host environment read and written with Windows' rules
// (names compare ignoring case; "%NAME%" references expand).
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/win32/kernel/environment.h"
#include "platform/win32/kernel/errors.h"
#include "win32/kernel/case_fold.h"
#include "win32/kernel/environment_values.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

// The host environment is one global table; every access goes through this lock.
std::mutex& EnvironmentMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

bool ValidName(std::u16string_view name) { return !name.empty() && name.find(u'=') == std::u16string_view::npos; }

// The host name of a variable: the exact spelling when set, else the first spelling that
// equals it ignoring case. Called with the lock held.
bool FindHostName(std::u16string_view name, std::string* hostName) {
  std::string exact = Utf16ToUtf8(name);
  if (getenv(exact.c_str()) != nullptr) {
    *hostName = exact;
    return true;
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    if (EqualsIgnoreCase(Utf8ToUtf16(line.substr(0, equals)), name)) {
      *hostName = std::string(line.substr(0, equals));
      return true;
    }
  }
  return false;
}

}  // namespace

bool LookupEnvironment(std::u16string_view name, std::u16string* value) {
  if (!ValidName(name)) return false;
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  std::string hostName;
  if (!FindHostName(name, &hostName)) return false;
  const char* text = getenv(hostName.c_str());
  if (text == nullptr) return false;
  *value = Utf8ToUtf16(text);
  return true;
}

}  // namespace vnp

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::u16string value;
  if (name == nullptr || !vnp::LookupEnvironment(std::u16string_view(name, vnp::WideLength(name)), &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (buffer == nullptr || value.size() >= size) return static_cast<DWORD>(value.size() + 1);
  value.copy(buffer, value.size());
  buffer[value.size()] = 0;
  return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  std::u16string_view wideName(name != nullptr ? name : u"", vnp::WideLength(name));
  if (!vnp::ValidName(wideName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(vnp::EnvironmentMutex());
  std::string hostName;
  if (!vnp::FindHostName(wideName, &hostName)) hostName = vnp::Utf16ToUtf8(wideName);
  int result;
  if (value == nullptr) {
    if (getenv(hostName.c_str()) == nullptr) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return FALSE;
    }
    result = unsetenv(hostName.c_str());
  } else {
    result = setenv(hostName.c_str(), vnp::Utf16ToUtf8(std::u16string_view(value, vnp::WideLength(value))).c_str(), 1);
  }
  if (result != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view text(source, vnp::WideLength(source));
  std::u16string expanded;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) {
      expanded.append(text.substr(i));
      break;
    }
    expanded.append(text.substr(i, open - i));
    size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {  // a lone '%' stays
      expanded.append(text.substr(open));
      break;
    }
    std::u16string value;
    if (vnp::LookupEnvironment(text.substr(open + 1, close - open - 1), &value)) {
      expanded += value;
      i = close + 1;
    } else {
      // Not a variable: keep the first '%' and look again from the second, which may open
      // a reference of its own.
      expanded.push_back(u'%');
      i = open + 1;
      expanded.append(text.substr(i, close - i));
      i = close;
    }
  }
  DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination != nullptr && needed <= size) {
    expanded.copy(destination, expanded.size());
    destination[expanded.size()] = 0;
  }
  return needed;
}
