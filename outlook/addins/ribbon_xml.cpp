/*
 * Turns ribbon XML into a tree of plain strings and refuses the text at the first thing it does
 * not expect. The text passes a size check, the libxml2 parse, a check for a document type
 * declaration and a depth check before Reader walks it. Reader goes down through the fixed outer
 * elements and then recursively through tabs, groups and controls, with one rule table deciding
 * which parent and attributes an element may have. The result owns copies of its strings, so the
 * libxml2 document is freed before the parser returns.
 */
#include "addins/ribbon_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace vnoutlook {
namespace {

// Each element has one permitted parent, which Reader::Element compares by name.
struct ElementRule {
  const char* name;
  const char* parent;
  std::vector<const char*> attributes;
};

// The ribbon host builds on these rules: an element added here also needs a place in Ribbon::Tabs,
// and a new callback attribute an entry in the list in Ribbon::Load and a shape in ShapeOf.
const ElementRule kRules[] = {
    {"tab", "tabs", {"id", "label", "getVisible"}},
    {"group", "tab", {"id", "label", "getVisible"}},
    {"button", "group",
     {"id", "label", "screentip", "size", "image", "imageMso", "enabled", "onAction", "getEnabled", "getVisible"}},
    {"checkBox", "group",
     {"id", "label", "screentip", "image", "imageMso", "enabled", "onAction", "getEnabled", "getPressed",
      "getVisible"}},
    {"editBox", "group", {"id", "label", "screentip", "image", "imageMso", "enabled", "getEnabled", "getText", "getVisible"}},
};

// Null becomes an empty string; libxml2 gives null for an attribute with an empty value.
std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

bool IsCustomUi(const xmlNode* node) {
  return node->ns != nullptr && Text(node->ns->href) == kCustomUiNamespace;
}

const ElementRule* RuleFor(const std::string& element) {
  for (const ElementRule& rule : kRules) {
    if (element == rule.name) return &rule;
  }
  return nullptr;
}

class Reader {
 public:
  explicit Reader(std::string* error) : error_(error) {}

  bool Root(const xmlNode* root, RibbonXml* ribbon) {
    if (root == nullptr || !IsCustomUi(root) || Text(root->name) != "customUI") return Fail("the root is not customUI");
    for (const xmlAttr* attribute = root->properties; attribute != nullptr; attribute = attribute->next) {
      const std::string name = Text(attribute->name);
      const std::string value = Value(attribute);
      // Attributes with a namespace prefix are refused even if the local name is known. The xmlns
      // declaration itself does not turn up here, as libxml2 keeps declarations apart from the
      // properties.
      if (attribute->ns != nullptr) return Fail("unknown attribute " + name + " on customUI");
      if (name == "onLoad") {
        ribbon->onLoad = value;
      } else if (name == "loadImage") {
        ribbon->loadImage = value;
      } else {
        return Fail("unknown attribute " + name + " on customUI");
      }
    }
    // customUI > ribbon > tabs > tab
    for (const xmlNode* child = FirstElement(root->children); child != nullptr; child = FirstElement(child->next)) {
      if (!Expect(child, "ribbon") || !NoAttributes(child)) return false;
      for (const xmlNode* tabs = FirstElement(child->children); tabs != nullptr; tabs = FirstElement(tabs->next)) {
        if (!Expect(tabs, "tabs") || !NoAttributes(tabs)) return false;
        for (const xmlNode* tab = FirstElement(tabs->children); tab != nullptr; tab = FirstElement(tab->next)) {
          RibbonXmlNode node;
          // The root counts as depth 1, ribbon as 2 and tabs as 3, so a tab stands at 4, a group
          // at 5 and a control at 6.
          if (!Element(tab, "tabs", 4, &node)) return false;
          ribbon->tabs.push_back(std::move(node));
        }
      }
    }
    return true;
  }

 private:
  bool Fail(const std::string& message) {
    *error_ = message;
    return false;
  }

  static std::string Value(const xmlAttr* attribute) {
    // The string is allocated by libxml2 and has to be copied before xmlFree.
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    std::string text = Text(value);
    xmlFree(value);
    return text;
  }

  // The next element, skipping text, comments and blanks; other content refuses the ribbon.
  const xmlNode* FirstElement(const xmlNode* node) {
    for (; node != nullptr; node = node->next) {
      if (node->type == XML_ELEMENT_NODE) return node;
    }
    return nullptr;
  }

  bool Expect(const xmlNode* node, const char* name) {
    if (!IsCustomUi(node) || Text(node->name) != name) {
      return Fail("unknown element " + Text(node->name) + " where " + name + " belongs");
    }
    return true;
  }

  // Names the first attribute in the error, which is enough to refuse the element.
  bool NoAttributes(const xmlNode* node) {
    return node->properties == nullptr || Fail("unknown attribute " + Text(node->properties->name) + " on " +
                                               Text(node->name));
  }

  // Reads one element and, through itself, its children into out. On failure out may be half
  // filled; ParseRibbonXml empties the ribbon then.
  bool Element(const xmlNode* node, const char* parent, int depth, RibbonXmlNode* out) {
    if (depth > kRibbonXmlMaxDepth) return Fail("too deep");
    const std::string name = Text(node->name);
    const ElementRule* rule = RuleFor(name);
    if (!IsCustomUi(node) || rule == nullptr || std::strcmp(rule->parent, parent) != 0) {
      return Fail("unknown element " + name + " in " + parent);
    }
    out->element = name;
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      const std::string attributeName = Text(attribute->name);
      bool known = attribute->ns == nullptr;
      bool listed = false;
      for (const char* allowed : rule->attributes) listed = listed || attributeName == allowed;
      if (!known || !listed) return Fail("unknown attribute " + attributeName + " on " + name);
      out->attributes[attributeName] = Value(attribute);
    }
    // Flatten in the ribbon host reads the id with at() and relies on this check.
    if (out->attributes.count("id") == 0) return Fail(name + " without id");
    for (const xmlNode* child = FirstElement(node->children); child != nullptr; child = FirstElement(child->next)) {
      RibbonXmlNode made;
      // The element's own name becomes the parent to match. No rule names a control as parent, so
      // a button inside a button fails with: unknown element button in button.
      if (!Element(child, name.c_str(), depth + 1, &made)) return false;
      out->children.push_back(std::move(made));
    }
    return true;
  }

  std::string* error_;
};

// The deepest element nesting of the tree, stopping once past the bound.
int Depth(const xmlNode* node, int depth) {
  // A node past the bound returns its own depth without visiting its children, so the recursion
  // stops at kRibbonXmlMaxDepth + 1, which is 13.
  int deepest = depth;
  for (const xmlNode* child = node->children; child != nullptr && deepest <= kRibbonXmlMaxDepth; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) deepest = std::max(deepest, Depth(child, depth + 1));
  }
  return deepest;
}

}  // namespace

bool ParseRibbonXml(const std::string& utf8, RibbonXml* ribbon, std::string* error) {
  *ribbon = RibbonXml();
  // Checked before parsing, which also keeps the size within the int that xmlReadMemory takes.
  if (utf8.size() > kRibbonXmlMaxBytes) {
    *error = "too large";
    return false;
  }
  // No network, no DTD loading, entities left as they are; the parser's own depth limit
  // stays on (no XML_PARSE_HUGE).
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDoc* document = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), "ribbon.xml", nullptr, options);
  if (document == nullptr) {
    *error = "not well formed";
    return false;
  }
  bool read = false;
  const xmlNode* root = xmlDocGetRootElement(document);
  // A DOCTYPE is refused whatever it holds, so a ribbon cannot bring entity definitions of its
  // own.
  if (document->intSubset != nullptr) {
    *error = "a document type declaration";
  } else if (root != nullptr && Depth(root, 1) > kRibbonXmlMaxDepth) {
    *error = "too deep";
  } else {
    read = Reader(error).Root(root, ribbon);
  }
  xmlFreeDoc(document);
  // Drops the tabs read before the failure, so the caller sees either a whole ribbon or an empty
  // one.
  if (!read) *ribbon = RibbonXml();
  return read;
}

}  // namespace vnoutlook
