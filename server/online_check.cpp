/*
 * Decides whether a store may go online while other client programs may be deciding the same.
 * RunOnlineCheck waits for a running check, takes the named mutex, announces itself in the shared
 * client settings, tests the network and then the server, and publishes the outcome. Waiters poll
 * the shared flags and use the mutex to tell a live checker from a dead one, so the mutex has to
 * be taken before the announcement and kept until the outcome is written.
 */
#include "server/online_check.h"

#include "platform/mapi/base/errors.h"
#include "platform/win32.h"
#include "support/core_link.h"
#include "support/data_folders.h"
#include "support/registry_keys.h"
#include "support/support_core.h"
#include "support/wait_cursor.h"
#include "vnclient/client_settings.h"
#include "vnclient/online_test.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kStoreSettingsSection = u"VNCMS\\Settings";
constexpr const WCHAR* kMailServiceSettingsSection = u"VNCXP\\Settings";
constexpr const WCHAR* kIgnoreOfflineStatus = u"IgnoreOfflineStatus";
constexpr const WCHAR* kAskBeforeOnlineCheck = u"AskMeBeforeOnlineCheck";
constexpr const WCHAR* kNoOfflineWarning = u"NoOfflineWarning";
constexpr const WCHAR* kPeerGoesOfflineOnWarning = u"PeerGoesOfflineOnWarning";
constexpr DWORD kDefaultPeerGoesOffline = 1;
constexpr size_t kTextChars = 1024;

DWORD ReadSetting(const WCHAR* section, const WCHAR* name, DWORD defaultValue) {
  VNClientRegistryKey key(section);
  return key.QueryDword(name, defaultValue);
}

void LoadText(HINSTANCE module, UINT id, WCHAR* buffer, int count) {
  buffer[0] = 0;
  GetSupportCore().GetStringCache().CopyString(module, id, buffer, count);
}

int ShowBox(HINSTANCE module, UINT textId, UINT type) {
  WCHAR text[kTextChars];
  WCHAR title[kTextChars];
  LoadText(module, textId, text, static_cast<int>(_countof(text)));
  LoadText(module, IDS_STORE_TITLE, title, static_cast<int>(_countof(title)));
  // A box that cannot be shown returns 0, so AskGoOffline answers no and RunOnlineCheck goes on
  // with the check.
  return MessageBoxW(GetActiveWindow(), text, title, type | MB_TOPMOST);
}

// The check's lock, held from the announcement to the outcome. A checking process that
// dies leaves it abandoned, which the next taker sees as free.
class OnlineCheckLock {
 public:
  OnlineCheckLock() : mutex_(CreateMutexW(nullptr, FALSE, kOnlineCheckLockName)) {}
  ~OnlineCheckLock() {
    // A mutex belongs to the thread that took it, so the object must be destroyed on that thread.
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  OnlineCheckLock(const OnlineCheckLock&) = delete;
  OnlineCheckLock& operator=(const OnlineCheckLock&) = delete;

  bool Take(DWORD timeoutMs) {
    if (mutex_ == nullptr) return false;
    const DWORD wait = WaitForSingleObject(mutex_, timeoutMs);
    // An abandoned mutex is owned by its taker all the same and has to be released like any other.
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    return held_;
  }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

HRESULT AnswerByOfflineFlag(ULONG flags) { return (flags & vnclient::kClientOptionOffline) ? MAPI_E_USER_CANCEL : S_OK; }

// The test object: through the server object (option 0x1000 during its query) or created
// in-process; null when neither gives one.
IOnlineTest* GetOnlineTest(IServerObject* server) {
  IOnlineTest* test = nullptr;
  if (server != nullptr) {
    ULONG kept = 0;
    server->GetOptionFlags(&kept);
    server->SetOptionFlags(kept | vnclient::kServerOptionOnlineTest);
    IDispatch* query = nullptr;
    const HRESULT hr = server->NewQuery(&query);
    // Put back before the result is looked at, so the option covers just this one query whether it
    // succeeds or not.
    server->SetOptionFlags(kept);
    if (SUCCEEDED(hr) && query != nullptr) {
      query->QueryInterface(IID_IOnlineTest, reinterpret_cast<void**>(&test));
      query->Release();
    }
    return test;
  }
  CoCreateInstance(CLSID_OnlineTest, nullptr, CLSCTX_INPROC_SERVER, IID_IOnlineTest, reinterpret_cast<void**>(&test));
  return test;
}

HRESULT MapServerCheckCode(LONG code) {
  if (code == kServerCheckOffline || code == kServerCheckUnreachable) return MAPI_E_LOGON_FAILED;
  if (code == kServerCheckNoAuthData) return 1;
  return E_FAIL;
}

}  // namespace

int IsProcessAlive(DWORD processId) {
  if (processId == 0) return 0;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
  if (process == nullptr) return 0;
  DWORD code = 0;
  // An ended process can still be opened while a handle to it remains, so its exit code decides.
  const BOOL read = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return read && code == STILL_ACTIVE ? 1 : 0;
}

int IsOnlineCheckLockHeld() {
  OnlineCheckLock lock;
  // The lock is tried without waiting and given back on return. A thread that already owns the
  // mutex gets it again, so the checker's own thread would read 0 here.
  return lock.Take(0) ? 0 : 1;
}

HRESULT WaitForPeerOnlineCheck(IClientSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  ULONG flags = 0;
  HRESULT hr = settings->GetOptionFlags(&flags);
  if (flags & vnclient::kClientOptionOffline) {
    if (ReadSetting(kStoreSettingsSection, kIgnoreOfflineStatus, 0) == 0) return MAPI_E_USER_CANCEL;
    VNClientRegistryKey key(kStoreSettingsSection);
    // The setting works once: it is reset together with the shared offline flag. `flags` keeps the
    // old offline bit, but is read afresh before that bit is used again.
    key.SetDword(kIgnoreOfflineStatus, 0);
    settings->ChangeOptionFlags(vnclient::kClientOptionOffline, 0, nullptr);
  }
  if (!(flags & vnclient::kClientOptionCheckRunning)) return hr;
  ULONG checker = 0;
  hr = settings->GetSetting(vnclient::kSettingCheckingProcess, &checker);
  // A process id alone can name a process that reused it: the checker also holds the lock.
  if (checker == 0 || !IsProcessAlive(checker) || !IsOnlineCheckLockHeld()) return hr;
  WaitCursor cursor;
  // At most 180 rounds of 1000 ms, three minutes; after that the flags read last decide.
  for (int attempt = 0; attempt < kPeerWaitAttempts; ++attempt) {
    settings->GetOptionFlags(&flags);
    if (!(flags & vnclient::kClientOptionCheckRunning)) return AnswerByOfflineFlag(flags);
    // The checker ended without clearing its flag (it died): its outcome is what it left.
    if (!IsOnlineCheckLockHeld()) return AnswerByOfflineFlag(flags);
    Sleep(kPeerWaitIntervalMs);
  }
  return AnswerByOfflineFlag(flags);
}

int AskGoOffline(HINSTANCE module) {
  // With the warning turned off no box appears and the second setting answers; when missing it
  // counts as 1, go offline.
  if (ReadSetting(kMailServiceSettingsSection, kNoOfflineWarning, 0) != 0)
    return ReadSetting(kMailServiceSettingsSection, kPeerGoesOfflineOnWarning, kDefaultPeerGoesOffline) != 0 ? 1 : 0;
  return ShowBox(module, IDS_NETWORK_NOT_AVAILABLE, MB_YESNO | MB_ICONQUESTION) == IDYES ? 1 : 0;
}

HRESULT RunOnlineCheck(HINSTANCE module, UINT /*titleId*/, IClientSettings* settings, IServerObject* server) {
  if (settings == nullptr) return E_POINTER;
  HRESULT hr = WaitForPeerOnlineCheck(settings);
  // Any result but S_OK ends here. S_OK, which also follows a peer's online outcome, leads to a
  // check of this process's own.
  if (hr != S_OK) return hr;
  CreateCacheMapiFolder();
  // Lives to the end of the function, so each return below releases it after the shared state is
  // updated.
  OnlineCheckLock lock;
  // Another check that started between the wait and now is awaited here.
  lock.Take(static_cast<DWORD>(kPeerWaitAttempts) * kPeerWaitIntervalMs);
  settings->ChangeOptionFlags(0, vnclient::kClientOptionCheckRunning, nullptr);
  settings->SetSetting(vnclient::kSettingCheckingProcess, GetCurrentProcessId());

  if (ReadSetting(kMailServiceSettingsSection, kAskBeforeOnlineCheck, 0) != 0) {
    ULONG previous = 0;
    // The old flags come back from the call that sets the new one, so the question is not repeated
    // while the Asked flag stays set.
    settings->ChangeOptionFlags(0, vnclient::kClientOptionAsked, &previous);
    if (!(previous & vnclient::kClientOptionAsked) &&
        ShowBox(module, IDS_ASK_BEFORE_ONLINE_CHECK, MB_OKCANCEL) == IDCANCEL) {
      settings->ChangeOptionFlags(vnclient::kClientOptionCheckRunning, vnclient::kClientOptionOffline, nullptr);
      settings->SetSetting(vnclient::kSettingCheckingProcess, 0);
      return MAPI_E_USER_CANCEL;
    }
  }

  IOnlineTest* test = GetOnlineTest(server);
  if (test == nullptr) {
    hr = E_NOINTERFACE;
  } else {
    WCHAR title[kTextChars];
    LoadText(module, IDS_STORE_TITLE, title, static_cast<int>(_countof(title)));
    VARIANT caption;
    VariantInit(&caption);
    V_VT(&caption) = VT_BSTR;
    V_BSTR(&caption) = SysAllocString(title);
    LONG value = 0;
    const HRESULT tested = test->Test(0, 0, caption, &value);
    VariantClear(&caption);
    test->Release();
    hr = FAILED(tested) || value != 0 ? MAPI_E_USER_CANCEL : S_OK;
    if (hr == S_OK && server != nullptr) {
      ULONG kept = 0;
      server->GetOptionFlags(&kept);
      server->SetOptionFlags(kept | vnclient::kServerOptionServerCheck);
      LONG code = 0;
      const HRESULT checked = server->CheckServer(&code);
      server->SetOptionFlags(kept);
      // The code counts just when the call fails. -101 becomes MAPI_E_LOGON_FAILED and, further
      // down, MAPI_E_USER_CANCEL without a question; -503 stays 1, a success code that a FAILED
      // test does not catch, so callers have to compare with S_OK.
      if (FAILED(checked)) hr = MapServerCheckCode(code);
    }
  }

  ULONG setOffline = 0;
  if (hr == MAPI_E_LOGON_FAILED) {
    hr = MAPI_E_USER_CANCEL;  // the server is offline: no question
  } else if (hr == MAPI_E_USER_CANCEL && AskGoOffline(module)) {
    // The answer decides just the shared flag; this caller gets MAPI_E_USER_CANCEL either way.
    setOffline = vnclient::kClientOptionOffline;
  }
  // Both flags are cleared and the outcome is set in one call, so that waiters do not find the
  // check ended with an old outcome.
  settings->ChangeOptionFlags(vnclient::kClientOptionCheckRunning | vnclient::kClientOptionOffline, setOffline,
                              nullptr);
  settings->SetSetting(vnclient::kSettingCheckingProcess, 0);
  return hr;
}
