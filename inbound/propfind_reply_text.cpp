/*
 * Turns the body of a server reply into text, rewrites one element's CDATA section in it and feeds
 * the bytes to an XML document. ReadReplyBody fills the text first; the escape methods then cut it
 * into head, content and tail, split the content and join the parts again; LoadIntoDocument comes
 * last. Each step works on the object's own buffer, and a repair that fails leaves that buffer as
 * it was. The free functions at the end work on parsed replies and on messages and share no state
 * with the text classes.
 */
#include "inbound/propfind_reply_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ole/memory_streams.h"
#include "platform/ole/persistence.h"
#include "platform/win32.h"
#include "server/reply_dom_walkers.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "vnclient/ids.h"
#include "vnclient/request.h"

namespace {

constexpr std::string_view kTagOpen = "<";
constexpr std::string_view kEndTagOpen = "</";
constexpr std::string_view kTagClose = ">";
// A request body names its element as "<NAME/>" after its "<prop>".
constexpr size_t kPropStartChars = 6;
constexpr std::u16string_view kEmptyElementClose = u"/>";
constexpr const WCHAR* kPathFirstPropstat = u"response/propstat";
constexpr const WCHAR* kResponse = u"response";
constexpr const WCHAR* kPropstat = u"propstat";
constexpr const WCHAR* kStatus = u"status";
constexpr const WCHAR* kProp = u"prop";

// Sets `out` to `bytes` when it is wanted: 0, or E_OUTOFMEMORY.
HRESULT SetPart(AString* out, std::string_view bytes) {
  if (!out) return S_OK;
  // Freeing first makes Append a replacement. So `bytes` must not view the buffer of `out` itself:
  // an object being split cannot be one of its own outputs.
  out->Free();
  return out->Append(bytes.data(), static_cast<int64_t>(bytes.size())) ? S_OK : E_OUTOFMEMORY;
}

std::string_view Trimmed(std::string_view text) {
  // Only ' ' counts as blank. A tab or line break survives, which makes SplitCDATAElement refuse
  // the element.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The explicit length keeps zero bytes inside the text, where a view built from the pointer alone
// would stop.
std::string_view PartOf(AString& text) { return {text.GetTextOrEmpty(), text.GetStoredLength()}; }

}  // namespace

// The view points into the object's own buffer, so it is valid only until the text is freed or
// replaced.
std::string_view AStringSplittable::Bytes() { return {GetTextOrEmpty(), ContentLength()}; }

HRESULT AStringSplittable::AssignBytes(std::string_view bytes) {
  // The copy is complete before the old text is freed, so `bytes` may view this very text and a
  // failed allocation changes nothing.
  char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = 0;
  Free();
  // The buffer size counts the terminator and the length does not: "abc" is adopted with 4 and 3.
  Adopt(copy, bytes.size() + 1, bytes.size());
  return S_OK;
}

HRESULT AStringSplittable::SplitAtMarkers(std::string_view start, std::string_view end, bool dropMarkers,
                                          AString* head, AString* inner, AString* tail) {
  const std::string_view text = Bytes();
  const size_t startAt = text.find(start);
  const bool hasStart = startAt != std::string_view::npos;
  // With "a<x>b</x>c" and the markers "<x>" and "</x>", innerStart is 4 and endAt 5, so the inner
  // part is "b". Dropped markers give "a" and "c", kept ones "a<x>" and "</x>c".
  const size_t innerStart = hasStart ? startAt + start.size() : 0;
  // Only an end marker after the inner part's start ends it.
  size_t endAt = text.rfind(end);
  if (endAt != std::string_view::npos && endAt < innerStart) endAt = std::string_view::npos;
  const bool hasEnd = endAt != std::string_view::npos;
  // 1 passes SUCCEEDED although no output was set, so a caller has to compare with S_OK.
  if (!hasStart && !hasEnd) return 1;
  const size_t innerEnd = hasEnd ? endAt : text.size();
  HRESULT hr = S_OK;
  if (dropMarkers) {
    if (hasStart) hr = SetPart(head, text.substr(0, startAt));
    if (SUCCEEDED(hr) && hasEnd) hr = SetPart(tail, text.substr(endAt + end.size()));
  } else {
    hr = SetPart(head, text.substr(0, innerStart));
    if (SUCCEEDED(hr) && hasEnd) hr = SetPart(tail, text.substr(endAt));
  }
  // The parts are written one after another; when memory runs out here, head and tail may already
  // hold their new text.
  if (SUCCEEDED(hr)) hr = SetPart(inner, text.substr(innerStart, innerEnd - innerStart));
  return hr;
}

HRESULT AStringSplittable::SplitCDATAElement(std::string_view startTag, std::string_view endTag, AString* head,
                                             AString* content, AString* tail) {
  const std::string_view text = Bytes();
  if (text.empty()) return E_POINTER;
  // The element needs both tags, the end one after the start one.
  const size_t startAt = text.find(startTag);
  // Searching from the end lets the value itself contain the end tag's text.
  const size_t endAt = text.rfind(endTag);
  if (startAt == std::string_view::npos || endAt == std::string_view::npos || endAt < startAt + startTag.size())
    return 1;
  const std::string_view element = text.substr(startAt + startTag.size(), endAt - startAt - startTag.size());
  // The first opening and the last closing marker bound the section, so each "]]>" between them
  // counts as content: "<![CDATA[x]]>y]]>" yields "x]]>y".
  const size_t open = element.find(kCdataOpen);
  const size_t close = element.rfind(kCdataClose);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + kCdataOpen.size())
    return 1;
  if (!Trimmed(element.substr(0, open)).empty() || !Trimmed(element.substr(close + kCdataClose.size())).empty())
    return E_UNEXPECTED;
  // Outputs are touched only after all checks have passed, so a result of 1 or E_UNEXPECTED leaves
  // them alone.
  HRESULT hr = SetPart(head, text.substr(0, startAt + startTag.size()));
  if (SUCCEEDED(hr))
    hr = SetPart(content, element.substr(open + kCdataOpen.size(), close - open - kCdataOpen.size()));
  if (SUCCEEDED(hr)) hr = SetPart(tail, text.substr(endAt));
  return hr;
}

HRESULT AStringCDATA::EscapeNestedCDATA() {
  const std::string_view text = Bytes();
  if (text.find(kCdataClose) == std::string_view::npos) return S_OK;
  std::string escaped;
  // Room for one split, which adds 12 bytes net; further ones make the string grow.
  escaped.reserve(text.size() + kCdataCloseSplit.size());
  for (size_t at = 0;;) {
    const size_t close = text.find(kCdataClose, at);
    if (close == std::string_view::npos) {
      escaped.append(text.substr(at));
      break;
    }
    escaped.append(text.substr(at, close - at));
    escaped.append(kCdataCloseSplit);
    // The search goes on behind the marker in the source text. The inserted replacement contains
    // "]]>" too but is never scanned: "a]]>b" becomes "a]]]]><![CDATA[>b" and the loop ends.
    at = close + kCdataClose.size();
  }
  return AssignBytes(escaped);
}

HRESULT AStringMailMessagePropfindXML2::EscapeElementCDATA(std::string_view name) {
  if (!Bytes().starts_with(kXmlDeclarationStart)) return E_UNEXPECTED;
  std::string startTag, endTag;
  // The tag is matched byte for byte, so an element written with attributes, a prefix or other
  // letter case is not found and the result is 1.
  startTag.append(kTagOpen).append(name).append(kTagClose);
  endTag.append(kEndTagOpen).append(name).append(kTagClose);
  AString head, tail;
  AStringCDATA content;
  HRESULT hr = SplitCDATAElement(startTag, endTag, &head, &content, &tail);
  // Compared with S_OK, not FAILED, because 1 means the parts were never filled.
  if (hr != S_OK) return hr;
  hr = content.EscapeNestedCDATA();
  if (FAILED(hr)) return hr;
  std::string repaired;
  // Run this once per reply: on a second pass the split made by the first would be taken for
  // content and escaped again.
  repaired.append(PartOf(head)).append(kCdataOpen).append(PartOf(content)).append(kCdataClose).append(PartOf(tail));
  return AssignBytes(repaired);
}

bool IsXmlName(std::u16string_view name) {
  if (name.empty()) return false;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
  if (!letter(name.front())) return false;
  // ':' is not accepted, so a prefixed name is refused.
  for (const char16_t c : name)
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'-' && c != u'.') return false;
  return true;
}

HRESULT AStringMailMessagePropfindXML2::EscapeRequestedElementCDATA(const WCHAR* request) {
  if (!request) return E_INVALIDARG;
  const std::u16string_view body(request);
  // The search starts behind the 6 characters of "<prop>". For "<prop><Body/></prop>" open is 6,
  // close is 11 and the name is the 4 characters "Body".
  const size_t open = body.size() > kPropStartChars ? body.find(u'<', kPropStartChars) : std::u16string_view::npos;
  if (open == std::u16string_view::npos) return E_INVALIDARG;
  const size_t close = body.find(kEmptyElementClose, open + 1);
  if (close == std::u16string_view::npos) return E_INVALIDARG;
  const std::u16string_view name = body.substr(open + 1, close - open - 1);
  // This also catches a first element that is not written as "<NAME/>": "<a><b/>" would give
  // "a><b", and "<a />" would give "a" with a blank.
  if (!IsXmlName(name)) return E_INVALIDARG;
  if (Bytes().empty()) return E_UNEXPECTED;
  AString narrow;
  // The name is pure ASCII after the check above, so narrowing loses nothing.
  if (!narrow.AssignWideN(name.data(), static_cast<int64_t>(name.size()))) return E_OUTOFMEMORY;
  return EscapeElementCDATA(narrow.GetTextOrEmpty());
}

HRESULT AStringMailMessagePropfindXML2::ReadReplyBody(IUnknown* reply, size_t capBytes) {
  if (!reply) return E_POINTER;
  HeldRef<IReplyBody> body;
  HeldRef<IResponse> response;
  // A full response is tried first and asked for its body; an object without IResponse must be the
  // body itself.
  HRESULT hr = reply->QueryInterface(IID_IResponse, reinterpret_cast<void**>(response.out()));
  if (SUCCEEDED(hr)) hr = response->GetBody(body.out());
  else hr = reply->QueryInterface(IID_IReplyBody, reinterpret_cast<void**>(body.out()));
  if (FAILED(hr)) return hr;
  if (!body) return E_UNEXPECTED;
  OwnedVariant value;
  hr = body->GetValue(value.Out());
  if (FAILED(hr)) return hr;
  if (V_VT(&value.Get()) != VT_UNKNOWN || !value.Get().punkVal) return E_UNEXPECTED;
  HeldRef<IStream> stream;
  hr = value.Get().punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.out()));
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER size{};
  // Seeking to the end yields the size, so an oversized body is refused before any of it is read.
  hr = stream->Seek(zero, STREAM_SEEK_END, &size);
  if (FAILED(hr)) return hr;
  if (size.QuadPart > capBytes) return E_UNEXPECTED;
  return ReadStream(stream.get());
}

HRESULT AStringMailMessagePropfindXML2::LoadIntoDocument(IXMLDOMDocument** out, IXMLDOMDocument* document) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!document) return E_POINTER;
  HeldRef<IPersistStreamInit> persist;
  HRESULT hr = document->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(persist.out()));
  if (FAILED(hr)) return hr;
  HeldRef<IStream> stream;
  // TRUE ties the memory block to the stream, which frees it on its last release.
  hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (FAILED(hr)) return hr;
  const std::string_view bytes = Bytes();
  // The limit keeps the size within ULONG for the cast below.
  if (bytes.size() > kLargestReplyTextBytes) return E_UNEXPECTED;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // A stream may report success for a short write; loading a truncated reply is prevented here.
  if (SUCCEEDED(hr) && written != bytes.size()) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
  LARGE_INTEGER zero{};
  // Writing left the position at the end, and Load reads from the current position.
  if (SUCCEEDED(hr)) hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = persist->Load(stream.get());
  if (FAILED(hr)) return hr;
  document->AddRef();
  *out = document;
  return S_OK;
}

HRESULT ForEachSuccessfulPropstat(IXMLDOMNode* reply, PropstatVisit visit, void* context) {
  if (!reply || !visit) return E_POINTER;
  // A reply without a single propstat is no multistatus reply.
  HeldRef<IXMLDOMElement> first;
  HRESULT hr = FindDomNodeByPath(kPathFirstPropstat, reply, first.out());
  if (FAILED(hr)) return hr;
  HeldRef<IXMLDOMElement> response;
  hr = FindChildElementByName(reply, kResponse, response.out());
  if (FAILED(hr)) return hr;
  HeldRef<IXMLDOMNodeList> children;
  hr = response->get_childNodes(children.out());
  LONG count = 0;
  if (SUCCEEDED(hr)) hr = children->get_length(&count);
  for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
    HeldRef<IXMLDOMNode> child;
    hr = children->get_item(i, child.out());
    if (FAILED(hr) || !child) break;
    BSTR name = nullptr;
    DOMNodeType type = NODE_INVALID;
    // Child nodes may also be text or comments. For these `name` stays null, which SysFreeString
    // accepts.
    hr = child->get_nodeType(&type);
    if (SUCCEEDED(hr) && type == NODE_ELEMENT) hr = child->get_nodeName(&name);
    const bool isPropstat = SUCCEEDED(hr) && name && _wcsicmp(name, kPropstat) == 0;
    SysFreeString(name);
    // A failure from the calls above also lands here; the loop condition then ends the walk and
    // the last line returns it.
    if (!isPropstat) continue;
    HeldRef<IXMLDOMElement> propstat;
    hr = child->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(propstat.out()));
    if (FAILED(hr)) break;
    HeldRef<IXMLDOMElement> status;
    // The result is not stored in `hr`, so a propstat without a status does not end the walk.
    if (FAILED(FindChildElementByName(propstat.get(), kStatus, status.out()))) continue;
    if (!IsSuccessStatus(ParseHttpStatusText(status.get()))) continue;
    hr = visit(propstat.get(), context);
    if (hr != S_OK) return hr;
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT AppendToReplyProps(IXMLDOMNode* node, IXMLDOMElement* reply) {
  if (!node || !reply) return E_POINTER;
  // The lambda captures nothing, as a plain function pointer requires, so the node travels through
  // `context`.
  const HRESULT hr = ForEachSuccessfulPropstat(
      reply,
      [](IXMLDOMElement* propstat, void* context) -> HRESULT {
        HeldRef<IXMLDOMElement> prop;
        HRESULT found = FindChildElementByName(propstat, kProp, prop.out());
        if (FAILED(found)) return found;
        // A node that already has a parent is moved, not copied, by appendChild.
        found = prop->appendChild(static_cast<IXMLDOMNode*>(context), nullptr);
        // Only the first successful propstat receives the node.
        return FAILED(found) ? found : S_FALSE;
      },
      node);
  // The S_FALSE that stopped the walk becomes S_OK, so the caller cannot tell an append from a
  // reply without a successful propstat.
  return FAILED(hr) ? hr : S_OK;
}

ULONG GetMessageCodePage(IMAPIProp* message) {
  if (!message) return 0;
  // The order is the preference: the second property is read only when the first cannot be had.
  for (const ULONG tag : {PR_INTERNET_CPID, PR_MESSAGE_CODEPAGE}) {
    SPropValue* value = nullptr;
    if (SUCCEEDED(HrGetOneProp(message, tag, &value)) && value) {
      // The tag is compared because an entry of type PT_ERROR carries an error code in the same
      // union, which would pass for a code page.
      const ULONG codePage = value->ulPropTag == tag ? value->Value.ul : 0;
      MAPIFreeBuffer(value);
      return codePage;
    }
  }
  return 0;
}
