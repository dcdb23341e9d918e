// IClientSettings: the client's small state shared by all its programs on the machine
// (every process sees the same flags and settings at once).
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

namespace vnclient {

constexpr ULONG kClientOptionLoggedOn = 0x1;       // a store has logged on
constexpr ULONG kClientOptionOffline = 0x10;
constexpr ULONG kClientOptionCheckRunning = 0x20;  // an online check is running
constexpr ULONG kClientOptionAsked = 0x40;         // the user was asked before the check

constexpr ULONG kSettingGeneral = 1;         // bit 0: no confirmations; bits 16-31: notice switches
constexpr ULONG kSettingCheckingProcess = 7; // id of the process running the online check
constexpr ULONG kSettingNotifyWindow = 10;   // window receiving folder change notices
constexpr ULONG kSettingCount = 32;          // settings are numbered 0 to 31

constexpr ULONG kGeneralNoConfirmations = 0x1;

}  // namespace vnclient

struct IClientSettings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetOptionFlags(ULONG* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptionFlags(ULONG flags) = 0;
  // E_INVALIDARG for a number of kSettingCount or above.
  virtual HRESULT STDMETHODCALLTYPE GetSetting(ULONG number, ULONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting(ULONG number, ULONG value) = 0;
  // Read-modify-write under the settings' lock, so that programs changing different flags at
  // once lose none: flags = (flags & ~clear) | set; *previous (optional) gets the old flags.
  virtual HRESULT STDMETHODCALLTYPE ChangeOptionFlags(ULONG clear, ULONG set, ULONG* previous) = 0;
};
