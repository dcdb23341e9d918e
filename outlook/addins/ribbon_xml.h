// Ribbon XML as the ribbon host reads it: the customUI namespace of 2006, its tab, group,
// button, checkBox and editBox elements and the attributes Office defines for them, as far
// as the add-ins use them. The text comes from a loaded library: its size and depth are
// bounded, it is parsed without network, DTD or entity expansion, and anything unknown
// refuses the whole ribbon.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vnoutlook {

constexpr char kCustomUiNamespace[] = "http://schemas.microsoft.com/office/2006/01/customui";
constexpr size_t kRibbonXmlMaxBytes = 256 * 1024;
constexpr int kRibbonXmlMaxDepth = 12;

struct RibbonXmlNode {
  std::string element;                            // "tab", "group", "button", "checkBox", "editBox"
  std::map<std::string, std::string> attributes;  // UTF-8, as written
  std::vector<RibbonXmlNode> children;            // a tab's groups, a group's controls
};

struct RibbonXml {
  std::string onLoad;
  std::string loadImage;
  std::vector<RibbonXmlNode> tabs;
};

// False with the reason when the text is not well formed, outside the bounds or has an
// element or attribute the host does not know.
bool ParseRibbonXml(const std::string& utf8, RibbonXml* ribbon, std::string* error);

}  // namespace vnoutlook
