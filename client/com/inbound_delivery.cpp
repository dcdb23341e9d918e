#include "vnclient/inbound_delivery.h"

#include <cstdio>
#include <string>
#include <vector>

#include "com/client_runtime.h"
#include "com/com_object.h"
#include "com/wide_text.h"
#include "vnclient/simulation.h"

namespace vnclient::sim {
namespace {

using com::Ref;

// The profile entry's item of inbound mail, and its flag: redirected to a message service.
constexpr const char* kInboxItem = "Inbox";
constexpr unsigned long kInboxRedirected = 0x1;
// The service text of the store that shows a server: "VNCMS_" and the server id in hex.
constexpr const char* kServiceTextFormat = "VNCMS_%lX";
// The class inbound mail is delivered under, and the receive folder found for it.
constexpr const char* kDeliveredClass = "IPM.Note";
// Properties the provider's folders and messages answer: the server id of the folder's
// store, and the server handle text of the object a message shows.
constexpr ULONG kPropServerId = PROP_TAG(PT_LONG, 0x660C);
constexpr ULONG kPropServerHandle = PROP_TAG(PT_STRING8, 0x6612);

// Whether the profile entry sends the server's inbound mail to the service that shows it.
bool InboundMailRedirected(unsigned long serverId, const std::string& profileKey) {
  char service[32];
  std::snprintf(service, sizeof service, kServiceTextFormat, serverId);
  for (const ProfileItem& item : ProfileEntryItems(serverId, profileKey))
    if (item.name == kInboxItem) return (item.flags & kInboxRedirected) && item.value == service;
  return false;
}

// The receive folder of the store whose folders show the server, opened for writing.
HRESULT OpenReceiveFolder(IMAPISession* session, unsigned long serverId, IMAPIFolder** folder) {
  *folder = nullptr;
  Ref<IMAPITable> stores;
  HRESULT hr = session->GetMsgStoresTable(0, stores.put());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(stores.get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  hr = MAPI_E_NOT_FOUND;
  for (ULONG i = 0; i < rows->cRows && !*folder; ++i) {
    const SPropValue& id = rows->aRow[i].lpProps[0];
    if (id.ulPropTag != PR_ENTRYID) continue;
    Ref<IMsgStore> store;
    if (FAILED(session->OpenMsgStore(0, id.Value.bin.cb, reinterpret_cast<LPENTRYID>(id.Value.bin.lpb), nullptr,
                                     MDB_WRITE | MDB_NO_DIALOG, store.put())))
      continue;
    ULONG size = 0;
    LPENTRYID receiveId = nullptr;
    if (FAILED(store->GetReceiveFolder(reinterpret_cast<LPTSTR>(const_cast<char*>(kDeliveredClass)), 0, &size,
                                         &receiveId, nullptr)))
      continue;
    ULONG type = 0;
    Ref<IMAPIFolder> candidate;
    const HRESULT opened = store->OpenEntry(size, receiveId, &IID_IMAPIFolder, MAPI_MODIFY, &type,
                                              reinterpret_cast<LPUNKNOWN*>(candidate.put()));
    MAPIFreeBuffer(receiveId);
    if (FAILED(opened) || type != MAPI_FOLDER) continue;
    LPSPropValue shown = nullptr;
    if (SUCCEEDED(HrGetOneProp(candidate.get(), kPropServerId, &shown)) && shown->ulPropTag == kPropServerId &&
        static_cast<unsigned long>(shown->Value.l) == serverId) {
      *folder = candidate.detach();
      hr = S_OK;
    }
    MAPIFreeBuffer(shown);
  }
  FreeProws(rows);
  return hr;
}

}  // namespace

HRESULT DeliverPostedItem(IMAPISession* session, unsigned long serverId, const std::string& profileKey,
                          const std::string& handle) {
  if (!session) return E_INVALIDARG;
  const auto item = com::ClientRuntime::Get().Model().GetByHandle(handle);
  if (!item) return MAPI_E_NOT_FOUND;
  if (!InboundMailRedirected(serverId, profileKey)) return S_FALSE;
  Ref<IMAPIFolder> inbox;
  HRESULT hr = OpenReceiveFolder(session, serverId, inbox.put());
  if (FAILED(hr)) return hr;
  Ref<IMessage> message;
  hr = inbox->CreateMessage(nullptr, 0, message.put());
  if (FAILED(hr)) return hr;
  const std::u16string subject = com::Utf16(item->name);
  SPropValue values[5] = {};
  values[0].ulPropTag = PR_MESSAGE_CLASS_A;
  values[0].Value.lpszA = const_cast<char*>(kDeliveredClass);
  values[1].ulPropTag = PR_SUBJECT_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(subject.c_str());
  values[2].ulPropTag = kPropServerHandle;
  values[2].Value.lpszA = const_cast<char*>(handle.c_str());
  values[3].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
  GetSystemTimeAsFileTime(&values[3].Value.ft);
  // Delivered mail is unread and unchanged since it arrived.
  values[4].ulPropTag = PR_MESSAGE_FLAGS;
  values[4].Value.l = MSGFLAG_UNMODIFIED;
  LPSPropProblemArray problems = nullptr;
  hr = message->SetProps(5, values, &problems);
  const bool refused = problems && problems->cProblem;
  MAPIFreeBuffer(problems);
  if (FAILED(hr)) return hr;
  if (refused) return MAPI_E_CALL_FAILED;
  return message->SaveChanges(0);
}

}  // namespace vnclient::sim
