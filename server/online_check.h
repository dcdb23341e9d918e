// The online check before a store's first login: done once for every program of the
// desktop client that starts at the same time. The checking process announces itself in the
// client's shared state and holds a named lock while it checks; others wait for it and take
// its outcome (online, or offline until a later check clears it).
#pragma once

#include "platform/ole.h"

struct IClientSettings;
struct IServerObject;

inline constexpr UINT IDS_STORE_TITLE = 1033;
inline constexpr UINT IDS_ASK_BEFORE_ONLINE_CHECK = 1121;
inline constexpr UINT IDS_NETWORK_NOT_AVAILABLE = 1120;
// The lock the checking process holds for the whole check.
inline constexpr const WCHAR* kOnlineCheckLockName = u"VNCMS.OnlineCheck";
inline constexpr int kPeerWaitAttempts = 180;
inline constexpr DWORD kPeerWaitIntervalMs = 1000;
// Server check codes.
inline constexpr LONG kServerCheckOffline = 2;
inline constexpr LONG kServerCheckUnreachable = -101;
inline constexpr LONG kServerCheckNoAuthData = -503;

// 0 online; MAPI_E_USER_CANCEL offline, stopped by the user or no network; 1 no
// authentication data; E_FAIL another server failure; E_NOINTERFACE no test object; or the
// failure of the wait for another process. The title id is not used (titles are 1033).
HRESULT RunOnlineCheck(HINSTANCE module, UINT titleId, IClientSettings* settings, IServerObject* server);
// 0 (or the result of reading the shared state) to go ahead; MAPI_E_USER_CANCEL when the
// state says offline (and "IgnoreOfflineStatus" is 0), or the awaited check ended offline.
HRESULT WaitForPeerOnlineCheck(IClientSettings* settings);
// 1 when the process exists and has not ended.
int IsProcessAlive(DWORD processId);
// 1 when another thread or process holds the online check's lock now.
int IsOnlineCheckLockHeld();
// 1 to go offline, 0 to go on.
int AskGoOffline(HINSTANCE module);
