// The server's names of MAPI properties: a tag travels as the property "zpv_0x%08X" (the
// tag in upper-case hexadecimal), and the list of named-property tags an item carries as
// "zpv_OLCPropTags".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kServerNameTagList = u"zpv_OLCPropTags";

// "zpv_0x0037001F" for PR_SUBJECT_W.
std::u16string ServerPropNameOfTag(ULONG tag);
// The tag of a "zpv_0x%08X" name (the prefix spelled exactly so, eight hex digits in either
// case); 0 for any other name.
ULONG TagFromServerPropName(std::u16string_view name);
// The tags of a tag-list text: hexadecimal numbers ("0x" optional) separated by commas,
// semicolons or blanks; zero and malformed numbers are left out.
std::vector<ULONG> ParseServerTagList(std::u16string_view text);
