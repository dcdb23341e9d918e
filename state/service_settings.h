// The behaviour switches of "VNCMS\Settings" in the client key that the store, folders and
// messages read. Each call reads the registry afresh, so a change shows at once.
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kServiceSettingsSection = u"VNCMS\\Settings";

// 1 unless bit 0 of "DontConfirmMove" is set.
DWORD GetSettingConfirmMove();
DWORD GetSettingCanAskMoveToWasteBasket();  // default 1
DWORD GetSettingCanAskLock();               // default 0
DWORD GetSettingCanCopyDeep();              // default 0
DWORD GetSettingCanQueryVersionComment();   // default 1
DWORD GetSettingRedirectInboundMail();      // default 1
DWORD GetSettingCanCleanUp();               // default 1
// Word lists no hierarchy of server folders unless this is 0.
DWORD GetSettingWordDisallowsHierarchyLoad();  // default 1
