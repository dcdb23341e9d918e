// The message store as loading children sees it: a notice of the server's own text.
#include "provider/msg_store.h"
#include "server/status_notices.h"

void VNMAPIMsgStore::SendLoadNoticeText(const WCHAR* text) {
  if (text) statusNotifier_.SendText(text);
}
