/*
 * Builds the XML that describes the add-in's ribbon tab. RibbonXml walks the template once and
 * puts the next text of kRibbonTextIds, escaped by XmlEscaped, in place of each placeholder. Texts
 * are matched by position alone, so the template and the id list have to be changed together.
 */
#include "addin/ribbon_xml.h"

#include "platform/win32/kernel/text.h"

// The ids here must equal the constants in ribbon_state.h, and the callback names must be methods
// Office can find on the add-in object; both are plain text that no compiler checks. A new label
// or screentip needs its string id at the same position in kRibbonTextIds and a higher
// kRibbonTextCount.
const std::u16string_view kRibbonTemplate =
    u"<customUI xmlns=\"http://schemas.microsoft.com/office/2006/01/customui\" onLoad=\"OnLoad\" "
    u"loadImage=\"GetImage\">"
    u"<ribbon><tabs><tab id=\"VantorialTab\" label=\"%s\">"
    u"<group id=\"ViewGroup\" label=\"%s\">"
    u"<button id=\"ButtonRefresh\" size=\"large\" imageMso=\"Refresh\" label=\"%s\" screentip=\"%s\" "
    u"onAction=\"RefreshFolder\"/>"
    u"<button id=\"ButtonProperties\" size=\"large\" image=\"viewprop.ico\" label=\"%s\" screentip=\"%s\" "
    u"onAction=\"ShowProperties\"/>"
    u"</group>"
    u"<group id=\"DocumentGroup\" label=\"%s\">"
    u"<checkBox id=\"btnTmpVnLockState\" label=\"%s\" screentip=\"%s\" onAction=\"ChangeStateSelection\" "
    u"getPressed=\"GetPressed\" getEnabled=\"GetEnabled\"/>"
    u"<editBox id=\"editTmpVnLockOwner\" label=\"%s\" screentip=\"%s\" getText=\"GetLabelValue\" enabled=\"false\"/>"
    u"<button id=\"btnTmpVnCheckout\" size=\"large\" image=\"checkout.ico\" label=\"%s\" screentip=\"%s\" "
    u"onAction=\"CheckoutDocument\" getEnabled=\"GetEnabled\"/>"
    u"<button id=\"btnTmpVnRoute\" size=\"large\" label=\"%s\" image=\"routedoc.ico\" screentip=\"%s\" "
    u"onAction=\"RouteDocument\" getEnabled=\"GetEnabled\"/>"
    u"</group>"
    u"<group id=\"ToolsGroup\" label=\"%s\" getVisible=\"GetEnabled\">"
    u"<button id=\"ButtonImport\" size=\"large\" image=\"PstToVN.ico\" label=\"%s\" screentip=\"%s\" "
    u"onAction=\"PSTImport\" getEnabled=\"GetEnabled\"/>"
    u"<button id=\"ButtonExport\" size=\"large\" image=\"VnToLFS.ico\" label=\"%s\" screentip=\"%s\" "
    u"onAction=\"PSTExport\" getEnabled=\"GetEnabled\"/>"
    u"</group>"
    u"<group id=\"HelpGroup\" label=\"%s\">"
    u"<button id=\"ButtonHelp\" size=\"large\" image=\"help.ico\" label=\"%s\" onAction=\"ShowHelp\"/>"
    u"<button id=\"ButtonAbout\" size=\"large\" image=\"about.ico\" label=\"%s\" onAction=\"ShowAbout\"/>"
    u"</group>"
    u"</tab></tabs></ribbon></customUI>";

bool IsExplorerRibbon(const WCHAR* ribbonId) {
  return ribbonId != nullptr && lstrcmpiW(ribbonId, kExplorerRibbonId) == 0;
}

// Each source character is looked at once and the output is not scanned again, so the ampersand
// that opens an entity is not itself escaped. Passing a text through twice would escape it twice.
std::u16string XmlEscaped(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&':
        escaped += u"&amp;";
        break;
      case u'<':
        escaped += u"&lt;";
        break;
      case u'>':
        escaped += u"&gt;";
        break;
      case u'"':
        escaped += u"&quot;";
        break;
      case u'\'':
        escaped += u"&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::u16string RibbonXml(const std::function<std::u16string(UINT id)>& textOf) {
  static constexpr std::u16string_view kPlaceholder = u"%s";
  std::u16string xml;
  size_t from = 0;
  for (const UINT id : kRibbonTextIds) {
    const size_t at = kRibbonTemplate.find(kPlaceholder, from);
    // With more ids than placeholders, the surplus ids are not looked up at all.
    if (at == std::u16string_view::npos) break;
    xml.append(kRibbonTemplate.substr(from, at - from));
    xml += XmlEscaped(textOf(id));
    // The search goes on in the template, behind the placeholder, and not in the output. A text
    // that itself contains "%s" is therefore copied as it is and does not use up the next id.
    from = at + kPlaceholder.size();
  }
  // Adds the markup after the last replaced placeholder, which includes the closing tags.
  xml.append(kRibbonTemplate.substr(from));
  return xml;
}
