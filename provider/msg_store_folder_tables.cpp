// The store's server side as its folders' tables reach it: the login and the change
// channel a server folder's table needs, the status notices, the desktop client's
// notification window, the hierarchy-sort flag and the drain of server change notices.
#include "provider/msg_store.h"

HRESULT VNMAPIMsgStore::LoginServer() { return serverLink_.Login(); }

HRESULT VNMAPIMsgStore::OpenServerEventChannel() { return eventChannel_.Open(); }

HRESULT VNMAPIMsgStore::ProcessServerChanges() { return eventChannel_.ProcessChanges(); }

void VNMAPIMsgStore::PostStatusNotice(UINT stringId) { statusNotifier_.Notify(stringId); }

bool VNMAPIMsgStore::StatusShownRecently() { return statusNotifier_.ShownRecently() != 0; }

HWND VNMAPIMsgStore::GetClientNotifyWindow(ULONG settingBit) { return clientSettings_.GetNotifyWindow(settingBit); }

void VNMAPIMsgStore::SetHierarchySort(bool on) {
  if (on) flags_.fetch_or(kStoreFlagSortingHierarchy);
  else flags_.fetch_and(~kStoreFlagSortingHierarchy);
}
