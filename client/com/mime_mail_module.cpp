/*
 * Forwards requests for a mail object to the export of a separately loaded module. The first
 * request makes the one load attempt, and its outcome, a function or an error code, is kept and
 * serves the later requests.
 */
#include "com/mime_mail.h"

#include <mutex>

#include "platform/win32.h"

namespace vnclient::com {

namespace {

using NewMimeMailFunction = HRESULT (*)(IMimeMail**);

struct LoadedMimeModule {
  NewMimeMailFunction create = nullptr;
  HRESULT failure = S_OK;
};

const LoadedMimeModule& MimeModule() {
  static LoadedMimeModule loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never freed: mail objects handed out may be released at any time until the process ends.
    HMODULE module = LoadLibraryW(kMimeMailModule);
    FARPROC found = module ? GetProcAddress(module, kNewMimeMailExport) : nullptr;
    // A null module and a missing export both end here, so one branch records either failure.
    if (!found) {
      loaded.failure = HRESULT_FROM_WIN32(GetLastError());
      // A last error of 0 would convert to S_OK, and the caller would be told of success with a
      // null mail.
      if (SUCCEEDED(loaded.failure)) loaded.failure = E_FAIL;
      return;
    }
    loaded.create = reinterpret_cast<NewMimeMailFunction>(reinterpret_cast<void (*)()>(found));
  });
  return loaded;
}

}  // namespace

HRESULT NewMimeMail(IMimeMail** mail) {
  if (!mail) return E_POINTER;
  *mail = nullptr;
  const LoadedMimeModule& loaded = MimeModule();
  return loaded.create ? loaded.create(mail) : loaded.failure;
}

}  // namespace vnclient::com
