// CopyTo and CopyProps through the public interfaces of source and target.
#include "mapi/msg/msg_copy.h"

#include <algorithm>
#include <vector>

#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"
#include "platform/mapi/base/helpers.h"
#include "platform/mapi/base/tags.h"

namespace vn::msg {

namespace {

// Copies properties, recipients and attachments from one MAPI object to another through their
// interfaces. CopyProperties reads the wanted values from the source, maps named ids to the
// target's, writes them, and then handles what is not a plain value: recipients and attachments of
// a message, or the object inside an attachment. CopyAttachments and CopyAttachmentObject lead
// back into CopyProperties, so embedded messages are copied with their own attachments. Nested
// targets are saved from the inside out; the outermost one is left unsaved for the caller.
constexpr ULONG kCopyFlags = MAPI_MOVE | MAPI_NOREPLACE | MAPI_DIALOG | MAPI_DECLINE_OK;
constexpr ULONG kFirstNamedPropId = 0x8000;

// Releases an interface pointer at the end of a scope.
template <class T>
struct Held {
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
};

// Frees a MAPI buffer at the end of a scope.
template <class T>
struct Buffer {
  T* p = nullptr;
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { MAPIFreeBuffer(p); }
};

bool ListHasId(const SPropTagArray* list, ULONG tag) {
  if (list == nullptr) return false;
  for (ULONG i = 0; i < list->cValues; ++i) {
    // Only the id counts, so a PT_STRING8 tag in the list also covers the PT_UNICODE form.
    if (PROP_ID(list->aulPropTag[i]) == PROP_ID(tag)) return true;
  }
  return false;
}

bool ExcludesIid(const CopyRequest& request, const IID& iid) {
  return std::any_of(request.excludeIids.begin(), request.excludeIids.end(),
                     [&](const IID& excluded) { return IsEqualIID(excluded, iid); });
}

// Whether the request copies the property (CopyProps: listed; CopyTo: not excluded).
bool Wanted(const CopyRequest& request, ULONG tag) {
  // An include list decides alone, and excludeProps is not looked at. With neither list, every
  // property is wanted.
  if (request.includeProps != nullptr) return ListHasId(request.includeProps, tag);
  return !ListHasId(request.excludeProps, tag);
}

HRESULT AllocTags(const std::vector<ULONG>& tags, LPSPropTagArray* out) {
  void* block = nullptr;
  const SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(tags.size()))), &block);
  if (FAILED(sc)) return sc;
  auto* array = static_cast<LPSPropTagArray>(block);
  array->cValues = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), array->aulPropTag);
  *out = array;
  return S_OK;
}

// Named property ids of the source become the target's ids for the same names; a name the
// target cannot map drops the property (its tag becomes PR_NULL).
HRESULT MapNamedIds(IMAPIProp* source, IMAPIProp* target, std::vector<ULONG>* tags) {
  // Positions of the named tags are kept beside the tags, because the answers come back by
  // position in the shorter list.
  std::vector<size_t> named;
  std::vector<ULONG> namedTags;
  for (size_t i = 0; i < tags->size(); ++i) {
    if (PROP_ID((*tags)[i]) >= kFirstNamedPropId) {
      named.push_back(i);
      namedTags.push_back((*tags)[i]);
    }
  }
  if (named.empty()) return S_OK;
  Buffer<SPropTagArray> asked;
  HRESULT hr = AllocTags(namedTags, &asked.p);
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  Buffer<LPMAPINAMEID> names;
  LPSPropTagArray askedTags = asked.p;
  hr = source->GetNamesFromIDs(&askedTags, nullptr, 0, &count, &names.p);
  if (FAILED(hr)) return hr;
  // GetIDsFromNames refuses null names: ask only for the resolved ones.
  std::vector<LPMAPINAMEID> resolved;
  std::vector<size_t> resolvedAt;
  for (ULONG i = 0; i < count && i < named.size(); ++i) {
    if (names.p[i] != nullptr) {
      // These point into the names buffer, which must stay alive until GetIDsFromNames returns.
      resolved.push_back(names.p[i]);
      resolvedAt.push_back(named[i]);
    }
  }
  // The loop below overwrites the tags, but their types are needed again when the new ids arrive.
  // For example, 0x8005001F with a target id of 0x8012 becomes 0x8012001F.
  const std::vector<ULONG> original = *tags;
  for (size_t at : named) (*tags)[at] = PR_NULL;
  if (resolved.empty()) return S_OK;
  Buffer<SPropTagArray> mapped;
  hr = target->GetIDsFromNames(static_cast<ULONG>(resolved.size()), resolved.data(), MAPI_CREATE, &mapped.p);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < resolvedAt.size() && i < mapped.p->cValues; ++i) {
    const ULONG newTag = mapped.p->aulPropTag[i];
    if (PROP_TYPE(newTag) == PT_ERROR) continue;
    (*tags)[resolvedAt[i]] = PROP_TAG(PROP_TYPE(original[resolvedAt[i]]), PROP_ID(newTag));
  }
  return S_OK;
}

HRESULT CopyRecipients(IMessage* source, IMessage* target, ULONG flags) {
  // The recipient list counts as one property here: if the target has any recipient, its list is
  // kept whole.
  if (flags & MAPI_NOREPLACE) {
    Held<IMAPITable> existing;
    ULONG rows = 0;
    HRESULT hr = target->GetRecipientTable(MAPI_UNICODE, existing.out());
    if (SUCCEEDED(hr)) hr = existing.p->GetRowCount(0, &rows);
    if (FAILED(hr)) return hr;
    if (rows != 0) return S_OK;
  }
  Held<IMAPITable> table;
  HRESULT hr = source->GetRecipientTable(MAPI_UNICODE, table.out());
  if (FAILED(hr)) return hr;
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table.p, nullptr, nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  // The row ids belong to the source: the target gives its own.
  for (ULONG r = 0; r < rows->cRows; ++r) {
    for (ULONG c = 0; c < rows->aRow[r].cValues; ++c) {
      if (rows->aRow[r].lpProps[c].ulPropTag == PR_ROWID) rows->aRow[r].lpProps[c].ulPropTag = PR_NULL;
    }
  }
  // The rows are handed over as an address list without conversion, which holds only while both
  // layouts agree.
  static_assert(sizeof(SRow) == sizeof(ADRENTRY) && offsetof(SRowSet, aRow) == offsetof(ADRLIST, aEntries));
  // Flags of 0 replace the target's whole recipient list. The rows stay ours and are freed whether
  // or not the call succeeds.
  hr = target->ModifyRecipients(0, reinterpret_cast<LPADRLIST>(rows));
  FreeProws(rows);
  return hr;
}

HRESULT CopyAttachments(IMessage* source, IMessage* target, const CopyRequest& request) {
  Held<IMAPITable> table;
  HRESULT hr = source->GetAttachmentTable(0, table.out());
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows);
  if (FAILED(hr)) return hr;
  for (ULONG r = 0; r < rows->cRows && SUCCEEDED(hr); ++r) {
    const SPropValue& number = rows->aRow[r].lpProps[0];
    if (number.ulPropTag != PR_ATTACH_NUM) continue;
    Held<IAttach> from, to;
    ULONG created = 0;
    hr = source->OpenAttach(static_cast<ULONG>(number.Value.l), nullptr, 0, from.out());
    if (SUCCEEDED(hr)) hr = target->CreateAttach(nullptr, 0, &created, to.out());
    // Leaves the loop and not the function, so the rows are still freed.
    if (FAILED(hr)) break;
    // The new attachment starts empty, so there is nothing to protect from replacement, and
    // without MAPI_MOVE the nested copy deletes nothing from the source attachment. The outer tag
    // lists are not handed down; the excluded interfaces are.
    CopyRequest attachment{IID_IAttachment, &IID_IAttachment, to.p, request.flags & ~(MAPI_MOVE | MAPI_NOREPLACE),
                           request.progress};
    attachment.excludeIids = request.excludeIids;
    LPSPropProblemArray problems = nullptr;
    hr = CopyProperties(from.p, attachment, &problems);
    MAPIFreeBuffer(problems);
    // An attachment needs its own save; saving only the message would not keep it. By now
    // CopyProperties has already saved an embedded message into it.
    if (SUCCEEDED(hr)) hr = to.p->SaveChanges(KEEP_OPEN_READWRITE);
  }
  FreeProws(rows);
  return hr;
}

HRESULT CopyAttachmentObject(IMAPIProp* source, IMAPIProp* target, const CopyRequest& request) {
  LPSPropValue method = nullptr;
  if (FAILED(HrGetOneProp(source, PR_ATTACH_METHOD, &method))) return S_OK;
  const LONG kind = method->Value.l;
  MAPIFreeBuffer(method);
  if (kind == static_cast<LONG>(ATTACH_EMBEDDED_MSG) && !ExcludesIid(request, IID_IMessage)) {
    Held<IUnknown> from, to;
    HRESULT hr = source->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, from.out());
    // An absent object is nothing to copy. This is checked before the target is opened with
    // MAPI_CREATE, so no empty object is made there.
    if (hr == MAPI_E_NOT_FOUND) return S_OK;
    if (SUCCEEDED(hr)) hr = target->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, to.out());
    if (FAILED(hr)) return hr;
    CopyRequest message{IID_IMessage, &IID_IMessage, to.p, request.flags & ~(MAPI_MOVE | MAPI_NOREPLACE),
                        request.progress};
    message.excludeIids = request.excludeIids;
    LPSPropProblemArray problems = nullptr;
    // The pointer was requested as IID_IMessage, so the cast from IUnknown is valid. This goes one
    // level deeper and also copies the embedded message's recipients and attachments.
    hr = CopyProperties(static_cast<IMessage*>(from.p), message, &problems);
    MAPIFreeBuffer(problems);
    if (SUCCEEDED(hr)) hr = static_cast<IMessage*>(to.p)->SaveChanges(KEEP_OPEN_READWRITE);
    return hr;
  }
  if (kind == static_cast<LONG>(ATTACH_OLE) && !ExcludesIid(request, IID_IStorage)) {
    Held<IUnknown> from, to;
    HRESULT hr = source->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, from.out());
    if (hr == MAPI_E_NOT_FOUND || hr == MAPI_E_NO_SUPPORT || hr == MAPI_E_INTERFACE_NOT_SUPPORTED) return S_OK;
    if (SUCCEEDED(hr)) hr = target->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY, to.out());
    if (SUCCEEDED(hr)) hr = static_cast<IStorage*>(from.p)->CopyTo(0, nullptr, nullptr, static_cast<IStorage*>(to.p));
    // A storage opened transacted, as MsgAttach does, drops the copied contents on release unless
    // they are committed.
    if (SUCCEEDED(hr)) hr = static_cast<IStorage*>(to.p)->Commit(STGC_DEFAULT);
    return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT CopyProperties(IMAPIProp* source, const CopyRequest& request, LPSPropProblemArray* problems) {
  if (problems != nullptr) *problems = nullptr;
  if (request.target == nullptr) return MAPI_E_INVALID_PARAMETER;
  if (request.flags & ~kCopyFlags) return MAPI_E_UNKNOWN_FLAGS;
  const bool isMessage = IsEqualIID(request.sourceInterface, IID_IMessage);
  // The target interface may be left out, be the source's own or be IID_IMAPIProp. Whichever it
  // is, the target is then asked for the source's interface, which the casts to IMessage further
  // down rely on.
  if (request.targetInterface != nullptr && !IsEqualIID(*request.targetInterface, request.sourceInterface) &&
      !IsEqualIID(*request.targetInterface, IID_IMAPIProp)) {
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }
  auto* unknown = static_cast<IUnknown*>(request.target);
  Held<IMAPIProp> target;
  HRESULT hr = unknown->QueryInterface(request.sourceInterface, reinterpret_cast<void**>(target.out()));
  if (FAILED(hr)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (target.p == source) return MAPI_E_NO_ACCESS;  // copying an object onto itself

  Buffer<SPropTagArray> list;
  hr = source->GetPropList(MAPI_UNICODE, &list.p);
  if (FAILED(hr)) return hr;
  std::vector<ULONG> tags;
  for (ULONG i = 0; i < list.p->cValues; ++i) {
    const ULONG tag = list.p->aulPropTag[i];
    // PT_OBJECT properties have no value GetProps could return; recipients, attachments and
    // attachment objects are copied further down.
    if (PROP_TYPE(tag) != PT_OBJECT && Wanted(request, tag)) tags.push_back(tag);
  }
  Buffer<SPropTagArray> asked;
  hr = AllocTags(tags, &asked.p);
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  Buffer<SPropValue> values;
  hr = source->GetProps(asked.p, MAPI_UNICODE, &count, &values.p);
  if (FAILED(hr)) return hr;

  // From here tags, targetTags and the values run in step by index: tags has the source's ids,
  // targetTags the target's. A property is dropped by setting its entry to PR_NULL and not by
  // removing it, or later values would get the wrong tags.
  std::vector<ULONG> targetTags = tags;
  hr = MapNamedIds(source, target.p, &targetTags);
  if (FAILED(hr)) return hr;
  if (request.flags & MAPI_NOREPLACE) {
    Buffer<SPropTagArray> present;
    hr = AllocTags(targetTags, &present.p);
    ULONG presentCount = 0;
    Buffer<SPropValue> existing;
    if (SUCCEEDED(hr)) hr = target.p->GetProps(present.p, MAPI_UNICODE, &presentCount, &existing.p);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < presentCount && i < targetTags.size(); ++i) {
      if (PROP_TYPE(existing.p[i].ulPropTag) != PT_ERROR) targetTags[i] = PR_NULL;
    }
  }
  // The source is one of this library's objects, which hand out every value whole.
  std::vector<SPropValue> copied;
  for (ULONG i = 0; i < count && i < targetTags.size(); ++i) {
    if (targetTags[i] == PR_NULL || PROP_TYPE(values.p[i].ulPropTag) == PT_ERROR) continue;
    // A shallow copy: strings and binaries still point into the values buffer, which lives until
    // the function returns.
    SPropValue value = values.p[i];
    // Keeps the target's id with the type the value really has, which may differ from the listed
    // one.
    value.ulPropTag = CHANGE_PROP_TYPE(targetTags[i], PROP_TYPE(value.ulPropTag));
    copied.push_back(value);
  }
  hr = target.p->SetProps(static_cast<ULONG>(copied.size()), copied.data(), problems);
  if (FAILED(hr)) return hr;

  if (isMessage) {
    auto* sourceMessage = static_cast<IMessage*>(source);
    auto* targetMessage = static_cast<IMessage*>(target.p);
    if (Wanted(request, PR_MESSAGE_RECIPIENTS)) hr = CopyRecipients(sourceMessage, targetMessage, request.flags);
    if (SUCCEEDED(hr) && Wanted(request, PR_MESSAGE_ATTACHMENTS)) {
      hr = CopyAttachments(sourceMessage, targetMessage, request);
    }
  } else if (Wanted(request, PR_ATTACH_DATA_OBJ)) {
    hr = CopyAttachmentObject(source, target.p, request);
  }
  if (FAILED(hr)) return hr;

  if (request.flags & MAPI_MOVE) {
    Buffer<SPropTagArray> moved;
    // Deletes only after the copying has succeeded, so a failed copy removes nothing from the
    // source. It uses the source's own ids from tags, not the mapped ones.
    hr = AllocTags(tags, &moved.p);
    if (SUCCEEDED(hr)) hr = source->DeleteProps(moved.p, nullptr);
  }
  return hr;
}

}  // namespace vn::msg
