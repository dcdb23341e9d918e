// The XML DOM subset the system walks replies with: documents loaded from bytes or a
// stream, nodes with their names, types, text and children, elements with their
// attributes, node lists, and appending a node under an element. Interface and class
// identifiers are the published ones; each interface declares the members the system
// calls, in their published order.
//
// Loading is safe for outside bytes: no network access, no external entity or DTD is
// read, and a document that carries a document type declaration is refused, so entity
// references cannot expand beyond the five predefined ones and character references.
// White space is preserved: texts come back as they stand in the document.
#pragma once

#include "platform/ole/dispatch.h"
#include "platform/ole/storage_interfaces.h"
#include "platform/ole/variant.h"

constexpr IID IID_IXMLDOMNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID IID_IXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID IID_IXMLDOMNodeList = {0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID IID_IXMLDOMElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr CLSID CLSID_DOMDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

struct IXMLDOMNodeList;

struct IXMLDOMNode : IDispatch {
  // "#document", "#text", "#cdata-section", "#comment", or the qualified element name.
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // The children in document order (a live list).
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  // Appends newChild as the last child. A node of this document moves; a node of another
  // document is copied in (the system never uses the original afterwards). E_INVALIDARG
  // for a node that is not of this layer, E_FAIL for a child this node cannot hold (a
  // second document element, a node under itself, children of a text).
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
  // The text of the node and its descendants, concatenated.
  virtual HRESULT get_text(BSTR* text) = 0;
};

struct IXMLDOMNodeList : IDispatch {
  // S_FALSE and null past the end.
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
};

struct IXMLDOMElement : IXMLDOMNode {
  virtual HRESULT get_tagName(BSTR* name) = 0;
  // VT_BSTR and S_OK, or VT_NULL and S_FALSE when the element has no such attribute.
  virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
};

struct IXMLDOMDocument : IXMLDOMNode {
  // S_FALSE and null for a document without element.
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  // Loads from an IStream (VT_UNKNOWN or VT_DISPATCH) or from bytes (VT_ARRAY | VT_UI1):
  // S_OK and VARIANT_TRUE, or S_FALSE and VARIANT_FALSE when the bytes are not a
  // well-formed document (the document is then empty). E_INVALIDARG for other sources.
  virtual HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) = 0;
};
