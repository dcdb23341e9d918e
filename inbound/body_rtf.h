// Compressed RTF bodies made from a body a message holds only in another form: HTML
// encapsulated in RTF (the "\fromhtml1" form, from which Outlook restores the HTML), and plain
// text as the RTF that MAPI's synchronisation writes for a plain body.
#pragma once

#include <string>
#include <string_view>

#include "storekit/properties/prop_values.h"

struct MAPIMsgSession;

// The HTML encapsulated in RTF (ASCII).
std::string EncapsulateHtmlInRtf(std::u16string_view html);
// Whether HTML text starts with the lower-case prefix (ASCII letters compared without case).
bool HtmlStartsWithNoCase(std::u16string_view text, std::u16string_view lowerPrefix);

// PR_RTF_COMPRESSED of the HTML, appended to `values`.
HRESULT AddHtmlBodyAsRtf(MAPIPropValues& values, std::u16string_view html);
// PR_RTF_COMPRESSED of the plain text, made on a message in memory of the session and
// appended to `values`.
HRESULT AddPlainBodyAsRtf(MAPIPropValues& values, MAPIMsgSession& session, std::u16string_view text);
