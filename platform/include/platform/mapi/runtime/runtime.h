// The MAPI runtime: initialisation, profiles and their administration, logon and sessions,
// the message services of a profile, the wrapped store entry identifier, one-off entry
// identifiers, notification sinks bound to a thread and the IPM-subtree validation.
//
// Profiles live in the registry (see runtime_services.h for the layout), so that they
// persist in a data folder and every process using that folder shares them. Providers are
// libraries named by the service table; the runtime loads them with LoadLibraryW and calls
// their ServiceEntry and MSProviderInit as MAPI does.
//
// Notifications: a subscription made without NOTIFY_SYNC is delivered on the thread that
// subscribed, when that thread pumps its messages (GetMessageW/PeekMessageW and
// DispatchMessageW) or runs an idle pass (vnp::RunIdlePass, which a test can run once); a
// subscription with NOTIFY_SYNC is called on the notifying thread.
#pragma once

#include "platform/mapi/base/interfaces.h"

// ---- Initialisation --------------------------------------------------------------------

struct MAPIINIT_0 {
  ULONG ulVersion;
  ULONG ulFlags;  // MAPI_MULTITHREAD_NOTIFICATIONS, MAPI_NO_COINIT
};
typedef MAPIINIT_0 MAPIINIT;
typedef MAPIINIT* LPMAPIINIT;
constexpr ULONG MAPI_INIT_VERSION = 0;

// Counted per process: each successful MAPIInitialize is balanced by one MAPIUninitialize;
// the idle engine runs while the count is above zero. Sessions are the caller's to log off
// and release before the last MAPIUninitialize. lpMapiInit may be null.
extern "C" HRESULT MAPIInitialize(LPVOID lpMapiInit);
extern "C" void MAPIUninitialize();

// ---- Profiles --------------------------------------------------------------------------

constexpr IID IID_IProfAdmin = vnp::StandardGuid(0x0002031C);
constexpr IID IID_IMAPIClientShutdown = vnp::StandardGuid(0x00020397);

// IProfAdmin::DeleteProfile and the profile table.
constexpr ULONG MAPI_DEFAULT_SERVICES = 0x00000001;  // CreateProfile: add the default services
constexpr ULONG MAPI_DIALOG_PROFILE = 0x00000008;    // unused here: no profile dialogs

struct IProfAdmin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  // Rows: PR_DISPLAY_NAME (the profile name), PR_DEFAULT_PROFILE.
  virtual HRESULT STDMETHODCALLTYPE GetProfileTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateProfile(LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG_PTR ulUIParam,
                                                  ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteProfile(LPTSTR lpszProfileName, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangeProfilePassword(LPTSTR lpszProfileName, LPTSTR lpszOldPassword,
                                                          LPTSTR lpszNewPassword, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyProfile(LPTSTR lpszOldProfileName, LPTSTR lpszOldPassword,
                                                LPTSTR lpszNewProfileName, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameProfile(LPTSTR lpszOldProfileName, LPTSTR lpszOldPassword,
                                                  LPTSTR lpszNewProfileName, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultProfile(LPTSTR lpszProfileName, ULONG ulFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdminServices(LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG_PTR ulUIParam,
                                                  ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) = 0;
};
typedef IProfAdmin* LPPROFADMIN;

extern "C" HRESULT MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin);

constexpr ULONG PR_DEFAULT_PROFILE = PROP_TAG(PT_BOOLEAN, 0x3D04);

// ---- Logon -----------------------------------------------------------------------------

// lpszProfileName null with MAPI_USE_DEFAULT logs on to the default profile. Strings are
// wide (the system is built as Unicode). Without MAPI_NEW_SESSION a logon to a profile this
// process already has a session on shares that session (a new reference to it). There is
// no logon dialog: MAPI_LOGON_UI is accepted, and a missing profile is MAPI_E_LOGON_FAILED.
extern "C" HRESULT MAPILogonEx(ULONG_PTR ulUIParam, LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG ulFlags,
                               LPMAPISESSION* lppSession);

// Offered by a session: MAPI's fast shutdown of the providers loaded in it.
struct IMAPIClientShutdown : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryFastShutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyProcessShutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE DoFastShutdown() = 0;
};
typedef IMAPIClientShutdown* LPMAPICLIENTSHUTDOWN;

// ---- Notifications ---------------------------------------------------------------------

// IMAPISupport::Subscribe: call the sink on the notifying thread.
constexpr ULONG NOTIFY_SYNC = 0x40000000;
// IMAPIAdviseSink::OnNotify of a synchronous sink: stop the delivery to further sinks.
constexpr ULONG CALLBACK_DISCONTINUE = 0x80000000;
// IMAPISupport::Notify's lpulFlags out: a synchronous sink stopped the delivery.
constexpr ULONG NOTIFY_CANCELED = 0x80000000;

// A sink whose OnNotify calls are queued for the calling thread and made there when it
// pumps its messages or runs an idle pass. The wrapper holds lpAdviseSink.
extern "C" HRESULT HrThisThreadAdviseSink(LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK* lppAdviseSink);

// ---- Entry identifiers -----------------------------------------------------------------

// Provider UID of one-off entry identifiers.
constexpr MAPIUID MAPI_ONE_OFF_UID = {
    {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02}};
// Provider UID of store entry identifiers wrapped by MAPI.
constexpr MAPIUID MUID_STORE_WRAP = {
    {0x38, 0xA1, 0xBB, 0x10, 0x05, 0xE5, 0x10, 0x1A, 0xA1, 0xBB, 0x08, 0x00, 0x2B, 0x2A, 0x56, 0xC2}};

// CreateOneOff flag and the flag word inside a one-off identifier.
constexpr ULONG MAPI_SEND_NO_RICH_INFO = 0x00010000;
constexpr USHORT MAPI_ONE_OFF_UNICODE = 0x8000;
constexpr USHORT MAPI_ONE_OFF_NO_RICH_INFO = 0x0001;

// Wraps a provider's store entry identifier with the provider library's name (8-bit text,
// without a folder), in the published layout; the result is one MAPIAllocateBuffer block.
extern "C" HRESULT WrapStoreEntryID(ULONG ulFlags, LPTSTR lpszDLLName, ULONG cbOrigEntry, LPENTRYID lpOrigEntry,
                                    ULONG* lpcbWrappedEntry, LPENTRYID* lppWrappedEntry);

// ---- IPM subtree -----------------------------------------------------------------------

constexpr ULONG MAPI_FORCE_CREATE = 0x00000001;
constexpr ULONG MAPI_FULL_IPM_TREE = 0x00000002;

// Reads the store's PR_VALID_FOLDER_MASK and creates what is missing of the IPM subtree
// and the standard folders through the store's own OpenEntry and CreateFolder; writes
// their entry identifiers on the store and makes the Inbox the default receive folder.
// lpcValues/lppValues (optional) receive the store properties written.
extern "C" HRESULT HrValidateIPMSubtree(LPMDB lpMDB, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppValues,
                                        LPMAPIERROR* lppMapiError);
