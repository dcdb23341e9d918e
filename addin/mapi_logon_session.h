// The add-in's own MAPI session: logged on at start-up on Outlook 14 or later, handed to the
// message-service synchronisation, logged off at disconnection and final release.
#pragma once

#include "platform/mapi.h"

// Logon answers.
inline constexpr LONG kLogonDone = 0;
inline constexpr LONG kLogonAlready = 1;
inline constexpr LONG kLogonCancelled = 2;
inline constexpr LONG kLogonOtherFailure = -1;
inline constexpr LONG kLogonInitializeFailed = -300;
inline constexpr LONG kLogonRefused = -504;

// MAPI_LOGON_UI | MAPI_USE_DEFAULT | MAPI_NO_MAIL.
inline constexpr ULONG kAddinLogonFlags = 0x8041;

class MapiLogonSession {
 public:
  static constexpr ULONG kLoggedOn = 2;

  MapiLogonSession() = default;
  ~MapiLogonSession() { Logoff(); }
  MapiLogonSession(const MapiLogonSession&) = delete;
  MapiLogonSession& operator=(const MapiLogonSession&) = delete;

  // One of the logon answers above. A failed logon uninitialises MAPI again, so that every
  // MAPIInitialize of this object is matched by one MAPIUninitialize.
  LONG Logon();
  // Releases the session; MAPIUninitialize only when logged on.
  void Logoff();

  bool LoggedOn() const { return (flags_ & kLoggedOn) != 0; }
  IMAPISession* Session() const { return session_; }
  ULONG_PTR UiParam() const { return uiParam_; }

 private:
  ULONG uiParam_ = 0;  // window for logon dialogs: always none
  ULONG flags_ = 0;
  IMAPISession* session_ = nullptr;
};
