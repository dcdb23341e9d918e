// Profiles as Outlook's setup makes them: each with Outlook's own mailbox service, whose
// store is the profile's default store.
#include <cstring>
#include <vector>

#include "object_model/host_core.h"
#include "vnoutlook/mailbox.h"

namespace vnoutlook {

// Describes one message service with a single store provider, both in the same library, and
// returns the registration's Win32 code, which MakeProfile turns into an HRESULT. The provider has
// to be filled in before push_back, which stores a copy.
DWORD RegisterMailboxService() {
  vnhost::MessageServiceSetup service;
  service.name = kMailboxServiceName;
  service.displayName = u"Personal Folders";
  service.dllName = kMailboxLibrary;
  vnhost::MessageProviderSetup provider;
  provider.name = u"Mailbox";
  provider.displayName = u"Outlook mailbox";
  provider.dllName = kMailboxLibrary;
  provider.resourceType = MAPI_STORE_PROVIDER;
  // The mailbox is the default store of every profile that has it.
  provider.resourceFlags = STATUS_DEFAULT_STORE;
  provider.mdbProvider = kMailboxMdbProvider;
  service.providers.push_back(provider);
  return vnhost::RegisterMessageService(service);
}

// Registers the service on each call, because CreateMsgService below finds it by name. The new
// service is then looked up in the profile's service table, since its UID is needed to configure
// it with the mailbox file.
HRESULT MakeProfile(const std::u16string& name, const std::u16string& mailboxFile) {
  const DWORD registered = RegisterMailboxService();
  if (registered != ERROR_SUCCESS) return HRESULT_FROM_WIN32(registered);
  HRESULT hr = MAPIInitialize(nullptr);
  if (FAILED(hr)) return hr;
  {
    // The inner block ends the life of these holders before MAPIUninitialize runs.
    Held<IProfAdmin> profiles;
    Held<IMsgServiceAdmin> services;
    Held<IMAPITable> table;
    LPSRowSet rows = nullptr;
    const LPWSTR profile = const_cast<LPWSTR>(name.c_str());
    // Each call needs the object the one before it produced; the first failure stops the chain and
    // stays in hr.
    if (SUCCEEDED(hr = MAPIAdminProfiles(0, profiles.out())) &&
        SUCCEEDED(hr = profiles.p->CreateProfile(profile, nullptr, 0, 0)) &&
        SUCCEEDED(hr = profiles.p->AdminServices(profile, nullptr, 0, 0, services.out())) &&
        SUCCEEDED(hr = services.p->CreateMsgService(const_cast<LPWSTR>(kMailboxServiceName),
                                                    const_cast<LPWSTR>(u"Personal Folders"), 0, 0)) &&
        SUCCEEDED(hr = services.p->GetMsgServiceTable(0, table.out()))) {
      SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_UID, PR_SERVICE_NAME_W}};
      hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
    }
    if (SUCCEEDED(hr)) {
      // Stands unless a row matches, so a table without the mailbox service is reported as a
      // failure.
      hr = MAPI_E_NOT_FOUND;
      for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue* values = rows->aRow[i].lpProps;
        // Columns come back in the order asked for: 0 is the UID, 1 the name. A missing value
        // carries another tag, so the tags are tested before the values are used.
        if (values[1].ulPropTag != PR_SERVICE_NAME_W || std::u16string(values[1].Value.lpszW) != kMailboxServiceName ||
            values[0].ulPropTag != PR_SERVICE_UID || values[0].Value.bin.cb != sizeof(MAPIUID))
          continue;
        MAPIUID uid;
        std::memcpy(uid.ab, values[0].Value.bin.lpb, sizeof uid.ab);
        SPropValue file{};
        file.ulPropTag = PR_MAILBOX_FILE_W;
        file.Value.lpszW = const_cast<LPWSTR>(mailboxFile.c_str());
        hr = services.p->ConfigureMsgService(&uid, 0, 0, 1, &file);
      }
      // Rows are allocated only when the query succeeded, hence the free inside this branch.
      FreeProws(rows);
    }
  }
  MAPIUninitialize();
  return hr;
}

}  // namespace vnoutlook
