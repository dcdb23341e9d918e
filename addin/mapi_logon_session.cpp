/*
 * Opens and closes one MAPI session, with kLoggedOn recording that a MAPIInitialize still awaits
 * its MAPIUninitialize.
 */
#include "addin/mapi_logon_session.h"

LONG MapiLogonSession::Logon() {
  if (LoggedOn()) return kLogonAlready;
  if (FAILED(MAPIInitialize(nullptr))) return kLogonInitializeFailed;
  IMAPISession* session = nullptr;
  const HRESULT hr = MAPILogonEx(uiParam_, nullptr, nullptr, kAddinLogonFlags, &session);
  if (SUCCEEDED(hr) && session != nullptr) {
    session_ = session;
    flags_ |= kLoggedOn;
    return kLogonDone;
  }
  if (session != nullptr) session->Release();
  MAPIUninitialize();
  if (hr == MAPI_E_USER_CANCEL) return kLogonCancelled;
  if (hr == MAPI_E_LOGON_FAILED) return kLogonRefused;
  return kLogonOtherFailure;
}

void MapiLogonSession::Logoff() {
  // The session is released first, while MAPI is still initialised. A second call finds neither
  // pointer nor flag and does nothing.
  if (session_ != nullptr) {
    session_->Release();
    session_ = nullptr;
  }
  if (LoggedOn()) {
    flags_ &= ~kLoggedOn;
    MAPIUninitialize();
  }
}
