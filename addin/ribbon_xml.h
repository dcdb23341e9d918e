// The ribbon's XML: one tab of four groups whose 23 texts come from the add-in's string
// table, escaped so that no text can change the markup.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kExplorerRibbonId = u"Microsoft.Outlook.Explorer";

// The texts the template's placeholders take, in document order.
inline constexpr size_t kRibbonTextCount = 23;
inline constexpr UINT kRibbonTextIds[kRibbonTextCount] = {
    12144,                                       // tab
    12149, 12150, 12198, 12151, 12199,           // view group
    12152, 12153, 12192, 12154, 12193, 12155, 12194, 12156, 12195,  // document group
    12157, 12158, 12196, 12159, 12197,           // tools group
    12211, 12212, 12213};                        // help group

// The template; each "%s" takes the next text.
extern const std::u16string_view kRibbonTemplate;

// Whether Office asks for the explorer's ribbon (the id compared without regard to case).
bool IsExplorerRibbon(const WCHAR* ribbonId);
// The text as XML attribute content: & < > " ' as entities.
std::u16string XmlEscaped(std::u16string_view text);
// The template filled with the escaped texts of kRibbonTextIds, as textOf answers them.
std::u16string RibbonXml(const std::function<std::u16string(UINT id)>& textOf);
