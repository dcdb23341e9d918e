// Ribbon XML as an add-in's GetCustomUI answers it: any bytes either read as a ribbon of
// known elements within the depth bound or are refused with a reason.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "addins/ribbon_xml.h"

namespace {

void Check(const vnoutlook::RibbonXmlNode& node, int depth) {
  if (depth > vnoutlook::kRibbonXmlMaxDepth || node.attributes.count("id") == 0) abort();
  for (const vnoutlook::RibbonXmlNode& child : node.children) Check(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vnoutlook::RibbonXml ribbon;
  std::string error;
  if (!vnoutlook::ParseRibbonXml(std::string(reinterpret_cast<const char*>(data), size), &ribbon, &error)) {
    if (error.empty() || !ribbon.tabs.empty()) abort();
    return 0;
  }
  for (const vnoutlook::RibbonXmlNode& tab : ribbon.tabs) Check(tab, 4);
  return 0;
}
