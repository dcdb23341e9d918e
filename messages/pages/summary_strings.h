// The string-table texts of the summary pages and the posted-message note.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

inline constexpr UINT IDS_CHECK_OUT = 1072;            // "Check out"
inline constexpr UINT IDS_LOCKED_BY = 1108;            // "Locked by '%s'"
inline constexpr UINT IDS_TIME_NOT_SPECIFIED = 1110;   // "Not specified"
inline constexpr UINT IDS_EVENT_TIME_RANGE = 1113;     // "from %s to %s"
inline constexpr UINT IDS_OCCURRENCE_COUNT = 1114;     // " for a total of %d occurrence(s)"
inline constexpr UINT IDS_POSTED_FOLDER_LINK = 1166;   // the HTML note with a link to the Outlook folder
inline constexpr UINT IDS_POSTED_FOLDER_PATH = 1225;   // "Outlook folder path: %s\r\n\r\n"
// The status notice when a summary's item cannot be fetched: the server code and the item's name.
inline constexpr UINT IDS_ITEM_DATA_NOT_RETRIEVED = 1233;

// The text of the support core's resource module; empty when it is missing.
std::u16string LoadSummaryString(UINT id);
