/*
 * Builds the summary page of a server item, as HTML or as plain text, by filling placeholders in a
 * template chosen by the item's kind. BuildHtml reads the common values first, then loads the
 * template, collects placeholder and value pairs and substitutes them in one go; optional sections
 * are small templates filled the same way and inserted as values. BuildText follows the same plan
 * with fewer values and no escaping. The public functions only choose the kind and the version
 * flag. The item must stay valid throughout, since sections read from it while the page is being
 * put together.
 */
#include "messages/pages/summary_pages.h"

#include <string_view>

#include "vnclient/item.h"
#include "messages/pages/page_values.h"
#include "messages/pages/page_values_html.h"
#include "messages/pages/page_values_templates.h"
#include "messages/pages/summary_item_reads.h"
#include "messages/pages/summary_strings.h"
#include "support/interface_refs.h"
#include "support/wide_strings.h"

namespace {

constexpr LONG kFileTypeCode = 3;
// Has no page of its own: SummaryKindOf turns 7 into kObject, and ServicesUrl singles it out again
// for its link.
constexpr LONG kUrlObjectTypeCode = 7;
constexpr LONG kBulletinTypeCode = 8;
constexpr LONG kEventTypeCode = 10;

// Placeholders of the pages and their sections.
constexpr std::u16string_view kServerMapId = u"__VNServerMapId__";
constexpr std::u16string_view kItemUrl = u"__ItemURL__";
constexpr std::u16string_view kItemName = u"__ItemName__";
constexpr std::u16string_view kItemIconPath = u"__ItemIconPath__";
constexpr std::u16string_view kItemTitle = u"__ItemTitle__";
constexpr std::u16string_view kItemSummary = u"__ItemSummary__";
constexpr std::u16string_view kItemDescription = u"__ItemDescription__";
constexpr std::u16string_view kEventDate = u"__ItemEventDate__";
constexpr std::u16string_view kEventTime = u"__ItemEventTime__";
constexpr std::u16string_view kEventRepeats = u"__ItemEventRepeats__";
constexpr std::u16string_view kEventFrequency = u"__ItemEventFrequency__";
constexpr std::u16string_view kOwnerUrl = u"__ItemOwnerURL__";
constexpr std::u16string_view kOwnerName = u"__ItemOwnerName__";
constexpr std::u16string_view kCreationTime = u"__ItemCreationTime__";
constexpr std::u16string_view kModificationStatus = u"__ItemModificationStatus__";
constexpr std::u16string_view kVersionStatus = u"__ItemVersionStatus__";
constexpr std::u16string_view kAppearsIn = u"__ItemAppearsIn__";
constexpr std::u16string_view kServicesIconPath = u"__ServicesIconPath__";
constexpr std::u16string_view kServicesUrl = u"__ServicesURL__";
constexpr std::u16string_view kCheckoutUrl = u"__ItemCheckoutURL__";
constexpr std::u16string_view kCheckoutIconPath = u"__ItemCheckoutIconPath__";
constexpr std::u16string_view kCheckoutStatus = u"__ItemCheckoutStatus__";
constexpr std::u16string_view kModificationTime = u"__ItemModificationTime__";
constexpr std::u16string_view kUserUrl = u"__ItemUserURL__";
constexpr std::u16string_view kUserName = u"__ItemUserName__";
constexpr std::u16string_view kVersionComment = u"__ItemVersionComment__";
// The two container values are filled by BuildText only; BuildHtml offers kAppearsIn instead.
constexpr std::u16string_view kContainerName = u"__ItemContainerName__";
constexpr std::u16string_view kContainerUrl = u"__ItemContainerURL__";

struct TemplateNames {
  const WCHAR* html;
  const WCHAR* text;
};
// Indexed by the numeric value of SummaryKind, so the rows must stay in the enum's order and a new
// kind needs its row at the matching place.
constexpr TemplateNames kTemplates[] = {
    {u"OLClient\\SummaryFile.htm", u"OLClient\\SummaryFile.txt"},
    {u"OLClient\\SummaryEvent.htm", u"OLClient\\SummaryEvent.txt"},
    {u"OLClient\\SummaryBulletin.htm", u"OLClient\\SummaryBulletin.txt"},
    {u"OLClient\\SummaryObject.htm", u"OLClient\\SummaryObject.txt"},
};
constexpr const WCHAR* kSectionModify = u"OLClient\\SectionModify.htm";
constexpr const WCHAR* kSectionVersion = u"OLClient\\SectionVersion.htm";

const TemplateNames& TemplatesOf(SummaryKind kind) { return kTemplates[static_cast<int>(kind)]; }

// Takes the lowest digit first and puts each new one in front: 407 grows as "7", "07", "407". The
// loop body runs once before the test, so 0 gives "0" and not an empty text.
std::u16string DecimalText(ULONG value) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

// What every HTML page reads before its template.
struct HtmlValues {
  std::u16string url;
  std::u16string ownerName;
  std::u16string ownerUrl;
  std::u16string creation;
  std::u16string modification;
  std::u16string title;
  std::u16string summary;
  std::u16string description;
  // The file name and icon are read for files only, the event texts and repeat for events only;
  // for other kinds they stay empty.
  std::u16string fileName;
  std::u16string iconUrl;
  EventTexts event;
  std::u16string repeat;
  // Stays 0 if the read leaves it alone, and 0 is not the URL object code, so the item then gets
  // the ordinary services link.
  LONG typeCode = 0;
};

// Needs a non-null item, which BuildHtml has checked. A text that cannot be read is left empty and
// doesn't stop the page.
HtmlValues ReadHtmlValues(IItemObj* item, SummaryKind kind) {
  HtmlValues values;
  values.url = ReadItemText(item, &IItemObj::GetUrl);
  GetItemOwnerLink(item, &values.ownerName, &values.ownerUrl);
  FormatItemTimes(item, &values.creation, &values.modification);
  values.title = ReadItemText(item, &IItemObj::GetDisplayName);
  values.summary = ReadItemText(item, &IItemObj::GetSummary);
  values.description = ReadItemText(item, &IItemObj::GetDescription);
  item->GetBaseClassCode(&values.typeCode);
  if (kind == SummaryKind::kFile) {
    values.fileName = ReadItemText(item, &IItemObj::GetFileName);
    ReplaceSpacesWithUnderscores(values.fileName);
    values.iconUrl = GetItemIconUrl(item);
  }
  if (kind == SummaryKind::kEvent) {
    EventRecurrence event;
    ReadEventRecurrence(item, &event);
    values.event = MakeEventTexts(event);
    values.repeat = event.repeat;
  }
  return values;
}

// The last-change section, or empty.
std::u16string ModificationSection(IItemObj* item, const std::u16string& modification) {
  std::u16string name;
  std::u16string url;
  GetItemModifierLink(item, &name, &url);
  // The sentence needs both who and when, so one missing value drops the whole section. A missing
  // address does not: the name is still shown.
  if (name.empty() || modification.empty()) return {};
  std::u16string section;
  if (FAILED(LoadPageTemplate(kSectionModify, &section))) return {};
  return FillPlaceholders(section, {{kModificationTime, HtmlEscapeText(modification)},
                                    {kUserUrl, SafeUrlAttribute(url)},
                                    {kUserName, HtmlEscapeText(name)}});
}

// The current version's section, or empty.
std::u16string VersionSection(IItemObj* item, int versionFlag) {
  // Without the flag the versions were not fetched by BuildHtml, so the comment is not asked for.
  if (!versionFlag) return {};
  std::u16string comment;
  // Only a failed read drops the section; an empty comment that was read successfully still
  // produces it.
  if (FAILED(GetCurrentVersionComment(item, &comment))) return {};
  std::u16string section;
  if (FAILED(LoadPageTemplate(kSectionVersion, &section))) return {};
  return FillPlaceholders(section, {{kVersionComment, HtmlEscapeText(comment)}});
}

// The item's URL with its verb made "ViewProps"; for URL objects their properties page.
std::u16string ServicesUrl(IItemObj* item, SummaryKind kind, const HtmlValues& values) {
  std::u16string url;
  if (kind == SummaryKind::kObject && values.typeCode == kUrlObjectTypeCode) {
    if (FAILED(GetLinkViewPropsUrl(item, &url))) url.clear();
    return url;
  }
  // The verb to replace depends on the kind: a file's address is expected to carry kVerbGet, that
  // of an event, bulletin or other object kVerbView. If the replacement fails the link is left
  // empty.
  const std::u16string_view verb = kind == SummaryKind::kFile ? kVerbGet : kVerbView;
  if (!ReplaceUrlVerb(values.url, verb, kVerbViewProps, &url)) url.clear();
  return url;
}

// The lock owner's name: the text before " (User-n)" when it has that form.
std::u16string LockOwnerName(IItemObj* item) {
  const std::u16string owner = ReadItemText(item, &IItemObj::GetLockOwner);
  std::u16string name;
  std::u16string handle;
  return SplitUserText(owner, &name, &handle) ? name : owner;
}

// Adds the address, icon and label of the checkout link, which must agree with each other. A
// locked file leads to its properties with doclock.gif and the lock owner's name; an unlocked one
// leads to checkout with checkout.gif.
void AddCheckoutValues(IItemObj* item, const HtmlValues& values, PageValues& page) {
  LONG locked = 0;
  // A lock state that cannot be read counts as unlocked.
  const bool isLocked = SUCCEEDED(item->GetLockState(&locked)) && locked != 0;
  std::u16string url;
  if (!ReplaceUrlVerb(values.url, kVerbGet, isLocked ? kVerbViewProps : kVerbCheckOut, &url)) url.clear();
  std::u16string status;
  if (isLocked) {
    WString text;
    const std::u16string owner = LockOwnerName(item);
    // If the text cannot be formatted, the label stays empty while the icon and link are still
    // added.
    if (text.FormatResource(IDS_LOCKED_BY, owner.c_str())) status = text.GetTextOrEmpty();
  } else {
    status = LoadSummaryString(IDS_CHECK_OUT);
  }
  page.emplace_back(kCheckoutUrl, SafeUrlAttribute(url));
  page.emplace_back(kCheckoutIconPath, SafeUrlAttribute(MakeClientImageUrl(isLocked ? u"doclock.gif" : u"checkout.gif")));
  page.emplace_back(kCheckoutStatus, HtmlEscapeText(status));
}

// On failure *out is left untouched; it is assigned only after all values have been collected.
HRESULT BuildHtml(SummaryKind kind, IItemObj* item, std::u16string* out, int versionFlag) {
  if (!item || !out) return E_INVALIDARG;
  // The version comment needs version data, so the item is fetched again with that flag added to
  // those it has. This comes before any value is read, so the page shows one state of the item.
  // The results are not checked: a failed fetch leaves the page to be built from what the item
  // holds.
  if (kind == SummaryKind::kFile && versionFlag) {
    ULONG oldFlags = 0;
    item->GetFetchFlags(&oldFlags);
    item->SetFetchFlags(oldFlags | vnclient::kFetchVersions);
    LONG status = 0;
    item->Fetch(&status);
    // The flag is taken back so that later fetches by other users of this item do not ask for
    // versions as well.
    item->SetFetchFlags(oldFlags);
  }
  const HtmlValues values = ReadHtmlValues(item, kind);
  std::u16string page;
  const HRESULT loaded = LoadPageTemplate(TemplatesOf(kind).html, &page);
  if (FAILED(loaded)) return loaded;

  PageValues fill;
  // The map id is read from the item only when the template uses it; the tests for the
  // placeholders further down save reads in the same way.
  if (HasPlaceholder(page, kServerMapId)) {
    ULONG mapId = 0;
    item->GetServerMapId(&mapId);
    fill.emplace_back(kServerMapId, DecimalText(mapId));
  }
  // How a value is encoded depends on where it lands: addresses go through SafeUrlAttribute, plain
  // text through HtmlEscapeText, and the item's own HTML through SanitizeHtmlFragment. A new value
  // needs the matching one, since a "<" in a title put in raw would be read as markup.
  fill.emplace_back(kItemUrl, SafeUrlAttribute(values.url));
  if (kind == SummaryKind::kFile) {
    fill.emplace_back(kItemName, HtmlEscapeText(values.fileName));
    fill.emplace_back(kItemIconPath, SafeUrlAttribute(values.iconUrl));
  }
  fill.emplace_back(kItemTitle, HtmlEscapeText(values.title));
  // Files show the summary, events and bulletins the description, and other objects both.
  // BuildText makes the same choice, so the two must be changed together.
  if (kind == SummaryKind::kFile || kind == SummaryKind::kObject)
    fill.emplace_back(kItemSummary, SanitizeHtmlFragment(values.summary));
  if (kind != SummaryKind::kFile) fill.emplace_back(kItemDescription, SanitizeHtmlFragment(values.description));
  if (kind == SummaryKind::kEvent) {
    fill.emplace_back(kEventDate, HtmlEscapeText(values.event.date));
    fill.emplace_back(kEventTime, HtmlEscapeText(values.event.time));
    fill.emplace_back(kEventRepeats, HtmlEscapeText(values.repeat));
    fill.emplace_back(kEventFrequency, HtmlEscapeText(values.event.frequency));
  }
  fill.emplace_back(kOwnerUrl, SafeUrlAttribute(values.ownerUrl));
  fill.emplace_back(kOwnerName, HtmlEscapeText(values.ownerName));
  fill.emplace_back(kCreationTime, HtmlEscapeText(values.creation));
  // The section is finished HTML whose values were escaped when it was filled; escaping it again
  // here would show its tags as text.
  if (HasPlaceholder(page, kModificationStatus))
    fill.emplace_back(kModificationStatus, ModificationSection(item, values.modification));
  if (kind == SummaryKind::kFile && HasPlaceholder(page, kVersionStatus))
    fill.emplace_back(kVersionStatus, VersionSection(item, versionFlag));
  if (HasPlaceholder(page, kAppearsIn)) {
    std::u16string links;
    BuildAppearsInLinks(item, &links);
    // Inserted as it comes, so BuildAppearsInLinks has to deliver finished HTML.
    fill.emplace_back(kAppearsIn, std::move(links));
  }
  fill.emplace_back(kServicesIconPath, SafeUrlAttribute(MakeClientImageUrl(u"vndriver.gif")));
  fill.emplace_back(kServicesUrl, SafeUrlAttribute(ServicesUrl(item, kind, values)));
  if (kind == SummaryKind::kFile) AddCheckoutValues(item, values, fill);
  *out = FillPlaceholders(page, fill);
  return S_OK;
}

// Values go in unescaped because the page is plain text, where an "&amp;" would be shown
// literally.
HRESULT BuildText(SummaryKind kind, IItemObj* item, std::u16string* out) {
  if (!item || !out) return E_INVALIDARG;
  const std::u16string url = ReadItemText(item, &IItemObj::GetUrl);
  const std::u16string owner = ReadItemText(item, &IItemObj::GetOwner);
  const std::u16string summary = ReadItemText(item, &IItemObj::GetSummary);
  const std::u16string description = ReadItemText(item, &IItemObj::GetDescription);
  EventTexts event;
  std::u16string repeat;
  if (kind == SummaryKind::kEvent) {
    EventRecurrence recurrence;
    ReadEventRecurrence(item, &recurrence);
    event = MakeEventTexts(recurrence);
    repeat = recurrence.repeat;
  }
  HeldRef<IItemObj> container;
  const HRESULT found = GetFirstContainer(item, container.out());
  // The text page names the container, so an item without one fails here, whereas BuildHtml does
  // not ask for it.
  if (FAILED(found)) return found;
  const std::u16string containerName = ReadItemText(container.get(), &IItemObj::GetDisplayName);
  const std::u16string containerUrl = ReadItemText(container.get(), &IItemObj::GetUrl);
  std::u16string page;
  // Unlike in BuildHtml, a template that cannot be loaded is no failure: the answer is S_OK and
  // *out keeps what the caller passed in.
  if (FAILED(LoadPageTemplate(TemplatesOf(kind).text, &page))) return S_OK;

  PageValues fill;
  if (kind == SummaryKind::kFile || kind == SummaryKind::kObject) fill.emplace_back(kItemSummary, summary);
  if (kind != SummaryKind::kFile) fill.emplace_back(kItemDescription, description);
  if (kind == SummaryKind::kEvent) {
    fill.emplace_back(kEventDate, event.date);
    fill.emplace_back(kEventTime, event.time);
    fill.emplace_back(kEventRepeats, repeat);
    fill.emplace_back(kEventFrequency, event.frequency);
  }
  fill.emplace_back(kOwnerName, owner);
  fill.emplace_back(kItemUrl, url);
  fill.emplace_back(kContainerName, containerName);
  fill.emplace_back(kContainerUrl, containerUrl);
  *out = FillPlaceholders(page, fill);
  return S_OK;
}

}  // namespace

// Codes 3, 10 and 8 have pages of their own; every other code, such as 7 or an unread 0, gets the
// general object page.
SummaryKind SummaryKindOf(LONG typeCode) {
  switch (typeCode) {
    case kFileTypeCode: return SummaryKind::kFile;
    case kEventTypeCode: return SummaryKind::kEvent;
    case kBulletinTypeCode: return SummaryKind::kBulletin;
    default: return SummaryKind::kObject;
  }
}

// A nonzero versionFlag costs an extra fetch from the item and lets the version section appear.
HRESULT BuildFileSummaryHtml(IItemObj* item, std::u16string* out, int versionFlag) {
  return BuildHtml(SummaryKind::kFile, item, out, versionFlag);
}
// Passes 0 because the version section belongs to file pages alone.
HRESULT BuildEventSummaryHtml(IItemObj* item, std::u16string* out) { return BuildHtml(SummaryKind::kEvent, item, out, 0); }
HRESULT BuildBulletinSummaryHtml(IItemObj* item, std::u16string* out) {
  return BuildHtml(SummaryKind::kBulletin, item, out, 0);
}
HRESULT BuildObjectSummaryHtml(IItemObj* item, std::u16string* out) { return BuildHtml(SummaryKind::kObject, item, out, 0); }

HRESULT BuildFileSummaryText(IItemObj* item, std::u16string* out) { return BuildText(SummaryKind::kFile, item, out); }
HRESULT BuildEventSummaryText(IItemObj* item, std::u16string* out) { return BuildText(SummaryKind::kEvent, item, out); }
HRESULT BuildBulletinSummaryText(IItemObj* item, std::u16string* out) {
  return BuildText(SummaryKind::kBulletin, item, out);
}
HRESULT BuildObjectSummaryText(IItemObj* item, std::u16string* out) { return BuildText(SummaryKind::kObject, item, out); }

// The flag is dropped for kinds other than files, so an event asked for with flag 1 gives the same
// page as BuildEventSummaryHtml.
HRESULT BuildSummaryHtml(SummaryKind kind, IItemObj* item, std::u16string* out, int versionFlag) {
  return BuildHtml(kind, item, out, kind == SummaryKind::kFile ? versionFlag : 0);
}

// Takes no version flag, as BuildText never reads the version comment.
HRESULT BuildSummaryText(SummaryKind kind, IItemObj* item, std::u16string* out) { return BuildText(kind, item, out); }
