/*
 * Removes a service in two stages. First its own traces go: the monitored URL, the address-book
 * bit, the recorded result and the store folder. Then the server's map entry is removed, unless it
 * is to be kept. The first stage works from the configuration read out of the profile; the second
 * needs only the server object and the id copied beforehand. Map changes run in the order load,
 * protect, remove, save, unprotect.
 */
#include "provider/service_removal.h"

#include <memory>

#include "provider/exported_functions.h"
#include "state/global_options.h"
#include "provider/monitored_urls.h"
#include "store/service_config.h"
#include "provider/service_map_records.h"
#include "store/session_profile.h"
#include "provider/store_folder_cleanup.h"
#include "server/server_event_channel.h"
#include "server/store_server_link.h"
#include "support/core_link.h"
#include "support/interface_refs.h"
#include "support/message_boxes.h"
#include "support/registry_keys.h"
#include "support/wide_strings.h"
#include "vnclient/notifications.h"
#include "vnclient/server.h"

namespace {

// Whether the user is asked to keep the server map and told of its errors.
bool MayPrompt(DWORD uninstalled) {
  return uninstalled == 0 && !vncms::TestServiceFlag(kServiceRemoving | kServiceRecreating);
}

bool UserKeepsServerMap(HWND window) {
  VnsupMessageBox box;
  WString text, title;
  text.LoadString(VnsupGetResourceModule(), IDS_KEEP_SERVER_MAP);
  title.LoadString(VnsupGetResourceModule(), IDS_STORE_PRODUCT_NAME);
  box.Text().Assign(text.GetText());
  box.Title().Assign(title.GetText());
  box.SetOwner(window);
  box.SetStyle(MB_YESNO | MB_ICONQUESTION);
  // Any result other than IDYES lets the removal go on.
  return box.Show() == IDYES;
}

// The id travels as a signed VT_I4 with its bits unchanged. The variant owns no memory, so it
// needs no clearing.
VARIANT ServerKey(ULONG serverId) {
  VARIANT key;
  VariantInit(&key);
  V_VT(&key) = VT_I4;
  V_I4(&key) = static_cast<LONG>(serverId);
  return key;
}

}  // namespace

void ServerMapErrorBox(HWND window, HRESULT result, LONG status, const WCHAR* operation) {
  WString text;
  if (!text.FormatResource(IDS_SERVER_MAP_ERROR, static_cast<unsigned>(result), static_cast<int>(status), operation))
    return;
  // Nothing to decide: the user is told, with one button.
  ShowWarningBox(window, text.GetText());
}

HRESULT RemoveService(HINSTANCE instance, IMAPISupport* support, HWND window, ULONG flags,
                      IProviderAdmin* providerAdmin) {
  if (!window) window = GetActiveWindow();
  VNClientRegistryKey vncms(u"VNCMS");
  const DWORD uninstalled = vncms.QueryDword(kUninstalledValue, 0);

  SessionProfile profile(instance, support);
  HRESULT hr = profile.OpenProviderSectionOfStore(providerAdmin);
  if (FAILED(hr)) return hr;
  ServiceConfig* read = nullptr;
  hr = profile.ReadConfig(&read, flags & MAPI_UNICODE);
  if (FAILED(hr)) return hr;
  // ReadConfig hands over a raw pointer; from here each early return frees it.
  std::unique_ptr<ServiceConfig> config(read);
  HeldRef<IServerObject> server;
  if (FAILED(config->OpenServerObject(server.out()))) return MAPI_E_UNCONFIGURED;
  const bool prompt = MayPrompt(uninstalled);
  // Copied now because the configuration is freed before the map entry is removed.
  const ULONG serverId = config->GetServerId();

  UpdateMonitoredUrl(config.get(), providerAdmin, false);
  UpdateAddressBookQuery(config.get(), providerAdmin, false);
  // The deletion is recorded as successful before the map is touched, so a later map error does
  // not alter this record.
  WriteConfigResult(providerAdmin, config.get(), MSG_SERVICE_DELETE, S_OK);
  config.reset();
  // The folder is found through the server's recorded store key, which is why this still works
  // after the configuration is gone.
  CleanStoreFolder(providerAdmin, server.get(), false);

  // The add-in is re-creating the service: the server stays mapped.
  if (vncms::TestServiceFlag(kServiceRecreating)) return kServerMapKept;
  if (prompt && UserKeepsServerMap(window)) return kServerMapKept;

  HeldRef<IServerMapStore> maps;
  hr = CreateServerMapStore(maps.out());
  if (FAILED(hr)) return hr;
  LONG status = 0;
  hr = maps->Load(&status);
  // The call result and the status report errors separately, and either one stops the work.
  // Nothing is protected yet, so this return needs no Unprotect.
  if (FAILED(hr) || status != 0) {
    if (prompt) ServerMapErrorBox(window, hr, status, kOperationMapLoad);
    return E_UNEXPECTED;
  }
  status = 0;
  hr = maps->Protect(&status);
  if (FAILED(hr) || status != 0) {
    if (prompt) ServerMapErrorBox(window, hr, status, kOperationMapProtect);
    return E_ACCESSDENIED;
  }
  status = 0;
  hr = maps->RemoveEntry(ServerKey(serverId), &status);
  // Save overwrites both hr and status, so the outcome of RemoveEntry is kept here. If RemoveEntry
  // fails with status 0 and Save then succeeds, failed is still true.
  bool failed = hr != S_OK || status != 0;
  if (status == 0) {
    hr = maps->Save(&status);
    failed = failed || hr != S_OK || status != 0;
    // The change is announced only once the map has been saved.
    if (hr == S_OK) server->NotifyMapChange(vnclient::kMapChangeRemoved);
  }
  if (failed && prompt) ServerMapErrorBox(window, hr, status, kOperationMapRemove);
  // Reached whether or not the removal worked, so a successful Protect is always paired.
  maps->Unprotect();

  if (CurrentOptions()->OptionWord2 & kOptions2PostServerNoticeAtRemoval) {
    IServerNotice* notices = nullptr;
    PostServerNotice(&notices, server.get());
    SafeRelease(notices);
  }
  return hr;
}
