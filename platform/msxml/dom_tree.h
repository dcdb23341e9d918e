// The parsed tree behind a DOM document and its nodes: one libxml2 document, shared by
// the document object and every node object handed out for it, so a node stays valid
// while anyone holds it, even after its document object has loaded something else.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/ole/variant.h"

namespace vnp::msxml {

class DocumentTree {
 public:
  explicit DocumentTree(xmlDocPtr document) : document_(document) {}
  ~DocumentTree();
  DocumentTree(const DocumentTree&) = delete;
  DocumentTree& operator=(const DocumentTree&) = delete;

  // A document without nodes; null when memory runs out.
  static std::shared_ptr<DocumentTree> NewEmpty();
  // The tree of `size` bytes of a well-formed document (any encoding its declaration or
  // byte-order mark names), or null. Refused: a document type declaration (so no entity
  // can be declared and nothing outside the bytes is read) and sizes beyond libxml2's int.
  static std::shared_ptr<DocumentTree> Parse(const char* bytes, size_t size);

  // Takes ownership of a libxml2 document: the tree, or null (the document freed) when
  // memory runs out.
  static std::shared_ptr<DocumentTree> Own(xmlDocPtr document);

  xmlDocPtr Document() const { return document_; }
  xmlNodePtr Root() const { return reinterpret_cast<xmlNodePtr>(document_); }
  // Changes with every structural change, so node lists can tell their cache is stale.
  uint64_t Generation() const { return generation_; }

  // How many children the node has: counted at the first question, then kept up to date by
  // ChildMoved, so that asking again costs nothing.
  long ChildCount(xmlNodePtr parent);
  // A child left `from` (null: it came from another tree) and was linked under `to`.
  void ChildMoved(xmlNodePtr from, xmlNodePtr to);

 private:
  xmlDocPtr document_;
  uint64_t generation_ = 0;
  std::unordered_map<xmlNodePtr, long> childCounts_;  // of the parents asked about
};

// UTF-8 text of libxml2 as a new BSTR (null for null text); E_OUTOFMEMORY when the
// string cannot be made.
HRESULT ReturnUtf8(const xmlChar* text, BSTR* out);

}  // namespace vnp::msxml
