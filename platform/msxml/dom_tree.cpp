#include "msxml/dom_tree.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/ole/bstr.h"
#include "platform/win32/kernel/utf.h"

namespace vnp::msxml {
namespace {

// No network, no messages on the host's error output. Entities are not substituted and no
// DTD is loaded; documents with a document type declaration are stopped before it is read.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Set through the parser context's private pointer when the document declares a type.
struct ParseState {
  bool declaresType = false;
};

void StopAtTypeDeclaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  static_cast<ParseState*>(parser->_private)->declaresType = true;
  xmlStopParser(parser);
}

void IgnoreMessage(void*, const char*, ...) {}

// libxml2 reports some errors (encodings, I/O) through its generic channel even with
// XML_PARSE_NOERROR: silenced on this thread while a document is parsed.
class QuietGenericErrors {
 public:
  QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void* context_;
};

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

DocumentTree::~DocumentTree() { xmlFreeDoc(document_); }

long DocumentTree::ChildCount(xmlNodePtr parent) {
  if (auto it = childCounts_.find(parent); it != childCounts_.end()) return it->second;
  long count = 0;
  for (xmlNodePtr child = parent->children; child; child = child->next) ++count;
  try {
    childCounts_.emplace(parent, count);
  } catch (const std::bad_alloc&) {
    // Not kept: counted again at the next question.
  }
  return count;
}

void DocumentTree::ChildMoved(xmlNodePtr from, xmlNodePtr to) {
  ++generation_;
  if (from == to) return;
  if (auto it = childCounts_.find(from); from && it != childCounts_.end()) --it->second;
  if (auto it = childCounts_.find(to); it != childCounts_.end()) ++it->second;
}

std::shared_ptr<DocumentTree> DocumentTree::Own(xmlDocPtr document) {
  if (!document) return nullptr;
  try {
    return std::make_shared<DocumentTree>(document);
  } catch (const std::bad_alloc&) {
    xmlFreeDoc(document);
    return nullptr;
  }
}

std::shared_ptr<DocumentTree> DocumentTree::NewEmpty() {
  InitialiseOnce();
  return Own(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
}

std::shared_ptr<DocumentTree> DocumentTree::Parse(const char* bytes, size_t size) {
  if (!bytes || size == 0 || size > static_cast<size_t>(INT_MAX)) return nullptr;
  InitialiseOnce();
  QuietGenericErrors quiet;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (!parser) return nullptr;
  ParseState state;
  parser->_private = &state;
  parser->sax->internalSubset = StopAtTypeDeclaration;
  xmlDocPtr document = xmlCtxtReadMemory(parser, bytes, static_cast<int>(size), nullptr, nullptr, kParseOptions);
  const bool wellFormed = parser->wellFormed != 0;
  xmlFreeParserCtxt(parser);
  if (document && (state.declaresType || !wellFormed || document->intSubset || document->extSubset)) {
    xmlFreeDoc(document);
    document = nullptr;
  }
  return Own(document);
}

HRESULT ReturnUtf8(const xmlChar* text, BSTR* out) {
  *out = nullptr;
  if (!text) return S_OK;
  try {
    const std::u16string wide = vnp::Utf8ToUtf16(reinterpret_cast<const char*>(text));
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vnp::msxml
