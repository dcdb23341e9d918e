/*
 * Maps property names to fixed property ids and back, from constant tables in which an entry's
 * place is its id: the first id of its table plus its index. FindFixedNamedPropId goes from a name
 * and an optional set to id and type, while FixedNamedPropName and FixedNamedPropEntry go back
 * from an id by subtracting the first one. Inserting, removing or moving an entry therefore
 * renumbers its neighbours. OutlookRangeSet stands apart and gives the set for a number by its
 * range. The tables are not changed at run time, so pointers handed out into them need no release.
 */
#include "storekit/properties/fixed_named_props.h"

#include "platform/win32/kernel/text.h"

#include <cstring>
#include <iterator>

// The set of all prefixed names, of the kKeyed1 names and of many product names. Sets are compared
// by value with IsEqualGUID, so a caller's own copy of the GUID matches too.
const GUID PS_PUBLIC_STRINGS = {0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID PS_INTERNET_HEADERS = {0x00020386, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Equal to OutlookSet(0x00062008), so the numbers 0x8500 to 0x85FF fall into this set as well.
const GUID PSETID_Common = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Equal to OutlookSet(0x00062002), the set of the numbers 0x8200 to 0x82FF.
const GUID PSETID_Appointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// No table below refers to this set or the next one: a name asked for under either gives -1, and
// neither is handed out for an id or a number.
const GUID kNumberedPropSet = {0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};
const GUID kProductPropSet = {0xE3526422, 0x7888, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

namespace {

// Local to this file, but a caller still reaches the kKeyed3 names by passing a GUID of the same
// value.
const GUID kMimeHeadersSet = {0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

// Builds the sets that differ only in their first field; the other fields are the same as in
// PS_PUBLIC_STRINGS.
constexpr GUID OutlookSet(ULONG first) { return {first, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// A block of numbers, both ends included, with the set it belongs to.
struct OutlookRange {
  ULONG first, last;
  GUID set;
};
// The blocks do not overlap, so their order does not affect the result. They leave gaps, such as
// 0x8300 to 0x84FF and 0x8600 to 0x86FF, for which there is no set. The blocks at 0x8900 and
// 0x8A00 share one set.
const OutlookRange kOutlookRanges[] = {
    {0x8000, 0x80FF, OutlookSet(0x00062004)}, {0x8100, 0x81FF, OutlookSet(0x00062003)},
    {0x8200, 0x82FF, OutlookSet(0x00062002)}, {0x8500, 0x85FF, OutlookSet(0x00062008)},
    {0x8700, 0x87FF, OutlookSet(0x0006200A)}, {0x8800, 0x88FF, OutlookSet(0x0006200B)},
    {0x8900, 0x89FF, OutlookSet(0x00062041)}, {0x8A00, 0x8AFF, OutlookSet(0x00062041)},
    {0x8B00, 0x8BFF, OutlookSet(0x0006200E)}, {0x8D00, 0x8DFF, OutlookSet(0x00062013)},
    {0x8F00, 0x8FFF, OutlookSet(0x00062014)}, {0x9000, 0x90FF, OutlookSet(0x00020329)},
};

// Entry k has the id kFixedNamedIdFirst + k: Content-Type at index 2 has kFixedNamedIdFirst + 2.
// The last field is null in five entries, so whoever reads it through FixedNamedPropEntry has to
// test it first.
const FixedNamedProp kProductProps[] = {
    {u"Keywords", PT_MV_UNICODE, &PS_PUBLIC_STRINGS, u"$OutlookPropContact"},
    {u"Location", PT_UNICODE, &PS_PUBLIC_STRINGS, u"$OutlookPropLocation"},
    {u"Content-Type", PT_UNICODE, &PS_INTERNET_HEADERS, nullptr},
    {u"Content-Class", PT_UNICODE, &PS_INTERNET_HEADERS, nullptr},
    {u"Locked", PT_BOOLEAN, &PS_PUBLIC_STRINGS, u"@IsLocked"},
    {u"User", PT_UNICODE, &PS_PUBLIC_STRINGS, u"@User"},
    {u"VN Owner", PT_UNICODE, &PS_PUBLIC_STRINGS, u"@Owner"},
    {u"VN Modified By", PT_UNICODE, &PS_PUBLIC_STRINGS, u"@ModifiedBy"},
    {u"Locked By", PT_UNICODE, &PS_PUBLIC_STRINGS, u"@LockedBy"},
    {u"Title", PT_UNICODE, &PS_PUBLIC_STRINGS, u"@Title"},
    {u"Author", PT_UNICODE, &PS_PUBLIC_STRINGS, u"@Author"},
    {u"VN Keywords", PT_UNICODE, &PS_PUBLIC_STRINGS, u"@Keywords"},
    {u"Record", PT_BOOLEAN, &PS_PUBLIC_STRINGS, u"@isRecord"},
    {u"CrawlSourceSupportMask", PT_LONG, &PSETID_Common, nullptr},
    {u"ArchiveSourceSupportMask", PT_LONG, &PSETID_Common, nullptr},
    {u"NoFolderScan", PT_LONG, &PSETID_Common, nullptr},
};
// Ties the table's length to the id range. FixedNamedPropEntry checks only the range before it
// indexes the table, so a missing entry would let it read past the end; an added one needs
// kProductPropIdLast raised with it.
static_assert(std::size(kProductProps) == kProductPropIdLast - kFixedNamedIdFirst + 1);

// One name of a table. In a prefixed table the text is only what follows the prefix.
// PT_UNSPECIFIED means the table fixes no type for the name, and it is handed to the caller as it
// stands.
struct FixedEntry {
  const WCHAR* text;
  ULONG type;
};
// A table of names that share a leading text; such names count as members of PS_PUBLIC_STRINGS.
struct PrefixedSet {
  ULONG first;
  const WCHAR* prefix;
  const FixedEntry* entries;
  size_t count;
};
// A table of names that mean something only together with their set, so that the same name may
// stand in two tables.
struct KeyedSet {
  ULONG first;
  const GUID* set;
  const FixedEntry* entries;
  size_t count;
};

// clang-format off
const FixedEntry kPrefixed1[] = {
    {u"office:outlook#storetypeprivate", PT_BOOLEAN},
    {u"office:outlook#ishidden", PT_UNSPECIFIED},
    {u"office:outlook#docoercion", PT_UNSPECIFIED},
    {u"office:outlook#hidefiltertab", PT_UNSPECIFIED},
    {u"office:outlook#showforward", PT_UNSPECIFIED},
    {u"office:outlook#showreply", PT_UNSPECIFIED},
    {u"office:outlook#noduplicatedocuments", PT_UNSPECIFIED},
    {u"office:outlook#noaclui", PT_UNSPECIFIED},
    {u"office:outlook#storetypeprivate", PT_UNSPECIFIED},
    {u"office:outlook#serverfoldersizes", PT_UNSPECIFIED},
    {u"office:outlook#allornonemtgupdatedlg", PT_UNSPECIFIED},
    {u"office:outlook#fixupfbfolder", PT_UNSPECIFIED},
    {u"office:designer#templatedescription", PT_UNSPECIFIED},
    {u"office:designer#Membership", PT_UNSPECIFIED},
    {u"office:office#doformlookup", PT_UNSPECIFIED},
    {u"exch-data:schema-uri", PT_UNSPECIFIED},
    {u"exch-data:schema-collection-ref", PT_UNSPECIFIED},
    {u"exch-data:baseschema", PT_UNSPECIFIED},
    {u"exch-data:expected-content-class", PT_UNSPECIFIED},
    {u"exch-data:default", PT_UNSPECIFIED},
    {u"exch-data:dictionary", PT_UNSPECIFIED},
    {u"exch-data:iscontentindexed", PT_UNSPECIFIED},
    {u"exch-data:isindexed", PT_UNSPECIFIED},
    {u"exch-data:ismultivalued", PT_UNSPECIFIED},
    {u"exch-data:isreadonly", PT_UNSPECIFIED},
    {u"exch-data:isrequired", PT_UNSPECIFIED},
    {u"exch-data:isvisible", PT_UNSPECIFIED},
    {u"exch-data:propertydef", PT_UNSPECIFIED},
    {u"exch-data:synchronize", PT_UNSPECIFIED},
    {u"exch-data:version", PT_UNSPECIFIED},
    {u"exch-data:closedexpectedcontentclasses", PT_UNSPECIFIED},
    {u"exch-data:codebase", PT_UNSPECIFIED},
    {u"exch-data:comclassid", PT_UNSPECIFIED},
    {u"exch-data:comprogid", PT_UNSPECIFIED},
    {u"exch-data:form", PT_UNSPECIFIED},
    {u"datatypes#type", PT_UNSPECIFIED},
    {u"xml-data#element", PT_UNSPECIFIED},
    {u"xml-data#extends", PT_UNSPECIFIED},
    {u"xml-data#name", PT_UNSPECIFIED},
    {u"publishing:BaseDoc", PT_UNSPECIFIED},
    {u"publishing:WorkingCopy", PT_UNSPECIFIED},
    {u"publishing:LastUnapprovedVersion", PT_UNSPECIFIED},
    {u"publishing:LastApprovedVersion", PT_UNSPECIFIED},
    {u"publishing:MainFolder", PT_UNSPECIFIED},
};
// Texts are compared whole, so "from" (0xA078) and "fromemail" (0xA079) do not get in each other's
// way.
const FixedEntry kPrefixed2[] = {
    {u"cc", PT_UNSPECIFIED},
    {u"bcc", PT_UNSPECIFIED},
    {u"calendar", PT_UNSPECIFIED},
    {u"contacts", PT_UNSPECIFIED},
    {u"content-disposition-type", PT_UNSPECIFIED},
    {u"content-media-type", PT_UNSPECIFIED},
    {u"deleteditems", PT_UNSPECIFIED},
    {u"drafts", PT_UNSPECIFIED},
    {u"from", PT_UNSPECIFIED},
    {u"fromemail", PT_UNSPECIFIED},
    {u"inbox", PT_UNSPECIFIED},
    {u"journal", PT_UNSPECIFIED},
    {u"msgfolderroot", PT_UNSPECIFIED},
    {u"notes", PT_UNSPECIFIED},
    {u"outbox", PT_UNSPECIFIED},
    {u"sender", PT_UNSPECIFIED},
    {u"senderemail", PT_UNSPECIFIED},
    {u"sendmsg", PT_UNSPECIFIED},
    {u"sentitems", PT_UNSPECIFIED},
    {u"special", PT_UNSPECIFIED},
    {u"tasks", PT_UNSPECIFIED},
    {u"reply-to", PT_UNSPECIFIED},
    {u"submitted", PT_UNSPECIFIED},
    {u"to", PT_UNSPECIFIED},
    {u"saveinsent", PT_UNSPECIFIED},
    {u"savedestination", PT_UNSPECIFIED},
    {u"junkemail", PT_UNSPECIFIED},
    {u"htmldescription", PT_UNSPECIFIED},
};
// "sequence" and "version" stand here twice. The search takes the first, so "sequence" gives
// 0xA0A0 with PT_LONG and "version" gives 0xA0A1; the later places, 0xA0B6 and 0xA0BB, still lead
// back to the same names. The repeats also hold the numbering: dropping "sequence" at index 22
// would move "timezone" from 0xA0B7 to 0xA0B6.
const FixedEntry kPrefixed3[] = {
    {u"sequence", PT_LONG},
    {u"version", PT_UNSPECIFIED},
    {u"attendeerole", PT_UNSPECIFIED},
    {u"busystatus", PT_UNSPECIFIED},
    {u"contact", PT_UNSPECIFIED},
    {u"contacturl", PT_UNSPECIFIED},
    {u"created", PT_UNSPECIFIED},
    {u"descriptionurl", PT_UNSPECIFIED},
    {u"duration", PT_UNSPECIFIED},
    {u"geolatitude", PT_UNSPECIFIED},
    {u"geolongitude", PT_UNSPECIFIED},
    {u"instancetype", PT_UNSPECIFIED},
    {u"isorganizer", PT_UNSPECIFIED},
    {u"lastmodified", PT_UNSPECIFIED},
    {u"locationurl", PT_UNSPECIFIED},
    {u"meetingstatus", PT_UNSPECIFIED},
    {u"method", PT_UNSPECIFIED},
    {u"prodid", PT_UNSPECIFIED},
    {u"recurrenceidrange", PT_UNSPECIFIED},
    {u"reminderoffset", PT_UNSPECIFIED},
    {u"resources", PT_UNSPECIFIED},
    {u"rsvp", PT_UNSPECIFIED},
    {u"sequence", PT_UNSPECIFIED},
    {u"timezone", PT_UNSPECIFIED},
    {u"timezoneid", PT_UNSPECIFIED},
    {u"transparent", PT_UNSPECIFIED},
    {u"uid", PT_UNSPECIFIED},
    {u"version", PT_UNSPECIFIED},
};
// The 21 names take 0xA0D0 to 0xA0E4; "email1" at index 6, for example, has 0xA0D6.
const FixedEntry kPrefixed4[] = {
    {u"exdate", PT_UNSPECIFIED},
    {u"exrule", PT_UNSPECIFIED},
    {u"rdate", PT_UNSPECIFIED},
    {u"rrule", PT_UNSPECIFIED},
    {u"alternaterecipient", PT_UNSPECIFIED},
    {u"c", PT_UNSPECIFIED},
    {u"email1", PT_UNSPECIFIED},
    {u"email2", PT_UNSPECIFIED},
    {u"email3", PT_UNSPECIFIED},
    {u"fileas", PT_UNSPECIFIED},
    {u"fileasid", PT_UNSPECIFIED},
    {u"homelatitude", PT_UNSPECIFIED},
    {u"homelongitude", PT_UNSPECIFIED},
    {u"hometimezone", PT_UNSPECIFIED},
    {u"mapurl", PT_UNSPECIFIED},
    {u"othercountrycode", PT_UNSPECIFIED},
    {u"otherpager", PT_UNSPECIFIED},
    {u"othertimezone", PT_UNSPECIFIED},
    {u"proxyaddresses", PT_UNSPECIFIED},
    {u"secretaryurl", PT_UNSPECIFIED},
    {u"sourceurl", PT_UNSPECIFIED},
};
// The prefix ends at the first slash after the host, so the next path segment, such as
// "exchange/", is part of each text. The 84 names take 0xA110 to 0xA163, and new ones can be
// appended up to 0xA1FF.
const FixedEntry kPrefixed5[] = {
    {u"outlook/phishingstamp", PT_LONG},
    {u"outlook/spoofingstamp", PT_LONG},
    {u"exchange/junkemailmovestamp", PT_LONG},
    {u"exchange/runat", PT_UNSPECIFIED},
    {u"exchange/schemaversion", PT_UNSPECIFIED},
    {u"exchange/baseitemuri", PT_UNSPECIFIED},
    {u"exchange/rootfid", PT_UNSPECIFIED},
    {u"exchange/smallicon", PT_UNSPECIFIED},
    {u"exchange/oof-state", PT_UNSPECIFIED},
    {u"exchange/mailbox-owner-name", PT_UNSPECIFIED},
    {u"exchange/mailbox-owner-entryid", PT_UNSPECIFIED},
    {u"exchange/user-entryid", PT_UNSPECIFIED},
    {u"exchange/otherproxyaddresses", PT_UNSPECIFIED},
    {u"exchange/archive", PT_UNSPECIFIED},
    {u"exchange/deliverandredirect", PT_UNSPECIFIED},
    {u"exchange/fboldbusystatus", PT_UNSPECIFIED},
    {u"exchange/fboldend", PT_UNSPECIFIED},
    {u"exchange/fboldstart", PT_UNSPECIFIED},
    {u"exchange/fbqueryend", PT_UNSPECIFIED},
    {u"exchange/fbqueryinterval", PT_UNSPECIFIED},
    {u"exchange/fbquerystart", PT_UNSPECIFIED},
    {u"exchange/fbquerystring", PT_UNSPECIFIED},
    {u"exchange/fbrecurisdirty", PT_UNSPECIFIED},
    {u"exchange/forwardingaddress", PT_UNSPECIFIED},
    {u"exchange/intendedbusystatus", PT_UNSPECIFIED},
    {u"exchange/modifyexceptionstruct", PT_UNSPECIFIED},
    {u"exchange/nomodifyexceptions", PT_UNSPECIFIED},
    {u"exchange/patternend", PT_UNSPECIFIED},
    {u"exchange/patternstart", PT_UNSPECIFIED},
    {u"exchange/publicfolderemailaddress", PT_UNSPECIFIED},
    {u"exchange/searchfolder", PT_UNSPECIFIED},
    {u"exchange/timezone", PT_UNSPECIFIED},
    {u"exchange/timeformat", PT_UNSPECIFIED},
    {u"exchange/longdateformat", PT_UNSPECIFIED},
    {u"exchange/shortdateformat", PT_UNSPECIFIED},
    {u"exchange/weekstartday", PT_UNSPECIFIED},
    {u"exchange/workdays", PT_UNSPECIFIED},
    {u"exchange/workdaystarttime", PT_UNSPECIFIED},
    {u"exchange/workdayendtime", PT_UNSPECIFIED},
    {u"exchange/anrcontactsfirst", PT_UNSPECIFIED},
    {u"exchange/webclientlastusedview", PT_UNSPECIFIED},
    {u"exchange/webclientshowhierarchy", PT_UNSPECIFIED},
    {u"exchange/quicklinks", PT_UNSPECIFIED},
    {u"exchange/autoaddsignature", PT_UNSPECIFIED},
    {u"exchange/signaturetext", PT_UNSPECIFIED},
    {u"exchange/signaturehtml", PT_UNSPECIFIED},
    {u"exchange/blockexternalcontent", PT_UNSPECIFIED},
    {u"exchange/webclientnavbarwidth", PT_UNSPECIFIED},
    {u"exchange/wcviewwidth", PT_UNSPECIFIED},
    {u"exchange/wcviewheight", PT_UNSPECIFIED},
    {u"exchange/preview", PT_UNSPECIFIED},
    {u"exchange/webclientlastusedsortcols", PT_UNSPECIFIED},
    {u"exchange/firstweekofyear", PT_UNSPECIFIED},
    {u"exchange/enablereminders", PT_UNSPECIFIED},
    {u"exchange/reminderinterval", PT_UNSPECIFIED},
    {u"exchange/newmailnotify", PT_UNSPECIFIED},
    {u"exchange/viewrowcount", PT_UNSPECIFIED},
    {u"exchange/spellingdictionarylanguage", PT_UNSPECIFIED},
    {u"exchange/spellingignoreuppercase", PT_UNSPECIFIED},
    {u"exchange/spellingignoremixeddigits", PT_UNSPECIFIED},
    {u"exchange/spellingcheckbeforesend", PT_UNSPECIFIED},
    {u"exchange/smimeencrypt", PT_UNSPECIFIED},
    {u"exchange/smimesign", PT_UNSPECIFIED},
    {u"exchange/composefontname", PT_UNSPECIFIED},
    {u"exchange/composefontsize", PT_UNSPECIFIED},
    {u"exchange/composefontcolor", PT_UNSPECIFIED},
    {u"exchange/composefontflags", PT_UNSPECIFIED},
    {u"exchange/showrulepont", PT_UNSPECIFIED},
    {u"exchange/previewmarkasread", PT_UNSPECIFIED},
    {u"exchange/prevreaddelaytime", PT_UNSPECIFIED},
    {u"exchange/nextsel", PT_UNSPECIFIED},
    {u"exchange/readreceipt", PT_UNSPECIFIED},
    {u"exchange/themeid", PT_UNSPECIFIED},
    {u"exchange/msexchembcultureinfo", PT_UNSPECIFIED},
    {u"exchange/msexchembdateformat", PT_UNSPECIFIED},
    {u"exchange/msexchembdefaultmailfolder", PT_UNSPECIFIED},
    {u"exchange/msexchembtimeformat", PT_UNSPECIFIED},
    {u"exchange/msexchembtimezone", PT_UNSPECIFIED},
    {u"exchange/msexchembmarkread", PT_UNSPECIFIED},
    {u"exchange/msexchembaccepteddevices", PT_UNSPECIFIED},
    {u"exchange/msexchembdefaultmailfoldertype", PT_UNSPECIFIED},
    {u"exchange/content-href", PT_UNSPECIFIED},
    {u"repl/resourcetag", PT_UNSPECIFIED},
    {u"repl/repl-uid", PT_UNSPECIFIED},
};
// "STS_UserId" is at index 3 and has the id 0xA203. The 17 names end at 0xA210, and the next table
// begins at 0xA220.
const FixedEntry kPrefixed6[] = {
    {u"Id", PT_LONG},
    {u"SharePointFolder", PT_UNSPECIFIED},
    {u"ListGUID", PT_UNSPECIFIED},
    {u"UserId", PT_UNSPECIFIED},
    {u"BaseURL", PT_UNSPECIFIED},
    {u"SiteName", PT_UNSPECIFIED},
    {u"ListFriendlyName", PT_UNSPECIFIED},
    {u"ListURL", PT_UNSPECIFIED},
    {u"TimeStamp", PT_UNSPECIFIED},
    {u"TimeStamp2", PT_UNSPECIFIED},
    {u"LastSync", PT_UNSPECIFIED},
    {u"EventType", PT_UNSPECIFIED},
    {u"RecurrenceID", PT_UNSPECIFIED},
    {u"HeaderInfo", PT_UNSPECIFIED},
    {u"FooterInfo", PT_UNSPECIFIED},
    {u"EventUID", PT_UNSPECIFIED},
    {u"HiddenVer", PT_UNSPECIFIED},
};
// "uid" is also a calendar name; the prefix keeps the two apart, 0xA229 here and 0xA0BA there.
const FixedEntry kPrefixed7[] = {
    {u"getcontentlanguage", PT_UNSPECIFIED},
    {u"getcontenttype", PT_UNSPECIFIED},
    {u"abstract", PT_UNSPECIFIED},
    {u"getetag", PT_UNSPECIFIED},
    {u"id", PT_UNSPECIFIED},
    {u"lockdiscovery", PT_UNSPECIFIED},
    {u"resourcetype", PT_UNSPECIFIED},
    {u"getcontentlength", PT_UNSPECIFIED},
    {u"supportedlock", PT_UNSPECIFIED},
    {u"uid", PT_UNSPECIFIED},
    {u"displayname", PT_UNSPECIFIED},
    {u"iscollection", PT_UNSPECIFIED},
    {u"isstructureddocument", PT_UNSPECIFIED},
    {u"childcount", PT_UNSPECIFIED},
    {u"haschildren", PT_UNSPECIFIED},
    {u"objectcount", PT_UNSPECIFIED},
    {u"parentname", PT_UNSPECIFIED},
    {u"nosubs", PT_UNSPECIFIED},
    {u"isroot", PT_UNSPECIFIED},
    {u"searchtype", PT_UNSPECIFIED},
    {u"searchrequest", PT_UNSPECIFIED},
};
// A table of one name, 0xA240, with room for fifteen more before the keyed tables begin at 0xA250.
const FixedEntry kPrefixed8[] = {
    {u"submissionuri", PT_UNSPECIFIED},
};
// "LastPrinted" stands at index 44 and again at 54: a search gives 0xA27C, while 0xA286 is only
// understood on the way back from an id. Both places must stay, or the names behind them change
// their ids.
const FixedEntry kKeyed1[] = {
    {u"DRMLicense", PT_UNSPECIFIED},
    {u"AddLevel1", PT_UNSPECIFIED},
    {u"AddLevel2", PT_UNSPECIFIED},
    {u"RemoveLevel1", PT_UNSPECIFIED},
    {u"RemoveLevel2", PT_UNSPECIFIED},
    {u"FormVersion", PT_UNSPECIFIED},
    {u"ShowAllAttach", PT_UNSPECIFIED},
    {u"AllowOleAct", PT_UNSPECIFIED},
    {u"AllowOlePack", PT_UNSPECIFIED},
    {u"AttachClosePrompt", PT_UNSPECIFIED},
    {u"AttachSendPrompt", PT_UNSPECIFIED},
    {u"AllowUserAttachSetting", PT_UNSPECIFIED},
    {u"AllowOneOffs", PT_UNSPECIFIED},
    {u"ProgSendOOM", PT_UNSPECIFIED},
    {u"ProgSendCDO", PT_UNSPECIFIED},
    {u"ProgSendSMAPI", PT_UNSPECIFIED},
    {u"ProgCustVerb", PT_UNSPECIFIED},
    {u"ProgAddrBookOOM", PT_UNSPECIFIED},
    {u"ProgAddrBookCDO", PT_UNSPECIFIED},
    {u"ProgAddrBookSMAPI", PT_UNSPECIFIED},
    {u"ProgAddrInfoOOM", PT_UNSPECIFIED},
    {u"ProgAddrInfoCDO", PT_UNSPECIFIED},
    {u"ProgAddrInfoSMAPI", PT_UNSPECIFIED},
    {u"ProgSaveAs", PT_UNSPECIFIED},
    {u"ProgSearch", PT_UNSPECIFIED},
    {u"UserFormula", PT_UNSPECIFIED},
    {u"FormControlProp", PT_UNSPECIFIED},
    {u"ProgRespond", PT_UNSPECIFIED},
    {u"AllUsers", PT_UNSPECIFIED},
    {u"TrustedCode", PT_UNSPECIFIED},
    {u"AppName", PT_UNSPECIFIED},
    {u"ByteCount", PT_UNSPECIFIED},
    {u"Category", PT_UNSPECIFIED},
    {u"CharCount", PT_UNSPECIFIED},
    {u"Comments", PT_UNSPECIFIED},
    {u"Company", PT_UNSPECIFIED},
    {u"CreateDtmRo", PT_UNSPECIFIED},
    {u"DocParts", PT_UNSPECIFIED},
    {u"Subject", PT_UNSPECIFIED},
    {u"EditTime", PT_UNSPECIFIED},
    {u"HeadingPair", PT_UNSPECIFIED},
    {u"HiddenCount", PT_UNSPECIFIED},
    {u"LastAuthor", PT_UNSPECIFIED},
    {u"LastSaveDtm", PT_UNSPECIFIED},
    {u"LastPrinted", PT_UNSPECIFIED},
    {u"LineCount", PT_UNSPECIFIED},
    {u"LinksDirty", PT_UNSPECIFIED},
    {u"Manager", PT_UNSPECIFIED},
    {u"MMClipCount", PT_UNSPECIFIED},
    {u"NoteCount", PT_UNSPECIFIED},
    {u"NumElements", PT_UNSPECIFIED},
    {u"PageCount", PT_UNSPECIFIED},
    {u"ParCount", PT_UNSPECIFIED},
    {u"PresFormat", PT_UNSPECIFIED},
    {u"LastPrinted", PT_UNSPECIFIED},
    {u"RevNumber", PT_UNSPECIFIED},
    {u"Scale", PT_UNSPECIFIED},
    {u"Security", PT_UNSPECIFIED},
    {u"SlideCount", PT_UNSPECIFIED},
    {u"Template", PT_UNSPECIFIED},
    {u"Thumbnail", PT_UNSPECIFIED},
    {u"WordCount", PT_UNSPECIFIED},
};
// The first four names carry a type. As case is ignored, "Return-Path" further down (0xA329) is
// found as "return-path", 0xA302 with PT_UNICODE. "content-class" is found even earlier, among the
// product names, which have it in the same set; its id here, 0xA308, is therefore only translated
// back to a name.
const FixedEntry kKeyed2[] = {
    {u"X-MS-Exchange-Organization-AuthDomain", PT_UNICODE},
    {u"x-mimeole", PT_UNICODE},
    {u"return-path", PT_UNICODE},
    {u"x-originalarrivaltime", PT_UNICODE},
    {u"Approved", PT_UNSPECIFIED},
    {u"Bcc", PT_UNSPECIFIED},
    {u"Cc", PT_UNSPECIFIED},
    {u"Comment", PT_UNSPECIFIED},
    {u"content-class", PT_UNSPECIFIED},
    {u"Content-Disposition", PT_UNSPECIFIED},
    {u"Content-ID", PT_UNSPECIFIED},
    {u"Content-Language", PT_UNSPECIFIED},
    {u"Content-Location", PT_UNSPECIFIED},
    {u"Content-Transfer-Encoding", PT_UNSPECIFIED},
    {u"Control", PT_UNSPECIFIED},
    {u"Disposition", PT_UNSPECIFIED},
    {u"Disposition-Notification-Options", PT_UNSPECIFIED},
    {u"Disposition-Notification-To", PT_UNSPECIFIED},
    {u"Distribution", PT_UNSPECIFIED},
    {u"Expires", PT_UNSPECIFIED},
    {u"Expiry-Date", PT_UNSPECIFIED},
    {u"Followup-To", PT_UNSPECIFIED},
    {u"From", PT_UNSPECIFIED},
    {u"Importance", PT_UNSPECIFIED},
    {u"In-Reply-To", PT_UNSPECIFIED},
    {u"Lines", PT_UNSPECIFIED},
    {u"Message-ID", PT_UNSPECIFIED},
    {u"Mime-Version", PT_UNSPECIFIED},
    {u"Newsgroups", PT_UNSPECIFIED},
    {u"NNTP-Posting-Host", PT_UNSPECIFIED},
    {u"NNTP-Posting-User", PT_UNSPECIFIED},
    {u"Organization", PT_UNSPECIFIED},
    {u"Original-Recipient", PT_UNSPECIFIED},
    {u"Path", PT_UNSPECIFIED},
    {u"Posting-Version", PT_UNSPECIFIED},
    {u"Priority", PT_UNSPECIFIED},
    {u"Received", PT_UNSPECIFIED},
    {u"References", PT_UNSPECIFIED},
    {u"Relay-Version", PT_UNSPECIFIED},
    {u"Reply-By", PT_UNSPECIFIED},
    {u"Reply-To", PT_UNSPECIFIED},
    {u"Return-Path", PT_UNSPECIFIED},
    {u"Return-Receipt-To", PT_UNSPECIFIED},
    {u"Sender", PT_UNSPECIFIED},
    {u"Sensitivity", PT_UNSPECIFIED},
    {u"Subject", PT_UNSPECIFIED},
    {u"Summary", PT_UNSPECIFIED},
    {u"Thread-Index", PT_UNSPECIFIED},
    {u"Thread-Topic", PT_UNSPECIFIED},
    {u"To", PT_UNSPECIFIED},
    {u"X-Mailer", PT_UNSPECIFIED},
    {u"X-Message-Completed", PT_UNSPECIFIED},
    {u"X-Message-Flag", PT_UNSPECIFIED},
    {u"X-Unsent", PT_UNSPECIFIED},
    {u"Xref", PT_UNSPECIFIED},
};
// Found only when the caller names the set: "Partial Message Number" then gives 0xA352, and
// without a set -1.
const FixedEntry kKeyed3[] = {
    {u"Internet Charset Body", PT_UNSPECIFIED},
    {u"Partial Message Id", PT_UNSPECIFIED},
    {u"Partial Message Number", PT_UNSPECIFIED},
    {u"Partial Message Total", PT_UNSPECIFIED},
};
// A single name, found as 0xA370 when asked for under PSETID_Appointment.
const FixedEntry kKeyed4[] = {
    {u"ApptCounterProposalDuration", PT_UNSPECIFIED},
};
// Each table must end before the next first id, and no check enforces it: kPrefixed1 has 44 names,
// 0xA010 to 0xA03B, well below 0xA070. Were two tables to overlap, FixedNamedPropName would answer
// a shared id from the earlier one. In kPrefixed1 "office:outlook#storetypeprivate" stands twice,
// and a search gives the first, 0xA010 with PT_BOOLEAN, rather than 0xA018.
const PrefixedSet kPrefixedSets[] = {
    {0xA010, u"urn:schemas-microsoft-com:", kPrefixed1, std::size(kPrefixed1)},
    {0xA070, u"urn:schemas:httpmail:", kPrefixed2, std::size(kPrefixed2)},
    {0xA0A0, u"urn:schemas:calendar:", kPrefixed3, std::size(kPrefixed3)},
    {0xA0D0, u"urn:schemas:contacts:", kPrefixed4, std::size(kPrefixed4)},
    {0xA110, u"http://schemas.microsoft.com/", kPrefixed5, std::size(kPrefixed5)},
    {0xA200, u"STS_", kPrefixed6, std::size(kPrefixed6)},
    {0xA220, u"DAV:", kPrefixed7, std::size(kPrefixed7)},
    {0xA240, u"MAIL:", kPrefixed8, std::size(kPrefixed8)},
};
// These ids continue above the prefixed ones, under the same rule of not running into the next
// table: the 62 names of kKeyed1 end at 0xA28D, the 55 of kKeyed2 at 0xA336.
const KeyedSet kKeyedSets[] = {
    {0xA250, &PS_PUBLIC_STRINGS, kKeyed1, std::size(kKeyed1)},
    {0xA300, &PS_INTERNET_HEADERS, kKeyed2, std::size(kKeyed2)},
    {0xA350, &kMimeHeadersSet, kKeyed3, std::size(kKeyed3)},
    {0xA370, &PSETID_Appointment, kKeyed4, std::size(kKeyed4)},
};
// clang-format on

// The set rule of the tables: no set asked, or the entry's set equals the one asked.
bool SetMatches(const GUID* asked, const GUID* entrySet) { return !asked || !entrySet || IsEqualGUID(*asked, *entrySet); }

}  // namespace

// Returns the id, or -1 when no table has the name in the set asked for. A null set accepts
// prefixed and product names of whatever set, but no keyed ones. The type is optional and is
// written only on success, so a caller must not read it after -1 unless it set it beforehand.
LONG FindFixedNamedPropId(const WCHAR* name, const GUID* set, ULONG* type) {
  if (!name) return -1;
  for (const PrefixedSet& prefixed : kPrefixedSets) {
    const size_t prefixLength = wcslen(prefixed.prefix);
    // The length test comes first because memcmp would otherwise read past the end of a shorter
    // name. The prefix has to match in exact case, while the rest is compared without regard to
    // case: "DAV:GetETag" gives 0xA223, "dav:getetag" gives -1.
    if (wcslen(name) < prefixLength || std::memcmp(name, prefixed.prefix, prefixLength * sizeof(WCHAR)) != 0)
      continue;
    // A prefixed name asked for under another set is passed over here, not refused: the tables
    // below may still have it.
    if (!SetMatches(set, &PS_PUBLIC_STRINGS)) continue;
    // A known prefix with an unlisted rest ends this loop without a result, and the search simply
    // goes on.
    for (size_t k = 0; k < prefixed.count; ++k) {
      if (_wcsicmp(name + prefixLength, prefixed.entries[k].text) == 0) {
        if (type) *type = prefixed.entries[k].type;
        return static_cast<LONG>(prefixed.first + k);
      }
    }
  }
  // The product names come before the keyed ones and so win where both have a name in the same
  // set, as with "Content-Class" under PS_INTERNET_HEADERS.
  for (size_t k = 0; k < std::size(kProductProps); ++k) {
    if (_wcsicmp(name, kProductProps[k].name) == 0 && SetMatches(set, kProductProps[k].set)) {
      if (type) *type = kProductProps[k].type;
      return static_cast<LONG>(kFixedNamedIdFirst + k);
    }
  }
  // Without a set a keyed name would be ambiguous: "Subject" is 0xA276 under PS_PUBLIC_STRINGS and
  // 0xA32D under PS_INTERNET_HEADERS.
  if (!set) return -1;
  for (const KeyedSet& keyed : kKeyedSets) {
    if (!IsEqualGUID(*set, *keyed.set)) continue;
    for (size_t k = 0; k < keyed.count; ++k) {
      if (_wcsicmp(name, keyed.entries[k].text) == 0) {
        if (type) *type = keyed.entries[k].type;
        return static_cast<LONG>(keyed.first + k);
      }
    }
  }
  return -1;
}

// Takes a whole property tag and looks only at its id half, so the type in the tag does not
// matter. Gives null for an id outside the product range, including the ids of the prefixed and
// keyed tables; the entry belongs to the table and must not be freed.
const FixedNamedProp* FixedNamedPropEntry(ULONG tag) {
  const ULONG id = PROP_ID(tag);
  return id >= kFixedNamedIdFirst && id <= kProductPropIdLast ? &kProductProps[id - kFixedNamedIdFirst] : nullptr;
}

// Combines the id found for "Keywords" with the type from its entry, PT_MV_UNICODE, so the tag
// follows the table if the entry is moved. 0 stands for not found.
ULONG KeywordsPropTag() {
  ULONG type = 0;
  LONG id = FindFixedNamedPropId(u"Keywords", &PS_PUBLIC_STRINGS, &type);
  return id < 0 ? 0 : PROP_TAG(type, static_cast<ULONG>(id));
}

// The way back from an id, given bare and not as a tag. The full name is prefix and name joined;
// the two are handed out apart because the tables store them so. On success all three pointers are
// written without a null test; on false none is touched, so the caller must look at the result
// first.
bool FixedNamedPropName(ULONG id, const WCHAR** prefix, const WCHAR** name, const GUID** set) {
  // FixedNamedPropEntry expects a tag, so the id is put into one with type 0.
  if (const FixedNamedProp* product = FixedNamedPropEntry(PROP_TAG(0, id))) {
    *prefix = u"";
    *name = product->name;
    *set = product->set;
    return true;
  }
  for (const PrefixedSet& prefixed : kPrefixedSets) {
    // The lower bound is tested first, as the ids are unsigned and the index below must not wrap.
    // For 0xA0A5 the calendar table fits: 0xA0A5 - 0xA0A0 = 5, which is "contacturl".
    if (id >= prefixed.first && id < prefixed.first + prefixed.count) {
      *prefix = prefixed.prefix;
      *name = prefixed.entries[id - prefixed.first].text;
      *set = &PS_PUBLIC_STRINGS;
      return true;
    }
  }
  for (const KeyedSet& keyed : kKeyedSets) {
    // The upper bound is the table's real length and not the start of the next table, so an id in
    // a gap, such as 0xA340, matches nothing and ends in false.
    if (id >= keyed.first && id < keyed.first + keyed.count) {
      *prefix = u"";
      *name = keyed.entries[id - keyed.first].text;
      *set = keyed.set;
      return true;
    }
  }
  return false;
}

// For 0x8205 this gives the set of the block 0x8200 to 0x82FF, equal to PSETID_Appointment. The
// pointer leads into the constant table.
const GUID* OutlookRangeSet(ULONG number) {
  // The loop variable has to stay a reference: the address of its set is returned, and that of a
  // copy would be dangling once the function ends.
  for (const OutlookRange& range : kOutlookRanges)
    if (number >= range.first && number <= range.last) return &range.set;
  // A number in a gap or outside all blocks, for example 0x8300 or 0x9100, has no set, so callers
  // must expect null.
  return nullptr;
}
