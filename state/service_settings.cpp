/*
 * Answers each switch with a single DWORD query on a newly opened settings key, using the default
 * its getter passes. Apart from the move confirmation, values go back as read, so they need not be
 * 0 or 1.
 */
#include "state/service_settings.h"

#include "support/registry_keys.h"

namespace {

constexpr DWORD kDontConfirmMoveBit = 0x1;

DWORD ReadSetting(const WCHAR* name, DWORD defaultValue) {
  VNClientRegistryKey settings(kServiceSettingsSection);
  return settings.QueryDword(name, defaultValue);
}

}  // namespace

// The stored switch is negative, so the answer is inverted: 3 has bit 0 set and gives 0, while 2
// gives 1.
DWORD GetSettingConfirmMove() { return (ReadSetting(u"DontConfirmMove", 0) & kDontConfirmMoveBit) ? 0 : 1; }
DWORD GetSettingCanAskMoveToWasteBasket() { return ReadSetting(u"CanAskMoveToWasteBasket", 1); }
DWORD GetSettingCanAskLock() { return ReadSetting(u"CanAskLock", 0); }
DWORD GetSettingCanCopyDeep() { return ReadSetting(u"CanCopyDeep", 0); }
DWORD GetSettingCanQueryVersionComment() { return ReadSetting(u"CanQueryVersionComment", 1); }
DWORD GetSettingRedirectInboundMail() { return ReadSetting(u"RedirectInboundMail", 1); }
DWORD GetSettingCanCleanUp() { return ReadSetting(u"CanCleanUp", 1); }
// The value's name is spelled as the client's other programs write it.
DWORD GetSettingWordDisallowsHierarchyLoad() { return ReadSetting(u"MSWord.DisallowHiearchyLoad", 1); }
