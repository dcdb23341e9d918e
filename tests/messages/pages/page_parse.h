// A generated page as a browser would see it: parsed by libxml2's HTML parser, with the
// elements, attributes and texts the tests look for.
#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "messages/pages/page_values_html.h"

namespace vntest {

// The page code's wide text as UTF-8, the form parsed pages are compared in.
inline std::string U8(const std::u16string& text) { return WideToUtf8(text); }

class ParsedPage {
 public:
  explicit ParsedPage(const std::string& utf8) {
    document_ = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                               HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (document_) Collect(xmlDocGetRootElement(document_));
  }
  ~ParsedPage() {
    if (document_) xmlFreeDoc(document_);
  }
  ParsedPage(const ParsedPage&) = delete;
  ParsedPage& operator=(const ParsedPage&) = delete;

  bool Parsed() const { return document_ != nullptr; }
  size_t Count(const std::string& name) const {
    size_t count = 0;
    for (xmlNodePtr element : elements_) count += Name(element) == name;
    return count;
  }
  // The text inside the index-th element of that name ("" when there is none).
  std::string Text(const std::string& name, size_t index) const {
    xmlNodePtr element = Find(name, index);
    if (!element) return "";
    xmlChar* text = xmlNodeGetContent(element);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
  }
  std::string Attribute(const std::string& name, size_t index, const char* attribute) const {
    xmlNodePtr element = Find(name, index);
    if (!element) return "";
    xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(attribute));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
  }
  // Every element name, and every attribute as "element.attribute=value".
  std::vector<std::string> ElementNames() const {
    std::vector<std::string> names;
    for (xmlNodePtr element : elements_) names.push_back(Name(element));
    return names;
  }
  std::vector<std::string> Attributes() const {
    std::vector<std::string> out;
    for (xmlNodePtr element : elements_) {
      for (xmlAttrPtr a = element->properties; a; a = a->next) {
        xmlChar* value = xmlNodeListGetString(document_, a->children, 1);
        out.push_back(Name(element) + "." + reinterpret_cast<const char*>(a->name) + "=" +
                      (value ? reinterpret_cast<const char*>(value) : ""));
        xmlFree(value);
      }
    }
    return out;
  }
  // The whole text of the document.
  std::string AllText() const {
    if (!document_) return "";
    xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(document_));
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
  }

 private:
  static std::string Name(xmlNodePtr element) { return reinterpret_cast<const char*>(element->name); }
  void Collect(xmlNodePtr node) {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      elements_.push_back(node);
      Collect(node->children);
    }
  }
  xmlNodePtr Find(const std::string& name, size_t index) const {
    for (xmlNodePtr element : elements_)
      if (Name(element) == name && index-- == 0) return element;
    return nullptr;
  }

  xmlDocPtr document_ = nullptr;
  std::vector<xmlNodePtr> elements_;
};

}  // namespace vntest
