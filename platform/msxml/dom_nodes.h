// The node side of the DOM: the members every node answers (IXMLDOMNode), shared by the
// node objects and the document object, the node objects themselves and their lists.
#pragma once

#include <memory>

#include "msxml/dom_tree.h"
#include "platform/msxml/dom.h"
#include "platform/ole/dispatch_helper.h"

namespace vnp::msxml {

// Private: lets appendChild recognise this layer's nodes among any IXMLDOMNode. Asked for
// with IID_DomNodeAccess, answered without a reference (used only under the caller's).
struct DomNodeAccess {
  virtual xmlNodePtr Node() const = 0;
  virtual const std::shared_ptr<DocumentTree>& Tree() const = 0;
};
extern const IID IID_DomNodeAccess;

// A new node object (one reference) for `node` of `tree`: it answers IXMLDOMElement when
// the node is an element. Null when memory runs out.
IXMLDOMNode* NewNodeObject(std::shared_ptr<DocumentTree> tree, xmlNodePtr node);

// The IXMLDOMNode members over Node() and Tree(); no late-bound members.
HRESULT GetNodeName(xmlNodePtr node, BSTR* name);
HRESULT GetNodeType(xmlNodePtr node, DOMNodeType* type);
HRESULT GetChildNodes(const std::shared_ptr<DocumentTree>& tree, xmlNodePtr node, IXMLDOMNodeList** children);
HRESULT AppendChild(const std::shared_ptr<DocumentTree>& tree, xmlNodePtr parent, IXMLDOMNode* newChild,
                    IXMLDOMNode** outNewChild);
HRESULT GetNodeText(xmlNodePtr node, BSTR* text);

const vnp::DispatchMembers& NoDispatchMembers();

template <class Interface>
class NodeMethods : public vnp::DispatchImpl<Interface>, public DomNodeAccess {
 public:
  NodeMethods() : vnp::DispatchImpl<Interface>(NoDispatchMembers()) {}

  HRESULT get_nodeName(BSTR* name) override { return GetNodeName(this->Node(), name); }
  HRESULT get_nodeType(DOMNodeType* type) override { return GetNodeType(this->Node(), type); }
  HRESULT get_childNodes(IXMLDOMNodeList** children) override {
    return GetChildNodes(this->Tree(), this->Node(), children);
  }
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
    return AppendChild(this->Tree(), this->Node(), newChild, outNewChild);
  }
  HRESULT get_text(BSTR* text) override { return GetNodeText(this->Node(), text); }

 protected:
  HRESULT InvokeMember(DISPID, vnp::DispatchCall&) override { return DISP_E_MEMBERNOTFOUND; }
};

}  // namespace vnp::msxml
