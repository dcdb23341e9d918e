// The content loader's member lists: a mail's recipients from its record's address lists and
// its attachments from the server's attachment tree.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "inbound/message_members.h"
#include "inbound/message_members_addresses.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "storekit/server_object_base.h"
#include "server/item_prop_record.h"
#include "server/object_descriptor.h"
#include "server/object_handles.h"
#include "server/propfind_depth.h"
#include "support/outlook_automation.h"
#include "support/variant_values.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/property_names.h"
#include "vnclient/request.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kRecordListTo = u"to";
constexpr const WCHAR* kRecordListCc = u"cc";
constexpr const WCHAR* kRecordAttachmentCount = u"getattachmentcount";
constexpr const WCHAR* kTreePropertyName = u"mail_message_tree";
constexpr const WCHAR* kMailAttachTypeName = u"MailAttachType";
constexpr const WCHAR* kMailAttachTypeNamespace = u"VNXAttrib";
constexpr const WCHAR* kTreeRequestPathPrefix = u"PROPFIND/";
constexpr const WCHAR* kTreeRequestMethod = u"POST";
constexpr LONG kExecuteAttachmentTree = 1;
constexpr LONG kAttributeKindInteger = vnclient::kKindInt;
// What every piece of the tree is set to before its properties are fetched.
constexpr ULONG kTreePartFlagBits = 0x810001;
// The OLE pair markers in piece titles.
constexpr std::u16string_view kOleObjectMarker = u"_OLEOBJ_";
constexpr std::u16string_view kOleSourceMarker = u"_OLESRC_";
constexpr const char* kSignedMailClass = "IPM.Note.SMIME";
// A signed mail's tree: the mail and its one signature piece.
constexpr LONG kSignedTreeItems = 2;
constexpr size_t kContentIdChars = 16;


std::u16string TitleOf(IItemObj* item) {
  BSTR title = nullptr;
  std::u16string text;
  if (item->GetDisplayName(&title) == S_OK && title) text.assign(title, SysStringLen(title));
  SysFreeString(title);
  return text;
}

// The rest of the title after the marker; empty when the title has no marker.
std::u16string AfterMarker(const std::u16string& title, std::u16string_view marker) {
  const size_t at = title.find(marker);
  return at == std::u16string::npos ? std::u16string() : title.substr(at + marker.size());
}

struct TreePart {
  IItemObj* item = nullptr;  // held
  std::u16string title;
};

// Joins the pieces of each OLE pair: an object piece ("_OLEOBJ_<key>") drops the first other
// piece whose title holds its key; a source piece ("_OLESRC_<key>") marks the first other piece
// holding its key inline and is dropped itself.
void JoinOlePairs(std::vector<TreePart>& parts) {
  for (size_t i = 0; i < parts.size();) {
    const std::u16string objectKey = AfterMarker(parts[i].title, kOleObjectMarker);
    const std::u16string sourceKey =
        objectKey.empty() && parts[i].title.find(kOleObjectMarker) == std::u16string::npos
            ? AfterMarker(parts[i].title, kOleSourceMarker)
            : std::u16string();
    const std::u16string& key = objectKey.empty() ? sourceKey : objectKey;
    size_t partner = parts.size();
    if (!key.empty()) {
      for (size_t j = 0; j < parts.size(); ++j)
        if (j != i && parts[j].title.find(key) != std::u16string::npos) {
          partner = j;
          break;
        }
    }
    if (partner == parts.size()) {
      ++i;
      continue;
    }
    if (!objectKey.empty()) {
      parts[partner].item->Release();
      parts.erase(parts.begin() + static_cast<ptrdiff_t>(partner));
      if (partner < i) --i;
      ++i;
    } else {
      parts[partner].item->SetInline(VARIANT_TRUE);
      parts[i].item->Release();
      parts.erase(parts.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

// The tree of the mail as the server's item collection.
HRESULT RequestTree(IServerObject* server, const std::u16string& handle, IItemCollection** tree) {
  *tree = nullptr;
  IPropertyNameList* names = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_PropertyNameList, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNameList,
                                reinterpret_cast<void**>(&names));
  if (FAILED(hr)) return hr;
  OwnedBstr treeName(kTreePropertyName);
  hr = names->Add(treeName.Get());
  IRequest* request = nullptr;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(CLSID_Request, nullptr, CLSCTX_INPROC_SERVER, IID_IRequest,
                          reinterpret_cast<void**>(&request));
  if (SUCCEEDED(hr)) {
    OwnedBstr method(kTreeRequestMethod);
    request->SetMethod(method.Get());
    const std::u16string path = std::u16string(kTreeRequestPathPrefix) + handle;
    OwnedBstr url(path.c_str());
    request->SetUrl(url.Get());
    OwnedBstr depth(kPropfindDepthHeader);
    request->SetHeader(depth.Get(), VariantOfLong(kPropfindDepthItemOnly));
    IRequestContent* content = nullptr;
    hr = request->GetContent(&content);
    if (SUCCEEDED(hr) && content) {
      VARIANT list;
      VariantInit(&list);
      V_VT(&list) = VT_DISPATCH;
      list.pdispVal = names;
      hr = content->SetNameList(list);
      content->Release();
    }
  }
  OwnedVariant reply;
  if (SUCCEEDED(hr)) {
    VARIANT requestValue;
    VariantInit(&requestValue);
    V_VT(&requestValue) = VT_DISPATCH;
    requestValue.pdispVal = request;
    VARIANT none;
    VariantInit(&none);
    hr = server->ExecuteRequest(requestValue, VariantOfLong(kExecuteAttachmentTree), none, reply.Out());
  }
  if (request) request->Release();
  names->Release();
  if (FAILED(hr)) return hr;
  const VARIANT& answered = reply.Get();
  // A status code instead of a reply: the message shows no server attachments.
  if (V_VT(&answered) != VT_DISPATCH || !answered.pdispVal) return E_FAIL;
  if (FAILED(answered.pdispVal->QueryInterface(IID_IItemCollection, reinterpret_cast<void**>(tree))) || !*tree)
    return E_UNEXPECTED;
  return S_OK;
}

// The record's "getattachmentcount" is 0 (unknown counts as having attachments).
bool CountsNoAttachments(const MessageItemRecord* record) {
  int32_t count = -1;
  return record && record->GetRecord() &&
         ItemPropRecord::GetNamedInt(record->GetRecord(), kRecordAttachmentCount, &count) == S_OK && count == 0;
}

// A text value read without a tag of its own.
constexpr ULONG kAnyTextTag = PROP_TAG(PT_UNICODE, 0);

// The text of a server value of the message's item: the record's, else the live item's.
std::u16string ServerText(MessageItemRecord* record, const std::u16string& name) {
  const WCHAR* text = nullptr;
  if (record->GetRecord() && ItemPropRecord::GetNamedString(record->GetRecord(), name.c_str(), &text) == S_OK && text)
    return text;
  MAPIPropValues live(1);
  if (record->GetLiveItemProp(kAnyTextTag, name.c_str(), live, kRecordOptionPlain) != S_OK || live.Count() != 1 ||
      PROP_TYPE(live[0].ulPropTag) != PT_UNICODE || !live[0].Value.lpszW)
    return std::u16string();
  return live[0].Value.lpszW;
}

// The member text the upload stored for the list (its Unicode tag's server name); empty when
// the item's tag list does not name it or the server has none.
std::u16string StoredListText(MessageContentLoader& loader, MessageItemRecord* record, ULONG unicodeTag) {
  if (!record) return std::u16string();
  // A listing's record keeps no "zpv_" values: the item's tag list is then asked of the item.
  if (loader.LoadNamedPropTags() != S_OK && record->GetRecord() &&
      ItemPropRecord::HasNamedEntry(record->GetRecord(), kServerNameTagList) != S_OK)
    loader.AdoptNamedTags(ServerText(record, kServerNameTagList));
  if (!loader.NamedTagsContain(unicodeTag)) return std::u16string();
  if (const SPropValue* loaded = loader.FindLoaded(unicodeTag))
    if (loaded->Value.lpszW && *loaded->Value.lpszW) return loaded->Value.lpszW;
  return ServerText(record, ServerPropNameOfTag(unicodeTag));
}

}  // namespace

LONG GetMailAttachType(IItemObj* item) {
  if (!item) return 0;
  OwnedBstr name(kMailAttachTypeName);
  VARIANT nameSpace;
  VariantInit(&nameSpace);
  V_VT(&nameSpace) = VT_BSTR;
  nameSpace.bstrVal = SysAllocString(kMailAttachTypeNamespace);
  OwnedVariant value;
  const HRESULT hr = item->GetNamedAttribute(name.Get(), nameSpace.bstrVal, VariantOfLong(kAttributeKindInteger),
                                             value.Out());
  VariantClear(&nameSpace);
  if (hr != S_OK) return 0;
  const VARIANT& got = value.Get();
  return V_VT(&got) == VT_I4 ? got.lVal : 0;
}

HRESULT MessageContentLoader::LoadRecipients(VNInstancePropOuterPropList& list) {
  // A stored mail file names its own recipients.
  if (storedMailFile_) return LoadRecipientsFromContentMessage(list);
  if (!record_ || !record_->GetRecord()) return E_UNEXPECTED;
  LPMAPISUP support = owner_ ? owner_->GetSupport() : nullptr;
  // The recipients the upload stored as tagged text carry every value Outlook had.
  const std::u16string stored = StoredListText(*this, record_, list.UnicodeTag());
  if (!stored.empty()) return list.ParseRecipients(stored, support);
  const HRESULT to = AddRecipientsFromRecord(support, record_->GetRecord(), kRecordListTo, MAPI_TO, list);
  const HRESULT cc = AddRecipientsFromRecord(support, record_->GetRecord(), kRecordListCc, MAPI_CC, list);
  // Most mails have no "cc" list: its absence does not undo the "to" recipients.
  const bool ccMissing = cc == E_FAIL || cc == kItemRecordNoMoreItems;
  return ccMissing && SUCCEEDED(to) ? to : cc;
}

HRESULT MessageContentLoader::LoadAttachments(VNInstancePropOuterPropList& list) {
  if (storedMailFile_) return LoadAttachmentsFromContentMessage(list);
  if (CountsNoAttachments(record_)) return 1;
  if (nativeRendition_) {
    const HRESULT native = LoadAttachmentsFromNativeMessage(list);
    if (FAILED(native) && native != E_HANDLE) return native;
    if (SUCCEEDED(native) && !list.IsEmpty()) return S_OK;
    list.Clear();
  }
  if (LoadStoredAttachments(list) == S_OK) return S_OK;
  return LoadAttachmentTree(&list);
}

HRESULT MessageContentLoader::LoadStoredAttachments(VNInstancePropOuterPropList& list) {
  const std::u16string stored = StoredListText(*this, record_, list.UnicodeTag());
  if (stored.empty()) return 1;
  const HRESULT parsed = list.ParseMembers(stored);
  // What the text held stands; a text that gave nothing leaves the list to the tree.
  if (list.IsEmpty()) return FAILED(parsed) ? parsed : 1;
  return S_OK;
}

HRESULT MessageContentLoader::LoadAttachmentTree(VNInstancePropOuterPropList* list) {
  if (!owner_ || owner_->GetServerTypeCode() != static_cast<ULONG>(kTypeMailMessage)) return 1;
  const char* handle = owner_->GetServerHandle();
  if (!handle || !*handle) return 1;
  // A rendition the message recorded before: its attachments stand for the mail's.
  if (!nativeRendition_) {
    MAPIPropValues recorded(1);
    if (GetNativeMessageHandle(recorded) == S_OK) {
      nativeRendition_ = true;
      if (!list) return S_OK;
      const HRESULT native = LoadAttachmentsFromNativeMessage(*list);
      if (native != E_HANDLE && !(SUCCEEDED(native) && list->IsEmpty())) return native;
      list->Clear();
    }
  }
  HeldRef<IServerObject> server;
  HRESULT hr = owner_->GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  if (!server) return E_UNEXPECTED;
  HeldRef<IItemCollection> tree;
  const std::string narrowHandle(handle);
  hr = RequestTree(server.get(), std::u16string(narrowHandle.begin(), narrowHandle.end()), tree.out());
  if (SUCCEEDED(hr) && tree) hr = FindNativeRendition(tree.get());
  if (FAILED(hr) || !list) return hr;
  if (nativeRendition_) {
    const HRESULT native = LoadAttachmentsFromNativeMessage(*list);
    if (native == E_HANDLE) return E_HANDLE;
  }

  LONG itemCount = 0;
  tree->GetCount(&itemCount);
  // Every piece after the mail itself, numbered by its place in the tree; the native
  // rendition is no attachment.
  std::vector<TreePart> parts;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  tree->Reset(&atEnd);
  for (LONG position = 0; atEnd == VARIANT_FALSE; ++position) {
    IItemObj* item = nullptr;
    if (tree->Next(&atEnd, &item) != S_OK || !item) break;
    if (position == 0 || GetMailAttachType(item) == kMailAttachTypeNativeRendition) {
      item->Release();
      continue;
    }
    item->SetNumberValue(VariantOfLong(position));
    item->SetInline(VARIANT_FALSE);
    parts.push_back(TreePart{item, TitleOf(item)});
  }
  JoinOlePairs(parts);

  VNObjectDescriptor* descriptor = owner_->GetDescriptor();
  const bool signedMail =
      itemCount == kSignedTreeItems && descriptor && descriptor->ClassBeginsWith(kSignedMailClass);
  hr = S_OK;
  for (size_t j = 0; j < parts.size(); ++j) {
    IItemObj* item = parts[j].item;
    hr = S_OK;
    OwnedVariant number;
    item->GetNumberValue(number.Out());
    VARIANT_BOOL isInline = VARIANT_FALSE;
    item->GetInline(&isInline);
    item->BindToServerObject(server.get());
    ItemSetFlagBits(item, kTreePartFlagBits, 0);
    LONG status = 0;
    if (FAILED(item->FetchProperties(&status)) || status != 0) {
      // A piece the server cannot deliver is left out; the others fill the list.
      hr = MAPI_E_NETWORK_ERROR;
      continue;
    }
    auto member = std::unique_ptr<VNInstancePropInnerPropCollection>(new (std::nothrow)
                                                                         VNInstancePropInnerPropCollection());
    if (!member) {
      hr = E_OUTOFMEMORY;
      break;
    }
    const LONG attachNumber = V_VT(&number.Get()) == VT_I4 ? number.Get().lVal : 0;
    hr = member->SetFromAttachmentItem(attachNumber, item, signedMail);
    if (SUCCEEDED(hr) && isInline != VARIANT_FALSE) {
      char16_t contentId[kContentIdChars] = {};
      char narrow[kContentIdChars] = {};
      std::snprintf(narrow, sizeof narrow, kInlineContentIdFormat, static_cast<int>(j + 1));
      for (size_t k = 0; narrow[k]; ++k) contentId[k] = static_cast<char16_t>(narrow[k]);
      SPropValue id = {};
      id.ulPropTag = PR_ATTACH_CONTENT_ID_W;
      id.Value.lpszW = contentId;
      member->AddValue(id);
    }
    if (SUCCEEDED(hr)) hr = list->Append(std::move(member));
    if (FAILED(hr) && hr != MAPI_E_NETWORK_ERROR) break;
  }
  for (TreePart& part : parts) part.item->Release();
  return hr;
}

HRESULT MessageContentLoader::FindNativeRendition(IItemCollection* tree) {
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  tree->Reset(&atEnd);
  HRESULT hr = S_OK;
  for (LONG position = 0; atEnd == VARIANT_FALSE; ++position) {
    IItemObj* item = nullptr;
    if (tree->Next(&atEnd, &item) != S_OK || !item) break;
    const bool rendition = position > 0 && GetMailAttachType(item) == kMailAttachTypeNativeRendition;
    if (rendition && !nativeRendition_) {
      BSTR handle = nullptr;
      item->GetHandle(&handle);
      const std::u16string text = handle ? std::u16string(handle, SysStringLen(handle)) : std::u16string();
      SysFreeString(handle);
      hr = SetNativeMessageHandle(text);
    }
    item->Release();
    if (rendition) break;
  }
  return hr;
}

VNInstancePropOuterPropList* MessageContentLoader::GetAttachmentList() {
  if (attachmentList_) return attachmentList_.get();
  auto made = std::unique_ptr<VNInstancePropOuterPropList>(new (std::nothrow)
                                                               VNInstancePropOuterPropList(kMemberListAttachments));
  if (!made || LoadAttachmentTree(made.get()) != S_OK) return nullptr;
  attachmentList_ = std::move(made);
  return attachmentList_.get();
}

HRESULT MessageContentLoader::LoadMembers(ULONG listTag, std::vector<std::unique_ptr<MAPIPropValues>>* members) {
  if (!members) return E_POINTER;
  members->clear();
  VNInstancePropOuterPropList recipients(kMemberListRecipients);
  VNInstancePropOuterPropList fileAttachments(kMemberListAttachments);
  const VNInstancePropOuterPropList* list = nullptr;
  if (listTag == kMemberListRecipients) {
    const HRESULT hr = LoadRecipients(recipients);
    if (FAILED(hr)) return hr;
    list = &recipients;
  } else if (listTag == kMemberListAttachments && storedMailFile_) {
    const HRESULT hr = LoadAttachmentsFromContentMessage(fileAttachments);
    if (FAILED(hr)) return hr;
    list = &fileAttachments;
  } else if (listTag == kMemberListAttachments) {
    // The server counts no attachments: no tree is asked for.
    if (CountsNoAttachments(record_)) return MAPI_E_NOT_FOUND;
    list = !nativeRendition_ && LoadStoredAttachments(fileAttachments) == S_OK ? &fileAttachments : GetAttachmentList();
  } else {
    return E_INVALIDARG;
  }
  if (!list || list->IsEmpty()) return MAPI_E_NOT_FOUND;
  // A recipient row is made only with a PR_ROWID: a stored member without one is given the
  // next number after every row id the list holds.
  const bool numberRows = listTag == kMemberListRecipients;
  LONG nextRowId = 0;
  for (size_t i = 0; numberRows && i < list->Count(); ++i)
    if (const SPropValue* rowId = list->At(i).Find(PR_ROWID); rowId && rowId->Value.l >= nextRowId)
      nextRowId = std::min(rowId->Value.l, kMaxMemberRowId - 1) + 1;
  for (size_t i = 0; i < list->Count(); ++i) {
    const MAPIPropValues* values = list->At(i).Values();
    const ULONG count = values ? values->Count() : 0;
    const bool addRowId = numberRows && !list->At(i).Find(PR_ROWID);
    const ULONG room = count + (addRowId ? 1 : 0);
    auto copy = std::unique_ptr<MAPIPropValues>(new (std::nothrow) MAPIPropValues(room));
    if (!copy || (room && !copy->Values())) return E_OUTOFMEMORY;
    if (addRowId) {
      SPropValue rowId{};
      rowId.ulPropTag = PR_ROWID;
      rowId.Value.l = nextRowId;
      nextRowId = std::min(nextRowId + 1, kMaxMemberRowId);
      const HRESULT hr = copy->AddValueCopy(rowId);
      if (FAILED(hr)) return hr;
    }
    for (ULONG v = 0; v < count; ++v) {
      const HRESULT hr = copy->AddValueCopy((*values)[v]);
      if (FAILED(hr)) return hr;
    }
    try {
      members->push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}
