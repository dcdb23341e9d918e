// The bodies a message item record answers from its description (entry 8): compressed RTF
// built from HTML (a URL item's link page, a weblog entry's summary and description, or the
// description itself) and the plain body.
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi.h"

class MAPIPropValues;

// What the record's bodies depend on besides the record.
struct RecordBodyFacts {
  int family = 0;                      // class family code of the message class (7: appointment)
  int baseType = 0;                    // base type code of the item (7: URL)
  bool weblogEntry = false;            // the item is of the custom class "WeblogEntry"
  std::u16string url;                  // the item's URL (URL items)
  bool appointmentRtfFromText = false;  // option flags3 0x800: an appointment's RTF is its text
};

inline constexpr ULONG kRecordEntryDescription = 8;
inline constexpr ULONG kRecordEntrySummary = 4;
inline constexpr int kFamilyCodeAppointment = 7;
inline constexpr int kBaseTypeUrl = 7;
inline constexpr ULONG kOptions3AppointmentRtfFromText = 0x800;

// Text escaped for HTML content and double-quoted attributes.
std::u16string EscapeHtml(std::u16string_view text);
// String 1219 of a URL item: the description (the server's own HTML, as it stands) and a link
// to the URL, escaped. Only an http or https URL becomes a link; any other is shown as escaped
// text without one.
std::u16string FormatUrlItemHtml(std::u16string_view description, std::u16string_view url);

// The body of `tag` (PR_RTF_COMPRESSED, PR_BODY_A or PR_BODY_W) from the description and
// summary texts (null when the record has none): 0 with the value appended, 1 when there is
// nothing to answer.
HRESULT AddRecordBody(ULONG tag, const WCHAR* description, const WCHAR* summary, const RecordBodyFacts& facts,
                      MAPIPropValues& out);
