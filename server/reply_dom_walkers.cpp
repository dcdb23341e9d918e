/*
 * Finds elements in an XML DOM tree by going down one level of names at a time, and reads the
 * number out of an element's HTTP status text. The path walk runs the child search once per step,
 * and that search tests one child node after another until one matches. Nothing is kept between
 * calls.
 */
#include "server/reply_dom_walkers.h"

#include <string>

#include "platform/win32.h"
#include "support/interface_refs.h"

namespace {

constexpr WCHAR kPathSeparator = u'/';
constexpr const WCHAR* kHttpPrefix = u"HTTP";
constexpr size_t kHttpPrefixChars = 4;

// The child at `index` when it is an element named `name`: S_OK and the element, S_FALSE
// when it is not, or the failure of a DOM call.
HRESULT MatchChild(IXMLDOMNodeList* children, LONG index, const WCHAR* name, IXMLDOMElement** element) {
  IXMLDOMNode* child = nullptr;
  HRESULT hr = children->get_item(index, &child);
  // A call that succeeds without giving a node counts as no match, so the search goes on to the
  // next index.
  if (FAILED(hr) || !child) return FAILED(hr) ? hr : S_FALSE;
  DOMNodeType type = NODE_INVALID;
  hr = child->get_nodeType(&type);
  BSTR tagName = nullptr;
  if (SUCCEEDED(hr) && type == NODE_ELEMENT) hr = child->get_nodeName(&tagName);
  if (SUCCEEDED(hr)) {
    hr = tagName && _wcsicmp(tagName, name) == 0
             ? child->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element))
             : S_FALSE;
  }
  // One exit serves all outcomes: the name is still null for a child that is not an element, which
  // SysFreeString accepts, and a matched element holds its own reference from QueryInterface.
  SysFreeString(tagName);
  SafeRelease(child);
  return hr;
}

}  // namespace

HRESULT FindChildElementByName(IXMLDOMNode* node, const WCHAR* name, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!node || !name) return E_INVALIDARG;
  IXMLDOMNodeList* children = nullptr;
  HRESULT hr = node->get_childNodes(&children);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = children->get_length(&count);
  // S_FALSE from MatchChild passes the SUCCEEDED test, so a mismatch moves on while a failed DOM
  // call ends the loop.
  for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
    hr = MatchChild(children, i, name, element);
    if (hr == S_OK) break;
  }
  SafeRelease(children);
  if (FAILED(hr)) return hr;
  // The pointer decides, because an empty child list also arrives here with S_OK.
  return *element ? S_OK : E_FAIL;
}

HRESULT FindDomNodeByPath(const WCHAR* path, IXMLDOMNode* node, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!path || !*path || !node) return E_INVALIDARG;
  IXMLDOMNode* current = node;
  // The loop releases `current` at every step; this extra reference keeps it from using up the
  // caller's own.
  current->AddRef();
  HRESULT hr = S_OK;
  for (const WCHAR* step = path;;) {
    while (*step == u' ') ++step;
    const WCHAR* separator = wcschr(step, kPathSeparator);
    // "a/ b" looks for "a", then "b". A trailing '/' leaves an empty last name, which no element
    // has, so the walk ends with E_FAIL.
    const std::u16string name = separator ? std::u16string(step, separator) : std::u16string(step);
    IXMLDOMElement* found = nullptr;
    hr = FindChildElementByName(current, name.c_str(), &found);
    SafeRelease(current);
    if (FAILED(hr)) break;
    if (!separator) {
      *element = found;
      break;
    }
    current = found;
    step = separator + 1;
  }
  return hr;
}

HRESULT FindDomElementByPath(const WCHAR* path, IXMLDOMElement* start, IXMLDOMElement** element) {
  return FindDomNodeByPath(path, start, element);
}

int ParseHttpStatusText(IXMLDOMElement* element) {
  if (!element) return 0;
  BSTR text = nullptr;
  if (FAILED(element->get_text(&text)) || !text) return 0;
  int status = 0;
  // The prefix comparison is case-sensitive: "http/1.1 200" gives 0.
  if (SysStringLen(text) >= kHttpPrefixChars && wcsncmp(text, kHttpPrefix, kHttpPrefixChars) == 0) {
    // The text ends at its terminator; the number saturates instead of overflowing.
    if (const WCHAR* blank = wcschr(text, u' ')) status = static_cast<int>(_wtol(blank + 1));
  }
  SysFreeString(text);
  return status;
}
