// The store as its folders' tables and loads reach it: the desktop client's notification
// window, whether a status notice was shown lately, a notice of the server's own text, the
// hierarchy-sort flag and the drain of server change notices.
#include "server/status_notices.h"
#include "store/msg_store.h"

HRESULT VNMAPIMsgStore::ProcessServerChanges() { return eventChannel_.ProcessChanges(); }

bool VNMAPIMsgStore::StatusShownRecently() { return statusNotifier_.ShownRecently() != 0; }

void VNMAPIMsgStore::SendLoadNoticeText(const WCHAR* text) {
  if (text) statusNotifier_.SendText(text);
}

HWND VNMAPIMsgStore::GetClientNotifyWindow(ULONG settingBit) { return clientSettings_.GetNotifyWindow(settingBit); }

void VNMAPIMsgStore::SetHierarchySort(bool on) {
  if (on) flags_.fetch_or(kStoreFlagSortingHierarchy);
  else flags_.fetch_and(~kStoreFlagSortingHierarchy);
}
