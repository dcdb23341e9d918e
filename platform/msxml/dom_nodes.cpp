/*
 * Exposes a libxml2 tree as COM DOM nodes and live child lists. Each wrapper keeps a shared
 * reference to its DocumentTree beside a raw node pointer, and that reference is what keeps the
 * pointer valid. Calls on a node pass through the NodeMethods template to the free functions at
 * the end, which read the tree or, in AppendChild, relink it. A relink has to be reported to the
 * tree through ChildMoved, because list cursors and cached child counts depend on it. Text leaves
 * as a newly allocated BSTR, and running out of memory becomes E_OUTOFMEMORY.
 */
#include "msxml/dom_nodes.h"

#include <cstring>
#include <new>
#include <string>

#include "ole/ref_counted.h"
#include "platform/ole/bstr.h"
#include "platform/win32/kernel/utf.h"

namespace vnp::msxml {

const IID IID_DomNodeAccess = {0x5C0E41B2, 0x8D17, 0x4A6E, {0x93, 0x0F, 0x2B, 0x71, 0xE4, 0x58, 0x0C, 0x9D}};

namespace {

constexpr const char16_t* kDocumentName = u"#document";
constexpr const char16_t* kTextName = u"#text";
constexpr const char16_t* kCdataName = u"#cdata-section";
constexpr const char16_t* kCommentName = u"#comment";
constexpr const char16_t* kFragmentName = u"#document-fragment";

// `text` must not be null: SysAllocString answers null for it, which would be reported here as
// lack of memory. An empty string is fine and gives a non-null BSTR of length 0.
HRESULT ReturnWide(const char16_t* text, BSTR* out) {
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// "prefix:name" or "name".
std::string QualifiedName(const xmlChar* prefix, const xmlChar* name) {
  std::string qualified;
  if (prefix) {
    qualified = reinterpret_cast<const char*>(prefix);
    qualified += ':';
  }
  if (name) qualified += reinterpret_cast<const char*>(name);
  return qualified;
}

// libxml2 keeps prefix and local name apart, so the name is joined first. The catch keeps the
// string's exception from crossing the COM interface.
HRESULT ReturnQualifiedName(xmlNodePtr node, BSTR* out) {
  try {
    const std::string qualified = QualifiedName(node->ns ? node->ns->prefix : nullptr, node->name);
    return ReturnUtf8(reinterpret_cast<const xmlChar*>(qualified.c_str()), out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool IsDocument(xmlNodePtr node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Node kinds that may stand below an element (and, but for text, below the document).
bool IsChildKind(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Climbs from `node` through the parent links, so the cost is the depth of `node`, not the size of
// the subtree below `candidate`.
bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr at = node; at; at = at->parent) {
    if (at == candidate) return true;
  }
  return false;
}

// Looks at direct children only; comments and processing instructions beside the root element
// don't count.
bool HasElementChild(xmlNodePtr node) {
  for (xmlNodePtr child = node->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

// Links without merging adjacent texts (libxml2's own adders free a merged node, which
// a node object may still hold).
void LinkAsLastChild(xmlNodePtr parent, xmlNodePtr child) {
  // `child` must already be unlinked, since its former siblings are not touched here, and must
  // belong to the same libxml2 document, since `doc` is not changed.
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

class DomNode final : public vnp::RefCounted<NodeMethods<IXMLDOMElement>> {
 public:
  DomNode(std::shared_ptr<DocumentTree> tree, xmlNodePtr node) : tree_(std::move(tree)), node_(node) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // DomNodeAccess has no AddRef or Release, so its pointer is lent without counting a reference.
    // It has to be caught here, before the reference-counting base sees the request.
    if (object != nullptr && IsEqualIID(riid, IID_DomNodeAccess)) {
      *object = static_cast<DomNodeAccess*>(this);
      return S_OK;
    }
    return RefCounted::QueryInterface(riid, object);
  }

  HRESULT get_tagName(BSTR* name) override {
    if (!name) return E_INVALIDARG;
    return ReturnQualifiedName(node_, name);
  }

  HRESULT getAttribute(BSTR name, VARIANT* value) override {
    if (!name || !value) return E_INVALIDARG;
    // Set before the search, so a missing attribute or a failure leaves a valid VT_NULL.
    // VariantInit does not free what the variant held before.
    VariantInit(value);
    V_VT(value) = VT_NULL;
    try {
      return FindAttribute(name, value);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  xmlNodePtr Node() const override { return node_; }
  const std::shared_ptr<DocumentTree>& Tree() const override { return tree_; }

 protected:
  // FindAttribute reads `properties` without looking at the node's type, so the element interface
  // is answered only for elements.
  bool Answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_IXMLDOMNode) || IsEqualIID(riid, IID_IDispatch) ||
           (IsEqualIID(riid, IID_IXMLDOMElement) && node_->type == XML_ELEMENT_NODE);
  }

 private:
  // Compares the name as written, prefix included, without resolving namespaces: "a:id" does not
  // match "b:id" even if both prefixes stand for one URI. S_FALSE with VT_NULL means there is no
  // such attribute.
  HRESULT FindAttribute(BSTR name, VARIANT* value) {
    const std::string wanted = vnp::Utf16ToUtf8(std::u16string_view(name, SysStringLen(name)));
    for (xmlAttrPtr attribute = node_->properties; attribute; attribute = attribute->next) {
      if (QualifiedName(attribute->ns ? attribute->ns->prefix : nullptr, attribute->name) != wanted) continue;
      xmlChar* text = xmlNodeListGetString(node_->doc, attribute->children, 1);
      BSTR result = nullptr;
      // An attribute written as id="" has no text children and yields null here. It is returned as
      // an empty BSTR, which keeps it distinct from a missing attribute.
      const HRESULT hr = text ? ReturnUtf8(text, &result) : ReturnWide(u"", &result);
      // Freed before the result is checked, so the failing path releases it too.
      xmlFree(text);
      if (FAILED(hr)) return hr;
      V_VT(value) = VT_BSTR;
      value->bstrVal = result;
      return S_OK;
    }
    return S_FALSE;
  }

  std::shared_ptr<DocumentTree> tree_;
  xmlNodePtr node_;
};

// The live list of a node's children. Walking it forwards by index costs one step per
// item: the last position is kept while the tree does not change.
class DomNodeList final : public vnp::RefCounted<vnp::DispatchImpl<IXMLDOMNodeList>> {
 public:
  DomNodeList(std::shared_ptr<DocumentTree> tree, xmlNodePtr parent)
      : RefCounted(NoDispatchMembers()), tree_(std::move(tree)), parent_(parent) {}

  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    if (!node) return E_INVALIDARG;
    *node = nullptr;
    // An index outside the list is not an error: S_FALSE with a null node, the same as past the
    // end.
    if (index < 0) return S_FALSE;
    xmlNodePtr child = ChildAt(index);
    if (!child) return S_FALSE;
    *node = NewNodeObject(tree_, child);
    return *node ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT get_length(LONG* length) override {
    if (!length) return E_INVALIDARG;
    *length = static_cast<LONG>(tree_->ChildCount(parent_));
    return S_OK;
  }

 protected:
  bool Answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_IXMLDOMNodeList) || IsEqualIID(riid, IID_IDispatch);
  }
  HRESULT InvokeMember(DISPID, vnp::DispatchCall&) override { return DISP_E_MEMBERNOTFOUND; }

 private:
  // Asking for 0, 1, 2 in turn takes 0, 1 and 1 steps; asking for 1 after 2 starts over at the
  // first child.
  xmlNodePtr ChildAt(LONG index) {
    // The cursor only moves forwards, and after a structural change the cached node may stand
    // under another parent, so either case restarts it.
    if (!cached_ || cachedGeneration_ != tree_->Generation() || index < cachedIndex_) {
      cached_ = parent_->children;
      cachedIndex_ = 0;
      cachedGeneration_ = tree_->Generation();
    }
    // Index 5 of three children stops with a null cursor at position 3; the null makes the next
    // call restart.
    while (cached_ && cachedIndex_ < index) {
      cached_ = cached_->next;
      ++cachedIndex_;
    }
    return cached_;
  }

  std::shared_ptr<DocumentTree> tree_;
  xmlNodePtr parent_;
  xmlNodePtr cached_ = nullptr;
  LONG cachedIndex_ = 0;
  uint64_t cachedGeneration_ = 0;
};

}  // namespace

const vnp::DispatchMembers& NoDispatchMembers() {
  static const vnp::DispatchMembers members(nullptr, 0);
  return members;
}

IXMLDOMNode* NewNodeObject(std::shared_ptr<DocumentTree> tree, xmlNodePtr node) {
  return new (std::nothrow) DomNode(std::move(tree), node);
}

HRESULT GetNodeName(xmlNodePtr node, BSTR* name) {
  if (!name) return E_INVALIDARG;
  // Kinds without a name of their own get the fixed DOM names; the others, such as elements and
  // attributes, use their qualified name.
  switch (node->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return ReturnWide(kDocumentName, name);
    case XML_TEXT_NODE: return ReturnWide(kTextName, name);
    case XML_CDATA_SECTION_NODE: return ReturnWide(kCdataName, name);
    case XML_COMMENT_NODE: return ReturnWide(kCommentName, name);
    case XML_DOCUMENT_FRAG_NODE: return ReturnWide(kFragmentName, name);
    default: return ReturnQualifiedName(node, name);
  }
}

HRESULT GetNodeType(xmlNodePtr node, DOMNodeType* type) {
  if (!type) return E_INVALIDARG;
  switch (node->type) {
    case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
    case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
    case XML_TEXT_NODE: *type = NODE_TEXT; break;
    case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
    case XML_ENTITY_REF_NODE: *type = NODE_ENTITY_REFERENCE; break;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL: *type = NODE_ENTITY; break;
    case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
    case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: *type = NODE_DOCUMENT_TYPE; break;
    case XML_DOCUMENT_FRAG_NODE: *type = NODE_DOCUMENT_FRAGMENT; break;
    case XML_NOTATION_NODE: *type = NODE_NOTATION; break;
    // Kinds without a DOM counterpart still succeed, with NODE_INVALID as the type.
    default: *type = NODE_INVALID; break;
  }
  return S_OK;
}

HRESULT GetChildNodes(const std::shared_ptr<DocumentTree>& tree, xmlNodePtr node, IXMLDOMNodeList** children) {
  if (!children) return E_INVALIDARG;
  *children = new (std::nothrow) DomNodeList(tree, node);
  return *children ? S_OK : E_OUTOFMEMORY;
}

// Moves a node within one tree or copies it from another. The checks all come before the first
// change, so a refused call leaves both trees as they were.
HRESULT AppendChild(const std::shared_ptr<DocumentTree>& tree, xmlNodePtr parent, IXMLDOMNode* newChild,
                    IXMLDOMNode** outNewChild) {
  if (outNewChild) *outNewChild = nullptr;
  if (!newChild) return E_INVALIDARG;
  DomNodeAccess* access = nullptr;
  if (FAILED(newChild->QueryInterface(IID_DomNodeAccess, reinterpret_cast<void**>(&access))) || !access)
    return E_INVALIDARG;
  xmlNodePtr child = access->Node();
  // Turns away documents, attributes and fragments, among others.
  if (!IsChildKind(child)) return E_FAIL;
  if (IsDocument(parent)) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE ||
        child->type == XML_ENTITY_REF_NODE)
      return E_FAIL;
    // A document has one root element. Appending the present root again is allowed and moves it
    // behind its siblings.
    if (child->type == XML_ELEMENT_NODE && HasElementChild(parent) && child->parent != parent) return E_FAIL;
  } else if (parent->type != XML_ELEMENT_NODE) {
    return E_FAIL;
  }
  xmlNodePtr from = nullptr;
  if (access->Tree() == tree) {
    // Linking a node below itself would close a loop in the tree that no walk could leave.
    if (IsAncestorOrSelf(child, parent)) return E_FAIL;
    // Read before xmlUnlinkNode, which clears the parent link; ChildMoved needs the old parent to
    // lower its count.
    from = child->parent;
    xmlUnlinkNode(child);
  } else {
    // The 1 asks for a deep copy. The source tree keeps its node, and `from` stays null because no
    // parent lost a child.
    child = xmlDocCopyNode(child, tree->Document(), 1);
    if (!child) return E_OUTOFMEMORY;
  }
  LinkAsLastChild(parent, child);
  // Makes list cursors restart and adjusts counts already cached: moving a child from a parent of
  // 3 to one of 2 leaves 2 and 3.
  tree->ChildMoved(from, parent);
  if (!outNewChild) return S_OK;
  *outNewChild = NewNodeObject(tree, child);
  return *outNewChild ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetNodeText(xmlNodePtr node, BSTR* text) {
  if (!text) return E_INVALIDARG;
  // For an element this is the joined text of its descendants: <a>x<b>y</b></a> gives "xy". The
  // buffer is ours to free.
  xmlChar* content = xmlNodeGetContent(node);
  const HRESULT hr = content ? ReturnUtf8(content, text) : ReturnWide(u"", text);
  xmlFree(content);
  return hr;
}

}  // namespace vnp::msxml
