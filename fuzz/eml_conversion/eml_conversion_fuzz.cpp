// Outside bytes as a stored Internet mail file (".eml"), converted into a MAPI message as a
// stored mail's content is (the desktop client's MIME mail object reads the file), and the
// message read: every property, the recipient and attachment rows, each attachment's values.
// The client's Work and Cache locations are a private folder of the process (removed at its
// end), so the attachment files the conversion writes stay there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/private_locations.h"
#include "fuzz/scratch_file.h"
#include "inbound/mail_file_message.h"
#include "platform/ole.h"
#include "storekit/cache/standalone_messages.h"
#include "vnclient/registration.h"
#include "win32/kernel/path_names.h"

namespace {

void ReadAll(IMAPIProp* object) {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  object->GetProps(nullptr, MAPI_UNICODE, &count, &values);
  MAPIFreeBuffer(values);
}

void ReadRows(IMAPITable* table) {
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows))) FreeProws(rows);
}

void ReadMessage(IMessage* message) {
  ReadAll(message);
  IMAPITable* table = nullptr;
  if (SUCCEEDED(message->GetRecipientTable(MAPI_UNICODE, &table))) {
    ReadRows(table);
    table->Release();
  }
  if (FAILED(message->GetAttachmentTable(MAPI_UNICODE, &table))) return;
  SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
    for (ULONG i = 0; i < rows->cRows; ++i) {
      if (rows->aRow[i].lpProps[0].ulPropTag != PR_ATTACH_NUM) continue;
      IAttach* attachment = nullptr;
      if (SUCCEEDED(message->OpenAttach(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l), nullptr, 0,
                                        &attachment))) {
        ReadAll(attachment);
        attachment->Release();
      }
    }
    FreeProws(rows);
  }
  table->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MAPIMsgSession* session = [] {
    CoInitializeEx(nullptr, 0);
    if (FAILED(vnclient::RegisterClientClasses())) std::abort();
    auto* opened = new MAPIMsgSession();
    if (FAILED(opened->Open(nullptr))) std::abort();
    return opened;
  }();
  static const vnfuzz::PrivateLocations locations("vn-eml-fuzz-");
  static const vnfuzz::ScratchFile scratch("vn-eml-fuzz-", ".eml");
  const std::u16string path = vnp::HostToWindowsPath(scratch.Write(data, size));
  IMessage* message = nullptr;
  if (SUCCEEDED(ConvertMailFileToMessage(*session, path.c_str(), &message)) && message) ReadMessage(message);
  if (message) message->Release();
  return 0;
}
