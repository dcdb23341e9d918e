// Values of the item summary pages that take more than one read of the item: links to the
// owner's and the last modifier's properties on the server, the icon or thumbnail of the
// item's content type, creation and modification times, an event's schedule, links to the
// containers that hold the item, the current version's comment, the client's images; and
// the URL helpers that the folder home pages share (file URLs).
//
// Texts are UTF-16 and unescaped unless a function says otherwise: the page builders escape
// them for the page they go into.
#pragma once

#include <string>
#include <string_view>

#include "inbound/calendar_event_record.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/types.h"

struct IItemObj;

// The script path of server URLs and the verbs the item URLs carry after it.
inline constexpr std::u16string_view kServerScriptPath = u"/vncgi/vn.py/";
inline constexpr std::u16string_view kVerbGet = u"Get";
inline constexpr std::u16string_view kVerbView = u"View";
inline constexpr std::u16string_view kVerbViewProps = u"ViewProps";
inline constexpr std::u16string_view kVerbCheckOut = u"CheckOut";

// The server version assumed, and the base URL left empty, when the item's server object
// cannot be had.
inline constexpr ULONG kUnknownServerVersion = 0x60000;
// Servers from this version on render documents under the class "Document".
inline constexpr ULONG kDocumentRenditionVersion = 0x30000;
// Generated URLs hold at most this many characters.
inline constexpr size_t kMaxPageUrlChars = 519;

// Owner link: the name (the owner text up to " (User-", its blank kept) and the URL of the
// owner's properties page ("<base up to the script path>ViewProps/User-n"). The base is the
// item's URL, or for URL objects (base class code 7) its first container's. 0 with a URL;
// 1 without (the name is then the whole owner text); E_FAIL for a URL object without a
// container (the name is set, no URL).
HRESULT GetItemOwnerLink(IItemObj* item, std::u16string* name, std::u16string* url);
// Modifier link: as the owner link with the last modifier's text and always the item's own
// URL; " " and " (User-4294967295)" mean no modifier (empty), user 0 gives an empty name and
// no URL (1).
HRESULT GetItemModifierLink(IItemObj* item, std::u16string* name, std::u16string* url);
// Splits "Name (User-n)": the name before " (User-" and the handle "User-n". Only "User-"
// followed by decimal digits, and the last ')', are accepted; false otherwise.
bool SplitUserText(std::u16string_view text, std::u16string* name, std::u16string* handle);

// Creation and modification times as long date, a blank and the time with seconds, in local
// time; the modification text only when the two dates differ.
void FormatItemTimes(IItemObj* item, std::u16string* creation, std::u16string* modification);

// The icon or thumbnail URL of the item ("<base>images/large/<icon>"), at most 519 characters.
std::u16string GetItemIconUrl(IItemObj* item);
// The icon file of a content type from the MIME table (case-insensitive), "image.png" for
// image types, else "page.png".
const char16_t* IconForContentType(std::u16string_view contentType);
// The rendition URL of an object's thumbnail: 1 with *out set, 0 when it cannot be built.
int BuildThumbnailUrl(ULONG serverVersion, std::u16string_view baseUrl, LONG typeCode, ULONG objectId,
                      std::u16string* out);
// The base, a '/' when missing, "vncgi/vn.py/" when the base lacks the script path, the
// tail: 1, or 0 when the whole would not fit 520 characters.
int JoinServerCgiPath(std::u16string_view base, std::u16string_view tail, std::u16string* out);

// The properties page of a URL object: its first container's URL up to the script path,
// "ViewProps/" and the object's handle. 0; E_FAIL without a container; E_UNEXPECTED when the
// container URL lacks the script path (out stays empty).
HRESULT GetLinkViewPropsUrl(IItemObj* item, std::u16string* out);

// Links to every container of the item, as HTML: "<a href="url">title</a>" joined by ", ",
// the title escaped and the URL kept only when its scheme is allowed. The result of the last
// URL read.
HRESULT BuildAppearsInLinks(IItemObj* item, std::u16string* html);

// The comment of the document's current version (the last of its versions).
HRESULT GetCurrentVersionComment(IItemObj* item, std::u16string* comment);

// True when the repeat code means no repetition: "0" (the server's code), empty, or "None".
bool IsNoRepeat(std::u16string_view repeat);
// The three event texts of the pages: date (short date, or empty), time ("from %s to %s",
// or "Not specified") and frequency (" for a total of %d occurrence(s)", or empty).
struct EventTexts {
  std::u16string date;
  std::u16string time;
  std::u16string frequency;
};
EventTexts MakeEventTexts(const EventRecurrence& event);
std::u16string FormatEventDate(WORD month, WORD day, WORD year);
std::u16string FormatEventTimeRange(WORD firstHour, WORD firstMinute, WORD secondHour, WORD secondMinute);

// Formats a SYSTEMTIME with GetDateFormatW and GetTimeFormatW (user default locale).
class LocalDateTimeText {
 public:
  static constexpr BYTE kNoDate = 0x1;
  static constexpr BYTE kNoTime = 0x2;
  LocalDateTimeText(const SYSTEMTIME& time, BYTE parts) : time_(time), parts_(parts) {}
  // The date and the time joined by a blank; empty when a call fails.
  std::u16string Format(DWORD dateFlags, DWORD timeFlags) const;

 private:
  SYSTEMTIME time_;
  BYTE parts_;
};

// The verb segment of a server URL (the one right after "/vncgi/vn.py/") replaced: 1 with
// *out set when the segment is exactly `verb`, 0 with *out untouched otherwise. Nothing else
// in the URL (host, path, handle) is touched.
int ReplaceUrlVerb(std::u16string_view url, std::u16string_view verb, std::u16string_view replacement,
                   std::u16string* out);

// "file:///" and the path with '\' as '/', ':' as '|' and ' ' as "%20".
std::u16string MakeFileUrl(std::u16string_view path);
// The file URL of one of the client's images (machine-wide "Data.OLClient" folder).
std::u16string MakeClientImageUrl(std::u16string_view fileName);

// Every blank becomes '_'.
void ReplaceSpacesWithUnderscores(std::u16string& text);
