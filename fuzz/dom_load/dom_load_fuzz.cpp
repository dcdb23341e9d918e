// Replies loaded into the XML DOM: any bytes either load or leave an empty document; a
// loaded tree is walked whole (names, types, texts, the "handle" attribute), and a node of
// it is appended into a second document.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/dom_bytes.h"
#include "platform/msxml.h"

namespace {

// The load's result, its flag and the document element must tell the same story: S_OK with
// VARIANT_TRUE and a root, or S_FALSE with VARIANT_FALSE and no root. Only the first case goes on
// to the walks, one from the loaded document and one from the second document once the root has
// been appended there.
constexpr int kMaxDepth = 64;

void Walk(IXMLDOMNode* node, int depth) {
  BSTR text = nullptr;
  if (node->get_nodeName(&text) != S_OK) abort();
  SysFreeString(text);
  if (node->get_text(&text) != S_OK) abort();
  SysFreeString(text);
  DOMNodeType type = NODE_INVALID;
  node->get_nodeType(&type);
  IXMLDOMElement* element = nullptr;
  if (SUCCEEDED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element)))) {
    // Only an element may answer for the element interface, so the type read above must agree.
    if (type != NODE_ELEMENT) abort();
    BSTR name = SysAllocString(u"handle");
    VARIANT value;
    element->getAttribute(name, &value);
    VariantClear(&value);
    SysFreeString(name);
    element->Release();
  }
  // Bounds the recursion on deeply nested input: a node at depth 64 is still checked itself, but
  // its children are not visited.
  if (depth >= kMaxDepth) return;
  IXMLDOMNodeList* children = nullptr;
  if (node->get_childNodes(&children) != S_OK) abort();
  LONG count = 0;
  children->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    IXMLDOMNode* child = nullptr;
    // Each index below the reported length must give a node; a missing one means the list and its
    // count disagree.
    if (children->get_item(i, &child) != S_OK || !child) abort();
    Walk(child, depth + 1);
    child->Release();
  }
  children->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Being static, this runs once per process, at the first input and before any document is made.
  static const HRESULT initialised = CoInitializeEx(nullptr, 0);
  (void)initialised;
  IXMLDOMDocument* document = vnfuzz::NewDomDocument();
  IXMLDOMDocument* target = vnfuzz::NewDomDocument();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = vnfuzz::LoadDomBytes(document, data, size, &loaded);
  IXMLDOMElement* root = nullptr;
  const HRESULT rootResult = document->get_documentElement(&root);
  if (hr == S_OK) {
    if (loaded != VARIANT_TRUE || rootResult != S_OK || !root) abort();
    Walk(document, 0);
    // Null declines the returned node, so the reference held in root stays the only one to release
    // here.
    if (target->appendChild(root, nullptr) != S_OK) abort();
    Walk(target, 0);
  } else if (hr != S_FALSE || loaded != VARIANT_FALSE || rootResult != S_FALSE) {
    abort();
  }
  if (root) root->Release();
  target->Release();
  document->Release();
  return 0;
}
