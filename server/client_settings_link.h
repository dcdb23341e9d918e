// The store's way to the desktop client's shared state: option flags (offline, an online
// check running...) and numbered settings every program of the client sees at once. The
// settings object is cached for the store's owner thread; other threads get their own.
#pragma once

#include "platform/ole.h"

struct IClientSettings;
class ServerLinkStore;

inline constexpr UINT IDS_CLIENT_LIBRARY_MISSING = 1178;
inline constexpr ULONG kSetting1HighMask = 0xFFFF0000;

class ClientSettingsLink {
 public:
  ClientSettingsLink() = default;
  ClientSettingsLink(const ClientSettingsLink&) = delete;
  ClientSettingsLink& operator=(const ClientSettingsLink&) = delete;
  ~ClientSettingsLink();

  void SetStore(ServerLinkStore* store) { store_ = store; }

  // Creates the cached object unless present: 1 when present, else the creation result.
  HRESULT Create();
  // The owner thread's cached object, or a new one on any other thread, with a reference.
  HRESULT Acquire(IClientSettings** settings);
  HRESULT GetOptionFlags(ULONG* flags);
  HRESULT SetOptionFlags(ULONG flags);
  // flags = (flags & ~clear) | set under the settings' lock, so that no process's change of
  // another flag is lost in between; *previous (optional) gets the flags before.
  HRESULT ChangeOptionFlags(ULONG clear, ULONG set, ULONG* previous = nullptr);
  HRESULT GetSetting(ULONG number, ULONG* value);
  HRESULT SetSetting(ULONG number, ULONG value);
  // Turns client option bit 0 on (with a non-zero flag) when it is off and marks the store.
  HRESULT EnsureOptionBit0(int flag);
  int IsSetting1Bit0Set();
  ULONG MaskSetting1High(ULONG mask);
  // The window of setting 10 when a switch of `mask` in setting 1 is on, else null.
  HWND GetNotifyWindow(ULONG mask);
  // Store cleanup.
  void ReleaseCached();

 private:
  bool OnOwnerThread() const;
  IClientSettings* cached_ = nullptr;
  ServerLinkStore* store_ = nullptr;
};
