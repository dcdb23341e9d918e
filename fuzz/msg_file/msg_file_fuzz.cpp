// Outside bytes opened as a .msg file: every property, name, recipient, attachment and
// embedded message that opens is read. An input starting with "MSGTREE" lists elements
// instead ("path/to/stream", bytes), built into a fresh storage: mutations then reach the
// message layout rather than the compound-file format under it.
#include <cstddef>
#include <cstdint>

#include "platform/mapi.h"
#include "platform/storage.h"
#include "fuzz/msg_input.h"

namespace {

constexpr int kMaxDepth = 3;  // embedded messages inside embedded messages

void ReadProperties(IMAPIProp* object) {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (SUCCEEDED(object->GetProps(nullptr, MAPI_UNICODE, &count, &values))) {
    for (ULONG i = 0; i < count; ++i) UlPropSize(&values[i]);
  }
  MAPIFreeBuffer(values);
  values = nullptr;
  if (SUCCEEDED(object->GetProps(nullptr, 0, &count, &values))) MAPIFreeBuffer(values);
  LPSPropTagArray tags = nullptr;
  LPMAPINAMEID* names = nullptr;
  if (SUCCEEDED(object->GetNamesFromIDs(&tags, nullptr, 0, &count, &names))) {
    MAPIFreeBuffer(names);
    MAPIFreeBuffer(tags);
  }
}

void ReadTable(IMAPITable* table, LPSRowSet* rows) {
  if (FAILED(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, rows))) *rows = nullptr;
  table->Release();
}

void ReadMessage(IMessage* message, int depth) {
  ReadProperties(message);
  IMAPITable* table = nullptr;
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(message->GetRecipientTable(MAPI_UNICODE, &table))) ReadTable(table, &rows);
  FreeProws(rows);
  rows = nullptr;
  if (SUCCEEDED(message->GetAttachmentTable(0, &table))) ReadTable(table, &rows);
  for (ULONG r = 0; rows != nullptr && r < rows->cRows; ++r) {
    const SPropValue* number = PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
    IAttach* attach = nullptr;
    if (number == nullptr || FAILED(message->OpenAttach(static_cast<ULONG>(number->Value.l), nullptr, 0, &attach))) {
      continue;
    }
    ReadProperties(attach);
    IStream* data = nullptr;
    if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&data)))) {
      static BYTE chunk[4096];
      ULONG got = 0;
      while (SUCCEEDED(data->Read(chunk, sizeof chunk, &got)) && got > 0) {
      }
      data->Release();
    }
    IMessage* inner = nullptr;
    if (depth < kMaxDepth &&
        SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, reinterpret_cast<LPUNKNOWN*>(&inner)))) {
      ReadMessage(inner, depth + 1);
      inner->Release();
    }
    attach->Release();
  }
  FreeProws(rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnfuzz::ReadInputMessage(data, size, [](IMessage* message) { ReadMessage(message, 0); });
  return 0;
}
