// Test hooks of the MAPI runtime: MAPIInitialize and MAPILogonEx failing on demand (the
// logon dialog cancelled, a refused logon, a broken installation), support calls and the
// IPM-subtree validation failing on demand, what callers passed to MAPIInitialize,
// MAPILogonEx and IMAPISession::OpenMsgStore, and how often the validation ran.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/base/types.h"

struct IMAPISupport;

namespace vnp::testing {

// A support object like the one a store provider's logon gets, outside any profile or
// session: MAPI's allocators and the notification engine (Subscribe, Notify, Unsubscribe),
// for tests of provider objects that announce changes without a whole logon. Profile
// sections are not available through it.
HRESULT NewProviderSupport(IMAPISupport** support);

// MAPIInitialize answers the failure, initialising nothing, until set back to S_OK.
void SetMapiInitializeResult(HRESULT failure);
// MAPILogonEx of an initialised process answers the failure (MAPI_E_USER_CANCEL,
// MAPI_E_LOGON_FAILED or any other), opening no session, until set back to S_OK.
void SetMapiLogonResult(HRESULT failure);

// Calls of providers that answer the failure, doing nothing, until set back to S_OK:
// IMAPISupport::ModifyStatusRow and SetProviderUID, and HrValidateIPMSubtree (which then
// creates no folder).
enum class ProviderCall { kModifyStatusRow, kSetProviderUid, kValidateIpmSubtree };
void SetProviderCallResult(ProviderCall call, HRESULT failure);
// HrValidateIPMSubtree calls of the process so far (counted also when failing on demand).
unsigned IpmSubtreeValidations();
// MAPIUninitialize calls of the process so far that undid an initialisation.
unsigned MapiUninitializations();

// Calls of the profile's message-service administration that answer the failure, doing
// nothing, until set back to S_OK.
enum class ServiceAdminCall { kGetMsgServiceTable, kCreateMsgService, kConfigureMsgService, kDeleteMsgService,
                              kAdminProviders };
void SetServiceAdminCallResult(ServiceAdminCall call, HRESULT failure);
// The message-service table names its services in the narrow form only (PR_SERVICE_NAME_A,
// no PR_SERVICE_NAME_W), as older MAPI does, until set back to false.
void SetServiceTableNarrowNamesOnly(bool on);

enum class MapiEntry { kInitialize, kLogonEx, kOpenMsgStore };

struct MapiEntryCall {
  MapiEntry entry = MapiEntry::kInitialize;
  ULONG flags = 0;            // MAPIINIT's ulFlags, the logon's or OpenMsgStore's flags
  bool withOptions = false;   // MAPIInitialize: a MAPIINIT was given
  ULONG_PTR uiParam = 0;      // MAPILogonEx, OpenMsgStore
  std::u16string profile;     // MAPILogonEx: the profile name given ("" for none)
  bool withPassword = false;  // MAPILogonEx
  IID interfaceId{};          // OpenMsgStore: the interface asked (IID_NULL for none)
};

// Starts recording the calls (forgetting those kept before), or stops.
void RecordMapiEntryCalls(bool on);
std::vector<MapiEntryCall> MapiEntryCalls();

}  // namespace vnp::testing
