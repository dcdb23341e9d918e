// The members of a message file (the item's own content message, or the native rendition of a
// mail): its recipient rows and its attachments, each attachment with all its values but its
// data and numbered by its own attachment number, so that its data opens from the same
// attachment of the file when asked for.
#include <memory>

#include "inbound/message_content_loader.h"
#include "inbound/message_members.h"
#include "inbound/propfind_reply_text.h"

namespace {

// Rows asked of a file's table at a time; the walk goes on to the table's end.
constexpr LONG kMessageFileRowBatch = 256;

template <typename Table>
struct TableRelease {
  void operator()(Table* table) const {
    if (table) table->Release();
  }
};

// The code page of the file's 8-bit texts: its Internet code page, else its message code
// page, else (also for a code page this system cannot convert) the ANSI code page.
UINT CodePageOf(IMessage* message) {
  const UINT codePage = static_cast<UINT>(GetMessageCodePage(message));
  return codePage && IsValidCodePage(codePage) ? codePage : CP_ACP;
}

// Every value of a file's attachment but its data: the data opens from the file's own
// attachment when asked for (the member keeps the file's number), so neither the member nor
// the attachment's cached object carries a copy of it.
HRESULT GetPropsBesideData(IAttach* attach, ULONG* count, LPSPropValue* values) {
  LPSPropTagArray listed = nullptr;
  HRESULT hr = attach->GetPropList(0, &listed);
  if (FAILED(hr) || !listed) return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
  ULONG kept = 0;
  for (ULONG i = 0; i < listed->cValues; ++i)
    if (PROP_ID(listed->aulPropTag[i]) != PROP_ID(PR_ATTACH_DATA_BIN)) listed->aulPropTag[kept++] = listed->aulPropTag[i];
  listed->cValues = kept;
  hr = kept ? attach->GetProps(listed, 0, count, values) : S_OK;
  MAPIFreeBuffer(listed);
  return hr;
}

}  // namespace

HRESULT MessageContentLoader::LoadRecipientsFromContentMessage(VNInstancePropOuterPropList& list) {
  IMessage* message = nullptr;
  const HRESULT hr = OpenContentMessage(&message);
  if (FAILED(hr)) return hr;
  const HRESULT added = AddRecipientsFromMessage(message, list);
  message->Release();
  return added;
}

HRESULT MessageContentLoader::AddRecipientsFromMessage(IMessage* message, VNInstancePropOuterPropList& list) {
  if (!message) return E_INVALIDARG;
  IMAPITable* table = nullptr;
  HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, &table);
  if (FAILED(hr)) return hr;
  const UINT codePage = CodePageOf(message);
  while (SUCCEEDED(hr)) {
    LPSRowSet rows = nullptr;
    hr = table->QueryRows(kMessageFileRowBatch, 0, &rows);
    const bool end = FAILED(hr) || !rows || rows->cRows == 0;
    for (ULONG i = 0; SUCCEEDED(hr) && rows && i < rows->cRows; ++i) {
      auto member = std::make_unique<VNInstancePropInnerPropCollection>();
      // A row whose values cannot be taken is left out.
      if (FAILED(member->SetProps(rows->aRow[i].cValues, rows->aRow[i].lpProps, codePage))) continue;
      hr = list.Append(std::move(member));
    }
    FreeProws(rows);
    if (end) break;
  }
  table->Release();
  return hr;
}

HRESULT MessageContentLoader::LoadAttachmentsFromContentMessage(VNInstancePropOuterPropList& list) {
  IMessage* message = nullptr;
  const HRESULT hr = OpenContentMessage(&message);
  if (FAILED(hr)) return hr;
  const HRESULT added = AddAttachmentsFromMessage(message, list);
  message->Release();
  return added;
}

HRESULT MessageContentLoader::AddAttachmentsFromMessage(IMessage* message, VNInstancePropOuterPropList& list) {
  if (!message) return E_INVALIDARG;
  IMAPITable* table = nullptr;
  HRESULT hr = message->GetAttachmentTable(0, &table);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, numberColumn) = {1, {PR_ATTACH_NUM}};
  hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&numberColumn), 0);
  const UINT codePage = CodePageOf(message);
  while (SUCCEEDED(hr)) {
    LPSRowSet rows = nullptr;
    hr = table->QueryRows(kMessageFileRowBatch, 0, &rows);
    if (FAILED(hr) || !rows || rows->cRows == 0) {
      FreeProws(rows);
      break;
    }
    hr = AddAttachmentRows(message, *rows, codePage, list);
    FreeProws(rows);
  }
  table->Release();
  return hr;
}

HRESULT MessageContentLoader::AddAttachmentRows(IMessage* message, const SRowSet& rows, UINT codePage,
                                                VNInstancePropOuterPropList& list) {
  HRESULT hr = S_OK;
  for (ULONG i = 0; SUCCEEDED(hr) && i < rows.cRows; ++i) {
    const SRow& row = rows.aRow[i];
    if (!row.cValues || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) continue;
    const LONG number = row.lpProps[0].Value.l;
    IAttach* attach = nullptr;
    hr = message->OpenAttach(static_cast<ULONG>(number), nullptr, 0, &attach);
    if (FAILED(hr)) break;
    ULONG count = 0;
    LPSPropValue values = nullptr;
    hr = GetPropsBesideData(attach, &count, &values);
    attach->Release();
    if (FAILED(hr)) break;
    hr = S_OK;
    auto member = std::make_unique<VNInstancePropInnerPropCollection>();
    if (SUCCEEDED(member->SetProps(count, values, codePage))) {
      // The row id is the file's own number: the data opens from that attachment.
      SPropValue rowId{};
      rowId.ulPropTag = PR_ROWID;
      rowId.Value.l = number;
      if (!member->Find(PR_ROWID)) member->AddValue(rowId);
      hr = list.Append(std::move(member));
    }
    MAPIFreeBuffer(values);
  }
  return hr;
}
