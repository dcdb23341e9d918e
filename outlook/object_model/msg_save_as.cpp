#include "object_model/msg_save_as.h"

#include <vector>

#include "object_model/host_core.h"
#include "platform/ole.h"
#include "platform/storage.h"
#include "platform/win32.h"

namespace vnoutlook {
namespace {

constexpr DWORD kCreateFileMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr WCHAR kWindowsSeparator = u'\\';
// The file being written is named "vns<hex>.tmp" beside the one it replaces.
constexpr const WCHAR* kAsidePrefix = u"vns";
// What names the message in its store and nothing in a file.
const SizedSPropTagArray(5, kStoreBoundTags) = {
    5, {PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_STORE_SUPPORT_MASK}};
// Streams of properties too large for GetProps are copied in one go up to this size.
constexpr ULONGLONG kLargestStreamCopy = 0x7FFFFFFF;

enum class Fill {
  kWhole,   // the message's own CopyTo
  kPieces,  // its properties, recipients and attachments one by one, as far as each is offered
};

LPSPropTagArray StoreBoundTags() {
  return reinterpret_cast<LPSPropTagArray>(
      const_cast<SPropTagArray*>(reinterpret_cast<const SPropTagArray*>(&kStoreBoundTags)));
}

bool IsStoreBound(ULONG tag) {
  for (ULONG i = 0; i < kStoreBoundTags.cValues; ++i)
    if (PROP_ID(kStoreBoundTags.aulPropTag[i]) == PROP_ID(tag)) return true;
  return false;
}

ULONG RowCount(HRESULT (STDMETHODCALLTYPE IMessage::*open)(ULONG, LPMAPITABLE*), IMessage* message) {
  Held<IMAPITable> table;
  ULONG count = 0;
  if (SUCCEEDED((message->*open)(0, &table.p))) table.p->GetRowCount(0, &count);
  return count;
}

// A property GetProps does not hand over whole, copied as a stream.
HRESULT CopyStream(IMAPIProp* source, IMAPIProp* target, ULONG tag) {
  Held<IStream> from;
  Held<IStream> to;
  HRESULT hr = source->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&from.p));
  if (SUCCEEDED(hr))
    hr = target->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY,
                              reinterpret_cast<LPUNKNOWN*>(&to.p));
  ULARGE_INTEGER most;
  most.QuadPart = kLargestStreamCopy;
  if (SUCCEEDED(hr)) hr = from.p->CopyTo(to.p, most, nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = to.p->Commit(STGC_DEFAULT);
  return hr;
}

// The values of the tags, each as the object hands it over (PT_ERROR where it does not): all
// at once, else one by one when the object refuses the whole set. Freed with the reader.
class ValueReader {
 public:
  ValueReader(IMAPIProp* source, LPSPropTagArray tags) {
    ULONG count = 0;
    if (tags->cValues == 0) return;
    if (SUCCEEDED(source->GetProps(tags, MAPI_UNICODE, &count, &whole_)) && count == tags->cValues) {
      for (ULONG i = 0; i < count; ++i) values_.push_back(&whole_[i]);
      return;
    }
    MAPIFreeBuffer(whole_);
    whole_ = nullptr;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      SizedSPropTagArray(1, one) = {1, {tags->aulPropTag[i]}};
      LPSPropValue value = nullptr;
      const HRESULT hr = source->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &value);
      if (value != nullptr) singles_.push_back(value);
      if (SUCCEEDED(hr) && count == 1) values_.push_back(value);
    }
  }
  ~ValueReader() {
    MAPIFreeBuffer(whole_);
    for (LPSPropValue value : singles_) MAPIFreeBuffer(value);
  }
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;
  const std::vector<LPSPropValue>& Values() const { return values_; }

 private:
  LPSPropValue whole_ = nullptr;
  std::vector<LPSPropValue> singles_;
  std::vector<LPSPropValue> values_;
};

// The object's own properties (not those naming it in its store, no objects), each that it
// hands over; the values it refuses are left out.
HRESULT CopyProperties(IMAPIProp* source, IMAPIProp* target) {
  LPSPropTagArray tags = nullptr;
  HRESULT hr = source->GetPropList(MAPI_UNICODE, &tags);
  if (FAILED(hr)) return hr;
  ULONG kept = 0;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    if (PROP_TYPE(tag) != PT_OBJECT && PROP_TYPE(tag) != PT_ERROR && !IsStoreBound(tag)) tags->aulPropTag[kept++] = tag;
  }
  tags->cValues = kept;
  const ValueReader reader(source, tags);
  std::vector<SPropValue> present;
  std::vector<ULONG> large;
  for (LPSPropValue value : reader.Values()) {
    if (PROP_TYPE(value->ulPropTag) != PT_ERROR)
      present.push_back(*value);
    else if (value->Value.err == MAPI_E_NOT_ENOUGH_MEMORY)
      large.push_back(PROP_TAG(PT_UNSPECIFIED, PROP_ID(value->ulPropTag)));
  }
  // The stream of a large value is opened by its full tag.
  for (ULONG& tag : large)
    for (ULONG i = 0; i < kept; ++i)
      if (PROP_ID(tags->aulPropTag[i]) == PROP_ID(tag)) tag = tags->aulPropTag[i];
  LPSPropProblemArray problems = nullptr;
  if (!present.empty()) hr = target->SetProps(static_cast<ULONG>(present.size()), present.data(), &problems);
  if (problems != nullptr) MAPIFreeBuffer(problems);
  for (ULONG tag : large)
    if (SUCCEEDED(hr)) CopyStream(source, target, tag);
  MAPIFreeBuffer(tags);
  return hr;
}

// The recipients the message lists, with the values each row hands over; how many.
ULONG CopyRecipients(IMessage* source, IMessage* target) {
  Held<IMAPITable> table;
  LPSRowSet rows = nullptr;
  if (FAILED(source->GetRecipientTable(MAPI_UNICODE, &table.p)) ||
      FAILED(HrQueryAllRows(table.p, nullptr, nullptr, nullptr, 0, &rows)))
    return 0;
  std::vector<std::vector<SPropValue>> values(rows->cRows);
  std::vector<BYTE> block(CbNewADRLIST(rows->cRows));
  auto* list = reinterpret_cast<LPADRLIST>(block.data());
  list->cEntries = 0;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SRow& row = rows->aRow[r];
    for (ULONG v = 0; v < row.cValues; ++v)
      if (PROP_TYPE(row.lpProps[v].ulPropTag) != PT_ERROR && row.lpProps[v].ulPropTag != PR_ROWID)
        values[r].push_back(row.lpProps[v]);
    if (values[r].empty()) continue;
    list->aEntries[list->cEntries++] = {0, static_cast<ULONG>(values[r].size()), values[r].data()};
  }
  const ULONG added =
      list->cEntries != 0 && SUCCEEDED(target->ModifyRecipients(MODRECIP_ADD, list)) ? list->cEntries : 0;
  FreeProws(rows);
  return added;
}

// Each attachment the message hands over, by its own CopyTo or else its properties; how many.
ULONG CopyAttachments(IMessage* source, IMessage* target) {
  Held<IMAPITable> table;
  LPSRowSet rows = nullptr;
  SizedSPropTagArray(1, numbers) = {1, {PR_ATTACH_NUM}};
  if (FAILED(source->GetAttachmentTable(0, &table.p)) ||
      FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&numbers), nullptr, nullptr, 0, &rows)))
    return 0;
  ULONG copied = 0;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SPropValue& number = rows->aRow[r].lpProps[0];
    if (number.ulPropTag != PR_ATTACH_NUM) continue;
    Held<IAttach> from;
    Held<IAttach> to;
    ULONG created = 0;
    if (FAILED(source->OpenAttach(static_cast<ULONG>(number.Value.l), nullptr, MAPI_BEST_ACCESS, &from.p)) ||
        FAILED(target->CreateAttach(nullptr, 0, &created, &to.p)))
      continue;
    LPSPropProblemArray problems = nullptr;
    HRESULT hr = from.p->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IAttachment, to.p, 0, &problems);
    if (problems != nullptr) MAPIFreeBuffer(problems);
    if (FAILED(hr)) hr = CopyProperties(from.p, to.p);
    if (SUCCEEDED(hr) && SUCCEEDED(to.p->SaveChanges(0))) ++copied;
  }
  FreeProws(rows);
  return copied;
}

// A document keeps its summary in PR_COMMENT and has no text of its own: the file carries the
// summary as its body, so that a reader opening it shows what Outlook's reading pane shows.
HRESULT BodyFromSummary(IMessage* source, IMessage* file) {
  LPSPropValue body = nullptr;
  const HRESULT had = HrGetOneProp(file, PR_BODY_W, &body);
  const bool hasBody = had == MAPI_E_NOT_ENOUGH_MEMORY ||
                       (SUCCEEDED(had) && body->Value.lpszW != nullptr && body->Value.lpszW[0] != 0);
  MAPIFreeBuffer(body);
  if (hasBody) return S_OK;
  LPSPropValue summary = nullptr;
  if (FAILED(HrGetOneProp(source, PR_COMMENT_W, &summary))) return S_OK;
  HRESULT hr = S_OK;
  if (summary->Value.lpszW != nullptr && summary->Value.lpszW[0] != 0) {
    SPropValue value{};
    value.ulPropTag = PR_BODY_W;
    value.Value.lpszW = summary->Value.lpszW;
    hr = HrSetOneProp(file, &value);
  }
  MAPIFreeBuffer(summary);
  return hr;
}

// A message on the storage, filled from the source and saved into it (not committed).
HRESULT WriteMessage(IMessage* source, IStorage* storage, IMalloc* malloc, Fill fill, MsgSaveResult* result) {
  HRESULT hr = WriteClassStg(storage, CLSID_MailMessage);
  if (FAILED(hr)) return hr;
  LPMSGSESS session = nullptr;
  if (FAILED(hr = OpenIMsgSession(malloc, MAPI_UNICODE, &session))) return hr;
  {
    Held<IMessage> file;
    hr = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, malloc, nullptr, storage,
                        nullptr, 0, MAPI_UNICODE, &file.p);
    if (SUCCEEDED(hr) && fill == Fill::kWhole) {
      LPSPropProblemArray problems = nullptr;
      hr = source->CopyTo(0, nullptr, StoreBoundTags(), 0, nullptr, &IID_IMessage, file.p, 0, &problems);
      if (problems != nullptr) MAPIFreeBuffer(problems);
    } else if (SUCCEEDED(hr)) {
      hr = CopyProperties(source, file.p);
      if (SUCCEEDED(hr)) {
        CopyRecipients(source, file.p);
        CopyAttachments(source, file.p);
      }
    }
    if (SUCCEEDED(hr)) hr = BodyFromSummary(source, file.p);
    if (SUCCEEDED(hr)) hr = file.p->SaveChanges(0);
    if (SUCCEEDED(hr)) {
      result->copiedWhole = fill == Fill::kWhole;
      result->attachments = RowCount(&IMessage::GetAttachmentTable, file.p);
      result->recipients = RowCount(&IMessage::GetRecipientTable, file.p);
    }
  }
  CloseIMsgSession(session);
  return hr;
}

}  // namespace

HRESULT SaveAsMsgFile(IMessage* message, const std::u16string& windowsPath, MsgSaveResult* result) {
  if (message == nullptr) return E_INVALIDARG;
  MsgSaveResult unused;
  if (result == nullptr) result = &unused;
  *result = MsgSaveResult{};
  Held<IMalloc> malloc;
  HRESULT hr = CoGetMalloc(MEMCTX_TASK, &malloc.p);
  if (FAILED(hr)) return hr;
  // Written aside in the same folder and renamed over the file only when whole and on disk:
  // a failure or a kill at any point leaves the old file as it was.
  const size_t cut = windowsPath.rfind(kWindowsSeparator);
  const std::u16string folder = cut == std::u16string::npos ? std::u16string(u".") : windowsPath.substr(0, cut);
  WCHAR aside[MAX_PATH] = {};
  if (GetTempFileNameW(folder.c_str(), kAsidePrefix, 0, aside) == 0) return HRESULT_FROM_WIN32(GetLastError());
  // A message that cannot copy itself whole is copied in pieces, into a file made anew.
  for (Fill fill : {Fill::kWhole, Fill::kPieces}) {
    IStorage* storage = nullptr;
    if (FAILED(hr = StgCreateDocfile(aside, kCreateFileMode, 0, &storage))) break;
    hr = WriteMessage(message, storage, malloc.p, fill, result);
    if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
    storage->Release();
    if (SUCCEEDED(hr)) break;
  }
  if (SUCCEEDED(hr) && !MoveFileExW(aside, windowsPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    hr = HRESULT_FROM_WIN32(GetLastError());
  if (FAILED(hr)) DeleteFileW(aside);
  return hr;
}

}  // namespace vnoutlook
