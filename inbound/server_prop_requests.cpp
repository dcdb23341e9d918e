// The content loader's PROPFIND requests for one item: the request, the server's status
// answers as notices, the repair of replies that are no XML, and the walk of the reply into
// the loaded values.
#include <algorithm>
#include <string>
#include <vector>

#include "inbound/body_properties.h"
#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "inbound/propfind_reply_text.h"
#include "platform/msxml.h"
#include "platform/win32.h"
#include "server/item_prop_record.h"
#include "server/object_descriptor.h"
#include "server/object_handles.h"
#include "server/propfind_depth.h"
#include "server/reply_dom_walkers.h"
#include "server/server_prop_names.h"
#include "server/status_notices.h"
#include "storekit/cache/cache_store.h"
#include "storekit/server_object_base.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/core_link.h"
#include "state/service_settings.h"
#include "support/outlook_automation.h"
#include "support/registry_keys.h"
#include "support/support_core.h"
#include "support/system_strings.h"
#include "platform/win32/kernel/utf.h"
#include "support/variant_values.h"
#include "vnclient/ids.h"
#include "vnclient/property_names.h"
#include "vnclient/request.h"
#include "vnclient/server.h"

namespace {

constexpr const WCHAR* kPropfindMethod = u"POST";
constexpr std::u16string_view kPropfindPathPrefix = u"PROPFIND/";
constexpr LONG kExecuteProperties = 4;
constexpr std::u16string_view kPropfindBodyOpen = u"<propfind>\r\n";
constexpr std::u16string_view kPropfindBodyClose = u"\r\n</propfind>\r\n";
constexpr std::u16string_view kPropOpen = u"<prop>";
constexpr std::u16string_view kPropClose = u"</prop>";
constexpr std::u16string_view kReplyPropPath = u"response/propstat/prop/";
constexpr const WCHAR* kPropStatPropElement = u"prop";
constexpr const WCHAR* kSummary = u"summary";
constexpr std::u16string_view kServerBody = u"body";
constexpr const WCHAR* kContentType = u"contentType";
constexpr const WCHAR* kUrl = u"url";
constexpr std::u16string_view kTagNamePrefix = u"zpv_0x";

// Server answers that have texts of their own; any other code is shown as a number.
constexpr LONG kStatusProcessingError = -400;
constexpr LONG kStatusBrokenConnection = -300;
// Stands for a result that is neither a status nor a reply.
constexpr LONG kStatusNoResult = -501;
constexpr UINT IDS_PROPS_FAILED_CODE = 1233;
constexpr UINT IDS_PROPS_FAILED_TEXT = 1236;
constexpr UINT IDS_SERVER_PROCESSING_ERROR = 1302;
constexpr UINT IDS_CONNECTION_BROKEN = 1303;

// The largest reply read as text: the folder loads' setting, in MB.
constexpr const WCHAR* kReplyLimitSetting = u"PropfindReplyLimitMB";
constexpr DWORD kDefaultReplyLimitMB = 1024;
constexpr size_t kBytesPerMB = size_t{1} << 20;

size_t ReplyCapBytes() {
  VNClientRegistryKey settings(kServiceSettingsSection);
  const DWORD limitMB = settings.QueryDword(kReplyLimitSetting, kDefaultReplyLimitMB);
  return std::min<size_t>(static_cast<size_t>(limitMB) * kBytesPerMB, kLargestReplyTextBytes);
}

// The names whose values may hold "]]>" that the server leaves in their CDATA sections.
constexpr const WCHAR* kEscapeNames[] = {u"body", u"zpv_0x1000001F"};

// Elements held for a call, released with the list.
struct ElementList {
  std::vector<IXMLDOMElement*> items;
  ElementList() = default;
  ElementList(const ElementList&) = delete;
  ElementList& operator=(const ElementList&) = delete;
  ~ElementList() {
    for (IXMLDOMElement* item : items) item->Release();
  }
};

std::u16string NameOfNode(IXMLDOMNode* node) {
  BSTR name = nullptr;
  std::u16string out;
  if (SUCCEEDED(node->get_nodeName(&name)) && name) out.assign(name, SysStringLen(name));
  SysFreeString(name);
  return out;
}

// The child elements of a node appended to the list.
HRESULT ChildElements(IXMLDOMNode* node, ElementList* children) {
  HeldRef<IXMLDOMNodeList> list;
  HRESULT hr = node->get_childNodes(list.out());
  LONG count = 0;
  if (SUCCEEDED(hr)) hr = list->get_length(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    HeldRef<IXMLDOMNode> child;
    hr = list->get_item(i, child.out());
    if (FAILED(hr)) return hr;
    DOMNodeType type = NODE_INVALID;
    if (!child || FAILED(child->get_nodeType(&type)) || type != NODE_ELEMENT) continue;
    IXMLDOMElement* element = nullptr;
    hr = child->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element));
    if (FAILED(hr)) return hr;
    children->items.push_back(element);
  }
  return S_OK;
}

// The reply as a DOM document: S_OK, E_NOINTERFACE when it did not parse, another failure.
HRESULT DocumentOfReply(IDispatch* reply, IXMLDOMDocument** document) {
  return reply->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
}

// The repaired reply text loaded into a new document.
HRESULT LoadRepaired(AStringMailMessagePropfindXML2& text, IXMLDOMDocument** document) {
  HeldRef<IXMLDOMDocument> fresh;
  const HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                      reinterpret_cast<void**>(fresh.out()));
  if (FAILED(hr)) return hr;
  return text.LoadIntoDocument(document, fresh.get());
}

// The types AddRecordText converts; it answers no value for the others.
bool IsRecordTextType(ULONG type) {
  switch (type) {
    case PT_UNICODE:
    case PT_STRING8:
    case PT_I2:
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_SYSTIME:
    case PT_BINARY:
      return true;
    default:
      return false;
  }
}

// The mail's own fields that answer a tag the item does not keep as a value of its own.
struct MailField {
  ULONG id;         // the property id, or the whole tag when `wholeTag`
  bool wholeTag;
  const char16_t* name;
  ULONG option;
};
constexpr MailField kMailFields[] = {
    {PR_MESSAGE_SIZE, true, u"size", kRecordOptionPlain},
    // The sender and sent-representing values the "from" text gives: names, addresses,
    // address types and search keys.
    {PROP_ID(PR_SENDER_NAME_W), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_SENDER_EMAIL_ADDRESS_W), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_SENDER_ADDRTYPE_W), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_SENDER_SEARCH_KEY), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_SENT_REPRESENTING_NAME_W), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_SENT_REPRESENTING_ADDRTYPE_W), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_SENT_REPRESENTING_SEARCH_KEY), false, u"from", kRecordOptionPerson},
    {PROP_ID(PR_DISPLAY_TO_W), false, u"to", kRecordOptionRecipients},
    {PROP_ID(PR_DISPLAY_CC_W), false, u"cc", kRecordOptionRecipients},
};
// What joins the entries of a list answering a single text.
constexpr std::u16string_view kListJoin = u"; ";

// The display lists the "to" and "cc" elements give: loaded in Unicode, the 8-bit form is
// loaded beside it.
struct DisplayList {
  const char16_t* name;
  ULONG wide;
  ULONG narrow;
};
constexpr DisplayList kDisplayLists[] = {
    {u"to", PR_DISPLAY_TO_W, PR_DISPLAY_TO_A},
    {u"cc", PR_DISPLAY_CC_W, PR_DISPLAY_CC_A},
};

bool ListHolds(IPropertyNameList* names, const WCHAR* name) {
  OwnedBstr text(name);
  LONG index = -1;
  return SUCCEEDED(names->Find(text.Get(), &index)) && index >= 0;
}

}  // namespace

ULONG MessageContentLoader::ListedFormOf(ULONG tag) const {
  ULONG listed = 0;
  for (const ULONG entry : namedTags_) {
    if (PROP_ID(entry) != PROP_ID(tag)) continue;
    if (entry == tag) return entry;
    const ULONG type = PROP_TYPE(tag);
    const ULONG entryType = PROP_TYPE(entry);
    if (!listed && ((type == PT_UNICODE && entryType == PT_STRING8) || (type == PT_STRING8 && entryType == PT_UNICODE)))
      listed = entry;
  }
  return listed;
}

std::u16string MessageContentLoader::NameOf(const Request& request) const {
  if (!request.name.empty()) return request.name;
  // A string kept in the other width is asked for under the name it is kept by.
  const ULONG listed = ListedFormOf(request.tag);
  return ServerPropNameOfTag(listed ? listed : request.tag);
}

bool MessageContentLoader::IsMail() const {
  return owner_ && owner_->GetServerTypeCode() == static_cast<ULONG>(kTypeMailMessage);
}

bool MessageContentLoader::HasStoredRtf() const {
  if (!IsMail() || !NamedTagsContainId(PR_RTF_COMPRESSED)) return false;
  for (const Request& request : requests_)
    if (request.tag == PR_RTF_COMPRESSED) return true;
  return false;
}

bool MessageContentLoader::IsAsked(const Request& request, bool storedRtf) const {
  // The bodies of a stored RTF body are made from it, not from the server's texts.
  if (storedRtf && (PROP_ID(request.tag) == PROP_ID(PR_BODY_W) || PROP_ID(request.tag) == PROP_ID(PR_HTML)))
    return false;
  // A mail value of the item's own is asked for only when the item lists it.
  return !IsMail() || !request.name.empty() || ListedFormOf(request.tag) != 0;
}

void MessageContentLoader::NameMailRequests() {
  for (Request& request : requests_) {
    if (request.tag == PR_RTF_COMPRESSED && NamedTagsContainId(PR_RTF_COMPRESSED)) {
      // The stored RTF itself, whatever the message asked it as.
      request.name = ServerPropNameOfTag(PR_RTF_COMPRESSED);
      request.option = kRecordOptionPlain;
      continue;
    }
    if (!request.name.empty() || ListedFormOf(request.tag)) continue;
    for (const MailField& field : kMailFields) {
      if (field.wholeTag ? request.tag != field.id : PROP_ID(request.tag) != field.id) continue;
      request.name = field.name;
      request.option = field.option;
      break;
    }
  }
}

std::u16string MessageContentLoader::ItemName() const {
  VNObjectDescriptor* descriptor = owner_ ? owner_->GetDescriptor() : nullptr;
  return descriptor ? descriptor->GetDisplayName() : std::u16string();
}

HRESULT MessageContentLoader::ExecutePropfind(IPropertyNameList* names, const std::u16string* body, VARIANT* result) {
  if (!owner_) return E_UNEXPECTED;
  const char* handle = owner_->GetServerHandle();
  if (!handle || !*handle) return E_UNEXPECTED;
  std::u16string path(kPropfindPathPrefix);
  for (const char* at = handle; *at; ++at) path += static_cast<char16_t>(static_cast<unsigned char>(*at));
  HeldRef<IRequest> request;
  HRESULT hr = CoCreateInstance(CLSID_Request, nullptr, CLSCTX_INPROC_SERVER, IID_IRequest,
                                reinterpret_cast<void**>(request.out()));
  if (FAILED(hr)) return hr;
  OwnedBstr method(kPropfindMethod);
  OwnedBstr url(path.c_str());
  OwnedBstr depth(kPropfindDepthHeader);
  hr = request->SetMethod(method.Get());
  if (SUCCEEDED(hr)) hr = request->SetUrl(url.Get());
  if (SUCCEEDED(hr)) hr = request->SetHeader(depth.Get(), VariantOfLong(kPropfindDepthItemOnly));
  HeldRef<IRequestContent> content;
  if (SUCCEEDED(hr)) hr = request->GetContent(content.out());
  if (SUCCEEDED(hr) && !content) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr) && names) {
    VARIANT list;
    VariantInit(&list);
    V_VT(&list) = VT_DISPATCH;
    list.pdispVal = names;
    hr = content->SetNameList(list);
  } else if (SUCCEEDED(hr)) {
    hr = content->Reset(0, 0);
    OwnedBstr text(body ? body->c_str() : u"");
    if (SUCCEEDED(hr)) hr = content->SetText(text.Get());
  }
  if (FAILED(hr)) return hr;
  HeldRef<IServerObject> server;
  hr = owner_->GetServerObject(server.out());
  if (FAILED(hr)) return hr;
  if (!server) return E_UNEXPECTED;
  VARIANT requestValue;
  VariantInit(&requestValue);
  V_VT(&requestValue) = VT_DISPATCH;
  requestValue.pdispVal = request.get();
  VARIANT none;
  VariantInit(&none);
  return server->ExecuteRequest(requestValue, VariantOfLong(kExecuteProperties), none, result);
}

HRESULT MessageContentLoader::ReportFailedRequest(const VARIANT& result, bool statusTexts, bool* httpFailure) {
  const LONG code = V_VT(&result) == VT_I4 ? result.lVal : kStatusNoResult;
  StatusNotifier* notifier = owner_ && owner_->GetStore() ? owner_->GetStore()->GetStatusNotifier() : nullptr;
  const std::u16string item = ItemName();
  const bool withText = statusTexts && (code == kStatusProcessingError || code == kStatusBrokenConnection);
  if (statusTexts && code == kStatusProcessingError && httpFailure) *httpFailure = true;
  if (notifier && withText) {
    const UINT id = code == kStatusProcessingError ? IDS_SERVER_PROCESSING_ERROR : IDS_CONNECTION_BROKEN;
    BString format;
    BString error;
    if (GetSupportCore().GetStringCache().WithText(
            VnsupGetResourceModule(), id, [&](const WCHAR* text) { return format.Assign(text ? text : u""); }) &&
        error.Format(format.GetBstr(), static_cast<int>(code)))
      notifier->Notify(IDS_PROPS_FAILED_TEXT, error.GetBstr(), item.c_str());
  } else if (notifier) {
    notifier->Notify(IDS_PROPS_FAILED_CODE, static_cast<int>(code), item.c_str());
  }
  return E_FAIL;
}

HRESULT MessageContentLoader::SendPropfindForNames(IPropertyNameList* names, bool repair, IXMLDOMDocument** document,
                                                   bool* httpFailure) {
  if (!names || !document) return E_POINTER;
  *document = nullptr;
  OwnedVariant result;
  HRESULT hr = ExecutePropfind(names, nullptr, result.Out());
  if (FAILED(hr)) return hr;
  const VARIANT& answered = result.Get();
  if (V_VT(&answered) != VT_DISPATCH || !answered.pdispVal) return ReportFailedRequest(answered, true, httpFailure);
  hr = DocumentOfReply(answered.pdispVal, document);
  if (hr != E_NOINTERFACE || !repair) return hr;
  AStringMailMessagePropfindXML2 text;
  if (FAILED(text.ReadReplyBody(answered.pdispVal, ReplyCapBytes()))) return E_UNEXPECTED;
  bool repaired = false;
  for (const WCHAR* name : kEscapeNames) {
    if (text.IsEmpty()) break;
    if (!ListHolds(names, name)) continue;
    AString narrow;
    if (!narrow.AssignWide(name)) return E_OUTOFMEMORY;
    if (text.EscapeElementCDATA(narrow.GetTextOrEmpty()) == S_OK) repaired = true;
  }
  if (!repaired) return E_NOINTERFACE;
  // A repair that still does not parse reads as no XML.
  return FAILED(LoadRepaired(text, document)) ? E_NOINTERFACE : S_OK;
}

HRESULT MessageContentLoader::SendPropfind(const std::u16string& part, IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  std::u16string body(kPropfindBodyOpen);
  body.append(part).append(kPropfindBodyClose);
  OwnedVariant result;
  HRESULT hr = ExecutePropfind(nullptr, &body, result.Out());
  if (FAILED(hr)) return hr;
  const VARIANT& answered = result.Get();
  if (V_VT(&answered) != VT_DISPATCH || !answered.pdispVal) return ReportFailedRequest(answered, false, nullptr);
  hr = DocumentOfReply(answered.pdispVal, document);
  if (hr != E_NOINTERFACE) return hr;
  AStringMailMessagePropfindXML2 text;
  if (FAILED(text.ReadReplyBody(answered.pdispVal, ReplyCapBytes()))) return E_UNEXPECTED;
  const size_t prop = body.find(kPropOpen);
  if (prop == std::u16string::npos) return E_INVALIDARG;
  hr = text.EscapeRequestedElementCDATA(body.c_str() + prop);
  if (hr != S_OK) return FAILED(hr) ? hr : E_NOINTERFACE;
  return FAILED(LoadRepaired(text, document)) ? E_NOINTERFACE : S_OK;
}

HRESULT MessageContentLoader::FetchServerProp(const std::u16string& name, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // The name goes into the request's XML: only a name that cannot change it goes out.
  if (!IsXmlName(name)) return E_INVALIDARG;
  std::u16string part(kPropOpen);
  part.append(u"<").append(name).append(u"/>").append(kPropClose);
  HeldRef<IXMLDOMDocument> document;
  HRESULT hr = SendPropfind(part, document.out());
  if (FAILED(hr)) return hr;
  HeldRef<IXMLDOMElement> root;
  hr = document->get_documentElement(root.out());
  if (FAILED(hr)) return hr;
  if (!root) return E_FAIL;
  const std::u16string path = std::u16string(kReplyPropPath) + name;
  return FindDomNodeByPath(path.c_str(), root.get(), element);
}

HRESULT MessageContentLoader::NewRequestNameList(IPropertyNameList** names) {
  HRESULT hr = CoCreateInstance(CLSID_PropertyNameList, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNameList,
                                reinterpret_cast<void**>(names));
  if (FAILED(hr)) return hr;
  auto add = [&](const std::u16string& name) {
    // Names are XML element names in the request; a name that is none cannot be asked for.
    if (FAILED(hr) || !IsXmlName(name) || ListHolds(*names, name.c_str())) return;
    OwnedBstr text(name.c_str());
    hr = (*names)->Add(text.Get());
  };
  const bool storedRtf = HasStoredRtf();
  for (const Request& request : requests_)
    if (IsAsked(request, storedRtf)) add(NameOf(request));
  // What a description's body is made with besides the description.
  if (hasBodyFacts_ && bodyFacts_.weblogEntry) add(kSummary);
  if (hasBodyFacts_ && bodyFacts_.baseType == kBaseTypeUrl && bodyFacts_.url.empty()) add(kUrl);
  // The charset the HTML body's bytes keep, when the record does not tell it.
  if (AsksServerHtml() && KnownContentType().empty()) add(kContentType);
  if (FAILED(hr)) SafeRelease(*names);
  return hr;
}

HRESULT MessageContentLoader::PropfindQueued(IXMLDOMDocument** document, bool* httpFailure) {
  HeldRef<IPropertyNameList> names;
  HRESULT hr = NewRequestNameList(names.out());
  if (FAILED(hr)) return hr;
  hr = SendPropfindForNames(names.get(), true, document, httpFailure);
  if (hr != E_NOINTERFACE) return hr;
  // The escape names one by one, then the rest again; their elements join its reply.
  ElementList kept;
  for (const WCHAR* name : kEscapeNames) {
    OwnedBstr text(name);
    LONG index = -1;
    if (FAILED(names->Find(text.Get(), &index)) || index < 0) continue;
    HeldRef<IXMLDOMElement> element;
    if (FAILED(FetchServerProp(name, element.out()))) continue;
    names->Remove(index);
    kept.items.push_back(element.release());
  }
  if (kept.items.empty()) return E_UNEXPECTED;
  HeldRef<IXMLDOMDocument> rest;
  hr = SendPropfindForNames(names.get(), false, rest.out(), httpFailure);
  if (FAILED(hr)) return hr;
  HeldRef<IXMLDOMElement> root;
  hr = rest->get_documentElement(root.out());
  if (SUCCEEDED(hr) && !root) hr = E_FAIL;
  for (size_t i = 0; SUCCEEDED(hr) && i < kept.items.size(); ++i) hr = AppendToReplyProps(kept.items[i], root.get());
  if (FAILED(hr)) return hr;
  *document = rest.release();
  return S_OK;
}

bool MessageContentLoader::Answers(const Request& request, std::u16string_view name, ULONG nameTag) const {
  if (nameTag != 0) {
    const ULONG type = PROP_TYPE(request.tag);
    if (PROP_ID(request.tag) == PROP_ID(nameTag) && type != PT_UNSPECIFIED && type != PT_ERROR &&
        (request.name.empty() || request.name == name))
      return true;
  }
  return NameOf(request) == name;
}

HRESULT MessageContentLoader::AddReplyElement(IXMLDOMElement* element, const std::u16string& name,
                                              const WCHAR* summary, const std::u16string& url,
                                              std::vector<char>& answered, MAPIPropValues& into) {
  const ULONG nameTag = name.starts_with(kTagNamePrefix) ? TagFromServerPropName(name) : 0;
  OwnedBstr text;
  HRESULT hr = element->get_text(text.Out());
  if (FAILED(hr)) return hr;
  // A list ("to", "cc") answering one text: its entries joined, not run together.
  std::u16string joined;
  bool isList = false;
  {
    ElementList entries;
    hr = ChildElements(element, &entries);
    if (FAILED(hr)) return hr;
    for (IXMLDOMElement* entry : entries.items) {
      OwnedBstr entryText;
      hr = entry->get_text(entryText.Out());
      if (FAILED(hr)) return hr;
      if (!joined.empty()) joined += kListJoin;
      joined += entryText.Text();
    }
    isList = !entries.items.empty();
  }
  const WCHAR* value = isList ? joined.c_str() : text.Get() ? text.Get() : u"";
  for (size_t r = 0; r < requests_.size(); ++r) {
    const Request& request = requests_[r];
    // Each request takes one value: the loaded values have room for one each.
    if (answered[r] || !Answers(request, name, nameTag)) continue;
    answered[r] = 1;
    HRESULT added = S_OK;
    if (PROP_TYPE(request.tag) & MV_FLAG) {
      ElementList entries;
      hr = ChildElements(element, &entries);
      if (FAILED(hr)) return hr;
      std::vector<std::u16string> texts;
      texts.reserve(entries.items.size());
      for (IXMLDOMElement* entry : entries.items) {
        OwnedBstr entryText;
        if (SUCCEEDED(entry->get_text(entryText.Out()))) texts.push_back(entryText.Text());
      }
      std::vector<const WCHAR*> pointers;
      pointers.reserve(texts.size());
      for (const std::u16string& entryText : texts) pointers.push_back(entryText.c_str());
      if (texts.empty()) continue;
      added = PROP_TYPE(request.tag) == PT_MV_UNICODE
                  ? into.AddMultiWide(request.tag, texts)
                  : into.AddMultiValueFromText(request.tag, static_cast<ULONG>(pointers.size()), pointers.data());
    } else if (IsKindBody(request)) {
      RecordBodyFacts facts = bodyFacts_;
      if (facts.baseType == kBaseTypeUrl && facts.url.empty()) facts.url = url;
      added = AddRecordBody(request.tag, value, summary, facts, into);
    } else if (request.option == kFetchKindPlainBody && request.tag == PR_BODY_W && name == kServerBody) {
      // The plain body of the server's body: the text of HTML, not its markup.
      added = AddPlainBody(into, value, ServerBodyContentType());
    } else if (request.option == kFetchKindHtmlBody && PROP_TYPE(request.tag) == PT_BINARY && HtmlIsUtf8()) {
      // The HTML keeps the charset its content type names; Outlook reads it by that.
      const std::string bytes = vnp::Utf16ToUtf8(value);
      added = into.AddBinary(request.tag, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
    } else {
      added = AddRecordText(request.tag, value, request.option, into);
      // Reals and the other types a record never holds are parsed by the value's own rule.
      if (added == kItemRecordNoValue && !IsRecordTextType(PROP_TYPE(request.tag)))
        added = into.AddFromText(request.tag, value);
    }
    // A mail's HTML body names the pictures its attachments are linked to.
    if (added == S_OK && request.option == kFetchKindHtmlBody && PROP_ID(request.tag) == PROP_ID(PR_HTML) && IsMail())
      CollectServerHtmlImages(value);
    // A value that does not convert is left out; the others asked with it still load.
    if (FAILED(added) && added == E_OUTOFMEMORY) return added;
  }
  // The 8-bit list beside the Unicode one, so that an 8-bit reader needs no second request.
  for (const DisplayList& list : kDisplayLists) {
    if (name != list.name || into.FindTag(list.wide) < 0 || into.FindTag(list.narrow) >= 0) continue;
    if (into.Count() >= into.Capacity()) break;
    if (AddRecordText(list.narrow, value, kRecordOptionRecipients, into) == E_OUTOFMEMORY) return E_OUTOFMEMORY;
  }
  return S_OK;
}

ULONG MessageContentLoader::DisplayListRoom() const {
  ULONG room = 0;
  for (const Request& request : requests_)
    for (const DisplayList& list : kDisplayLists) room += request.tag == list.wide ? 1 : 0;
  return room;
}

HRESULT MessageContentLoader::WalkReply(IXMLDOMNode* root, MAPIPropValues& into) {
  if (!root) return E_POINTER;
  // Every prop of every successful propstat: the server may put a failed one first.
  ElementList elements;
  struct Collect {
    ElementList* elements;
  } collect{&elements};
  HRESULT hr = ForEachSuccessfulPropstat(
      root,
      [](IXMLDOMElement* propstat, void* context) -> HRESULT {
        auto* state = static_cast<Collect*>(context);
        HeldRef<IXMLDOMElement> prop;
        // A propstat without prop loads nothing.
        if (FAILED(FindChildElementByName(propstat, kPropStatPropElement, prop.out()))) return S_OK;
        return ChildElements(prop.get(), state->elements);
      },
      &collect);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> names;
  names.reserve(elements.items.size());
  OwnedBstr summary;
  OwnedBstr url;
  for (IXMLDOMElement* element : elements.items) {
    names.push_back(NameOfNode(element));
    if (names.back() == kSummary) {
      element->get_text(summary.Out());
    } else if (names.back() == kUrl) {
      element->get_text(url.Out());
    } else if (names.back() == kContentType) {
      OwnedBstr contentType;
      if (SUCCEEDED(element->get_text(contentType.Out()))) replyContentType_ = contentType.Text();
    }
  }
  std::vector<char> answered(requests_.size(), 0);
  for (size_t i = 0; i < elements.items.size(); ++i) {
    hr = AddReplyElement(elements.items[i], names[i], summary.Get(), url.Text(), answered, into);
    if (FAILED(hr)) return hr;
  }
  // A link without a description still shows its page with the address.
  for (size_t r = 0; r < requests_.size(); ++r) {
    if (answered[r] || !IsKindBody(requests_[r]) || requests_[r].tag != PR_RTF_COMPRESSED) continue;
    RecordBodyFacts facts = bodyFacts_;
    if (facts.baseType != kBaseTypeUrl) continue;
    if (facts.url.empty()) facts.url = url.Text();
    if (AddRecordBody(requests_[r].tag, nullptr, summary.Get(), facts, into) == S_OK) answered[r] = 1;
  }
  replyNames_ = std::move(names);
  return S_OK;
}
