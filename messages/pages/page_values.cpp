/*
 * Turns the properties of server items and calendar events into the names, links, icons, dates and
 * other texts of message pages. The link functions take a user text or a handle and append it to
 * the script path found in an item's or container's URL. The icon and thumbnail functions choose a
 * picture by content type, server version and class. Dates and times are formatted by FormatOne in
 * the user's locale. No state is kept between calls.
 */
#include "messages/pages/page_values.h"

#include <cstdio>

#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"
#include "support/client_data_location.h"
#include "messages/pages/page_values_html.h"
#include "messages/pages/summary_item_reads.h"
#include "messages/pages/summary_strings.h"
#include "platform/ole/dates.h"
#include "platform/win32/kernel/files.h"
#include "state/service_settings.h"
#include "server/object_handles.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "support/wide_strings.h"

namespace {

constexpr LONG kUrlObjectClassCode = 7;
constexpr LONG kDocumentClassCode = 3;
constexpr std::u16string_view kUserPrefix = u"(User-";
constexpr std::u16string_view kNoUserText = u" (User-4294967295)";
constexpr std::u16string_view kRenditionVerb = u"vnweb/GetRendition";
constexpr std::u16string_view kRenditionTail = u"/thumb";
constexpr std::u16string_view kScriptPathNoSlash = u"/vncgi/vn.py";
constexpr std::u16string_view kScriptTail = u"vncgi/vn.py/";
constexpr std::u16string_view kImageContentTypePrefix = u"image/";
constexpr size_t kJoinLimit = 520;
// The server's object id that makes a handle text name the bare class.
constexpr ULONG kClassOnlyId = 0xFFFFFFFF;
constexpr const WCHAR* kThumbnailSetting = u"SummaryShowsThumbnail";

struct MimeIcon {
  std::u16string_view type;
  const char16_t* icon;
};
// Matched as whole strings without regard to ASCII letter case. Image types are handled by prefix
// before this table is read.
constexpr MimeIcon kMimeIcons[] = {
    {u"application/octet-stream", u"binary.png"},  {u"application/eps", u"eps_icon.png"},
    {u"application/pdf", u"pdf.png"},              {u"application/msword", u"word.png"},
    {u"application/msoutlook", u"msoutlook.png"},  {u"application/vnd.ms-excel", u"msexcel.png"},
    {u"application/vnd.ms-powerpoint", u"ppt.png"}, {u"application/vnd.visio", u"msvisio.png"},
    {u"message/rfc822", u"msoutlook.png"},         {u"text/html", u"code.png"},
    {u"text/xml", u"code.png"},
};

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The URL up to and including the script path; empty when it has none.
std::u16string UpToScriptPath(std::u16string_view url) {
  const size_t at = url.find(kServerScriptPath);
  if (at == std::u16string_view::npos) return {};
  return std::u16string(url.substr(0, at + kServerScriptPath.size()));
}

// The URL of the item's first container; false when there is none.
bool FirstContainerUrl(IItemObj* item, std::u16string* url) {
  HeldRef<IItemObj> container;
  if (FAILED(GetFirstContainer(item, container.out())) || !container) return false;
  *url = ReadItemText(container.get(), &IItemObj::GetUrl);
  return true;
}

// Name and properties URL from a user text on a base URL: 0 with a URL, 1 without.
HRESULT LinkFromUserText(std::u16string_view text, std::u16string_view baseUrl, bool emptyForUserZero,
                         std::u16string* name, std::u16string* url) {
  url->clear();
  std::u16string handle;
  const std::u16string scriptBase = UpToScriptPath(baseUrl);
  if (!SplitUserText(text, name, &handle)) {
    *name = std::u16string(text);
    return 1;
  }
  // The search starts at index 5, behind "User-", so "User-0" and "User-00" count as user zero
  // while "User-10" does not.
  if (emptyForUserZero && handle.find_first_not_of(u'0', kUserPrefix.size() - 1) == std::u16string::npos) {
    name->clear();
    return 1;
  }
  // Without a script path no address can be built, so the name goes back to the full text, handle
  // included.
  if (scriptBase.empty()) {
    *name = std::u16string(text);
    return 1;
  }
  *url = scriptBase + std::u16string(kVerbViewProps) + u"/" + handle;
  return 0;
}

// Converts a UTC date to the user's time zone. When that second conversion fails, the UTC time is
// answered unchanged.
SYSTEMTIME LocalTimeOf(DATE date) {
  SYSTEMTIME universal = {};
  SYSTEMTIME local = {};
  if (!VariantTimeToSystemTime(date, &universal)) return universal;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) return universal;
  return local;
}

// The rendition part "vnweb/GetRendition/<class>-<id>/thumb".
std::u16string RenditionPart(std::u16string_view className, ULONG objectId) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(objectId));
  std::u16string part(kRenditionVerb);
  part += u"/";
  part += className;
  part += u"-";
  for (const char* p = number; *p; ++p) part += static_cast<char16_t>(*p);
  part += kRenditionTail;
  return part;
}

// Asks for the length first and then for the text. Both counts include the terminating null, so a
// ten-character date needs 11 and is resized to 10. Empty on failure.
std::u16string FormatOne(const SYSTEMTIME& time, DWORD flags, bool isDate) {
  const int needed = isDate ? GetDateFormatW(LOCALE_USER_DEFAULT, flags, &time, nullptr, nullptr, 0)
                            : GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &time, nullptr, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string text(static_cast<size_t>(needed), u'\0');
  const int written = isDate ? GetDateFormatW(LOCALE_USER_DEFAULT, flags, &time, nullptr, text.data(), needed)
                             : GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &time, nullptr, text.data(), needed);
  if (written <= 0) return {};
  text.resize(static_cast<size_t>(written - 1));
  return text;
}

}  // namespace

// Splits "Ann (User-12)" into the name "Ann ", with its trailing blank, and the handle "User-12".
// Both searches run from the end, so a parenthesis earlier in the name does not matter. The
// outputs stay untouched when the answer is false.
bool SplitUserText(std::u16string_view text, std::u16string* name, std::u16string* handle) {
  const size_t open = text.rfind(kUserPrefix);
  const size_t close = text.rfind(u')');
  if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open) return false;
  const std::u16string_view candidate = text.substr(open + 1, close - open - 1);  // "User-n"
  // The prefix holds no closing parenthesis, so with close behind open at least "User-" lies
  // between them and this substr cannot start past the end.
  const std::u16string_view digits = candidate.substr(kUserPrefix.size() - 1);
  if (digits.empty()) return false;
  for (char16_t c : digits)
    if (c < u'0' || c > u'9') return false;
  *name = std::u16string(text.substr(0, open));
  *handle = std::u16string(candidate);
  return true;
}

// An item of base class kUrlObjectClassCode takes its base URL from its first container, others
// from themselves. If no container is found, the name is still filled in and the answer is E_FAIL;
// otherwise 0 means a link and 1 none.
HRESULT GetItemOwnerLink(IItemObj* item, std::u16string* name, std::u16string* url) {
  name->clear();
  url->clear();
  if (!item) return E_INVALIDARG;
  const std::u16string owner = ReadItemText(item, &IItemObj::GetOwner);
  LONG baseCode = 0;
  item->GetBaseClassCode(&baseCode);
  std::u16string baseUrl;
  if (baseCode == kUrlObjectClassCode) {
    if (!FirstContainerUrl(item, &baseUrl)) {
      std::u16string handle;
      if (!SplitUserText(owner, name, &handle)) *name = owner;
      return E_FAIL;
    }
  } else {
    baseUrl = ReadItemText(item, &IItemObj::GetUrl);
  }
  return LinkFromUserText(owner, baseUrl, false, name, url);
}

// Like the owner's link, except that a single blank, the kNoUserText value and user zero give
// neither name nor link and answer 1.
HRESULT GetItemModifierLink(IItemObj* item, std::u16string* name, std::u16string* url) {
  name->clear();
  url->clear();
  if (!item) return E_INVALIDARG;
  const std::u16string modifier = ReadItemText(item, &IItemObj::GetLastModifier);
  if (modifier == u" " || modifier == kNoUserText) return 1;
  return LinkFromUserText(modifier, ReadItemText(item, &IItemObj::GetUrl), true, name, url);
}

// When a wanted part cannot be formatted the whole text is empty, so a caller does not get half of
// it.
std::u16string LocalDateTimeText::Format(DWORD dateFlags, DWORD timeFlags) const {
  std::u16string date;
  std::u16string time;
  if (!(parts_ & kNoDate)) {
    date = FormatOne(time_, dateFlags, true);
    if (date.empty()) return {};
  }
  if (!(parts_ & kNoTime)) {
    time = FormatOne(time_, timeFlags, false);
    if (time.empty()) return {};
  }
  if (!date.empty() && !time.empty()) return date + u" " + time;
  return date.empty() ? time : date;
}

// Both texts show the long date and the time in local time. The modification text stays empty when
// the two dates are equal, so an unchanged item shows one date.
void FormatItemTimes(IItemObj* item, std::u16string* creation, std::u16string* modification) {
  creation->clear();
  modification->clear();
  if (!item) return;
  DATE created = 0;
  DATE modified = 0;
  const bool hasCreated = SUCCEEDED(item->GetCreationDate(&created));
  const bool hasModified = SUCCEEDED(item->GetModificationDate(&modified));
  if (hasCreated) *creation = LocalDateTimeText(LocalTimeOf(created), 0).Format(DATE_LONGDATE, 0);
  // Unordered values (NaN) do not compare equal either.
  if (hasModified && !(created == modified))
    *modification = LocalDateTimeText(LocalTimeOf(modified), 0).Format(DATE_LONGDATE, 0);
}

const char16_t* IconForContentType(std::u16string_view contentType) {
  // Tested before the table so that image subtypes such as image/png or IMAGE/GIF share one icon;
  // GetItemIconUrl tells images by this very answer.
  if (contentType.size() >= kImageContentTypePrefix.size() &&
      EqualsNoCase(contentType.substr(0, kImageContentTypePrefix.size()), kImageContentTypePrefix))
    return u"image.png";
  for (const MimeIcon& row : kMimeIcons)
    if (EqualsNoCase(contentType, row.type)) return row.icon;
  return u"page.png";
}

// Adds a slash where the base does not end in one, and the script path where the base lacks it.
// Without that path, a base of 100 and a tail of 40 characters count 100 + 40 + 13 + 2 = 155,
// within the limit. Beyond it the answer is 0 and the output is untouched.
int JoinServerCgiPath(std::u16string_view base, std::u16string_view tail, std::u16string* out) {
  const bool hasScript = base.find(kScriptPathNoSlash) != std::u16string_view::npos;
  const size_t extra = hasScript ? 0 : kScriptTail.size() + 1;
  if (tail.size() + extra + base.size() + 2 > kJoinLimit) return 0;
  std::u16string joined(base);
  if (joined.empty() || joined.back() != u'/') joined += u'/';
  if (!hasScript) joined += kScriptTail;
  joined += tail;
  *out = std::move(joined);
  return 1;
}

int BuildThumbnailUrl(ULONG serverVersion, std::u16string_view baseUrl, LONG typeCode, ULONG objectId,
                      std::u16string* out) {
  std::u16string url;
  // Documents of a new enough server, or with version 0, put the fixed class name directly on the
  // base URL, as in "vnweb/GetRendition/Document-12/thumb"; the rest go through the script path.
  if ((serverVersion == 0 || serverVersion >= kDocumentRenditionVersion) && typeCode == kDocumentClassCode) {
    url = std::u16string(baseUrl) + RenditionPart(u"Document", objectId);
  } else {
    if (baseUrl.empty()) return 0;
    VNXITEM_NumericHandleOfCustomClass classHandle(typeCode, kClassOnlyId);
    const WCHAR* className = classHandle.GetClassName();
    if (!className || !className[0]) return 0;
    if (!JoinServerCgiPath(baseUrl, RenditionPart(className, objectId), &url)) return 0;
  }
  if (url.size() > kMaxPageUrlChars) return 0;
  *out = std::move(url);
  return 1;
}

std::u16string GetItemIconUrl(IItemObj* item) {
  if (!item) return {};
  ULONG version = kUnknownServerVersion;
  std::u16string baseUrl;
  {
    HeldRef<IServerObject> server;
    if (SUCCEEDED(item->GetServerObject(server.out())) && server) {
      if (FAILED(server->GetVersion(&version))) version = kUnknownServerVersion;
      BSTR url = nullptr;
      if (SUCCEEDED(server->GetUrl(&url)) && url) baseUrl = url;
      SysFreeString(url);
    }
  }
  LONG baseCode = 0;
  item->GetBaseClassCode(&baseCode);
  ULONG objectId = 0;
  item->GetObjectId(&objectId);
  const std::u16string contentType = ReadItemText(item, &IItemObj::GetContentType);
  std::u16string_view icon = IconForContentType(contentType);
  // The setting is read only for images, and a thumbnail URL that cannot be built falls back to
  // the plain icon.
  if (icon == u"image.png") {
    VNClientRegistryKey settings(kServiceSettingsSection);
    std::u16string thumbnail;
    if (settings.QueryDword(kThumbnailSetting, 0) != 0 &&
        BuildThumbnailUrl(version, baseUrl, baseCode, objectId, &thumbnail))
      return thumbnail;
  }
  std::u16string url = baseUrl + u"images/large/" + std::u16string(icon);
  if (url.size() > kMaxPageUrlChars) url.resize(kMaxPageUrlChars);
  return url;
}

// The link starts from the container's URL, not the item's own. E_FAIL means no item or container,
// E_UNEXPECTED a container URL without the script path.
HRESULT GetLinkViewPropsUrl(IItemObj* item, std::u16string* out) {
  out->clear();
  std::u16string containerUrl;
  if (!item || !FirstContainerUrl(item, &containerUrl)) return E_FAIL;
  const std::u16string base = UpToScriptPath(containerUrl);
  if (base.empty()) return E_UNEXPECTED;
  *out = base + std::u16string(kVerbViewProps) + u"/" + ReadItemText(item, &IItemObj::GetHandle);
  return S_OK;
}

// Appends to the html without clearing it. A container whose URL cannot be read still gets its
// link written, then ends the loop with that failure as the answer.
HRESULT BuildAppearsInLinks(IItemObj* item, std::u16string* html) {
  if (!item) return E_INVALIDARG;
  HeldRef<IItemCollection> containers;
  HRESULT result = item->GetChildren(vnclient::kChildrenContainers, containers.out());
  if (FAILED(result) || !containers) return FAILED(result) ? result : E_FAIL;
  LONG count = 0;
  containers->GetCount(&count);
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  containers->Reset(&atEnd);
  for (LONG index = 0; index < count; ++index) {
    HeldRef<IItemObj> container;
    if (FAILED(containers->Next(&atEnd, container.out())) || !container) break;
    const std::u16string title = ReadItemText(container.get(), &IItemObj::GetDisplayName);
    BSTR url = nullptr;
    result = container->GetUrl(&url);
    const std::u16string urlText = url ? url : u"";
    SysFreeString(url);
    *html += u"<a href=\"" + SafeUrlAttribute(urlText) + u"\">" + HtmlEscapeText(title) + u"</a>";
    if (FAILED(result)) break;
    if (index + 1 < count) *html += u", ";
  }
  return result;
}

HRESULT GetCurrentVersionComment(IItemObj* item, std::u16string* comment) {
  comment->clear();
  if (!item) return E_INVALIDARG;
  ULONG oldFlags = 0;
  item->GetFetchFlags(&oldFlags);
  // The version flag is added only for this fetch, and the old flags go back before the result is
  // looked at, so a failed fetch does not leave them changed.
  item->SetFetchFlags(oldFlags | vnclient::kFetchVersions);
  LONG status = 0;
  const HRESULT fetched = item->FetchChildren(vnclient::kFetchVersions, &status);
  item->SetFetchFlags(oldFlags);
  if (fetched != S_OK) return E_FAIL;
  HeldRef<IItemCollection> versions;
  HRESULT result = item->GetChildren(vnclient::kChildrenVersions, versions.out());
  if (FAILED(result) || !versions) return FAILED(result) ? result : E_FAIL;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  versions->Reset(&atEnd);
  IItemObj* last = nullptr;
  while (atEnd == VARIANT_FALSE) {
    IItemObj* next = nullptr;
    if (FAILED(versions->Next(&atEnd, &next)) || !next) break;
    // Each reference is held until a later one replaces it, so the last version is still
    // referenced when its summary is read.
    SafeRelease(last);
    last = next;
  }
  if (!last) return E_FAIL;
  BSTR summary = nullptr;
  result = last->GetSummary(&summary);
  last->Release();
  if (SUCCEEDED(result) && summary) *comment = summary;
  SysFreeString(summary);
  return result;
}

// An absent repeat, "0" and "None" in whatever letter case count as no repeat.
bool IsNoRepeat(std::u16string_view repeat) { return repeat.empty() || repeat == u"0" || EqualsNoCase(repeat, u"None"); }

// The zeroed weekday does not matter, as GetDateFormatW works it out from the date. A date it
// refuses gives an empty text.
std::u16string FormatEventDate(WORD month, WORD day, WORD year) {
  SYSTEMTIME time = {};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  return LocalDateTimeText(time, LocalDateTimeText::kNoTime).Format(DATE_SHORTDATE, 0);
}

std::u16string FormatEventTimeRange(WORD firstHour, WORD firstMinute, WORD secondHour, WORD secondMinute) {
  SYSTEMTIME first = {};
  first.wYear = 2000;
  first.wMonth = 1;
  first.wDay = 1;
  SYSTEMTIME second = first;
  first.wHour = firstHour;
  first.wMinute = firstMinute;
  second.wHour = secondHour;
  second.wMinute = secondMinute;
  const std::u16string from = LocalDateTimeText(first, LocalDateTimeText::kNoDate).Format(0, TIME_NOSECONDS);
  const std::u16string to = LocalDateTimeText(second, LocalDateTimeText::kNoDate).Format(0, TIME_NOSECONDS);
  WString text;
  if (!text.FormatResource(IDS_EVENT_TIME_RANGE, from.c_str(), to.c_str())) return {};
  return text.GetTextOrEmpty();
}

EventTexts MakeEventTexts(const EventRecurrence& event) {
  EventTexts texts;
  // The ranges make the casts to WORD lossless. The day is not checked against the month, so 30
  // February gets as far as GetDateFormatW, fails there and leaves the date empty.
  if (event.year >= 1 && event.month >= 1 && event.day >= 1 && event.year <= 9999 && event.month <= 12 &&
      event.day <= 31)
    texts.date = FormatEventDate(static_cast<WORD>(event.month), static_cast<WORD>(event.day),
                                 static_cast<WORD>(event.year));
  constexpr LONG kMinutesPerDay = 24 * 60;
  // Start and end are minutes since midnight: 810 and 900 give 13:30 and 15:00. If either is
  // negative or reaches 1440, the whole range becomes the not-specified text.
  if (event.hasTime && event.start >= 0 && event.end >= 0 && event.start < kMinutesPerDay &&
      event.end < kMinutesPerDay) {
    texts.time = FormatEventTimeRange(static_cast<WORD>(event.start / 60), static_cast<WORD>(event.start % 60),
                                      static_cast<WORD>(event.end / 60), static_cast<WORD>(event.end % 60));
  } else {
    texts.time = LoadSummaryString(IDS_TIME_NOT_SPECIFIED);
  }
  if (!IsNoRepeat(event.repeat) && event.repetitions != 0) {
    WString text;
    if (text.FormatResource(IDS_OCCURRENCE_COUNT, static_cast<int>(event.repetitions))) texts.frequency = text.GetTextOrEmpty();
  }
  return texts;
}

// Replaces the path segment right after the script path when it equals the verb exactly and a
// slash follows. With "Get" and "View", "Get/File-3" becomes "View/File-3", whereas
// "GetAll/File-3" or a bare "Get" answers 0 and leaves the output alone.
int ReplaceUrlVerb(std::u16string_view url, std::u16string_view verb, std::u16string_view replacement,
                   std::u16string* out) {
  const size_t script = url.find(kServerScriptPath);
  if (script == std::u16string_view::npos) return 0;
  const size_t start = script + kServerScriptPath.size();
  const size_t end = url.find(u'/', start);
  if (end == std::u16string_view::npos || url.substr(start, end - start) != verb) return 0;
  *out = std::u16string(url.substr(0, start)) + std::u16string(replacement) + std::u16string(url.substr(end));
  return 1;
}

std::u16string MakeFileUrl(std::u16string_view path) {
  std::u16string url = u"file:///";
  for (char16_t c : path) {
    switch (c) {
      case u'\\': url += u'/'; break;
      case u':': url += u'|'; break;
      case u' ': url += u"%20"; break;
      default: url += c; break;
    }
  }
  return url;
}

std::u16string MakeClientImageUrl(std::u16string_view fileName) {
  WCHAR folder[MAX_PATH] = {0};
  // A nonzero answer counts as failure: the folder is emptied so that nothing left in the buffer
  // is used, and the URL then holds the file name alone.
  if (GetClientDataLocation(folder) != 0) folder[0] = 0;
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += fileName;
  return MakeFileUrl(path);
}

// Works in place and keeps the length; other white space, such as tabs, stays.
void ReplaceSpacesWithUnderscores(std::u16string& text) {
  for (char16_t& c : text)
    if (c == u' ') c = u'_';
}
