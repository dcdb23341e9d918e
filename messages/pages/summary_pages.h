// Item summary pages: a server item shown as a page made from the desktop client's templates
// ("OLClient\Summary<Kind>.htm" and ".txt", with the sections "OLClient\SectionModify.htm"
// and "OLClient\SectionVersion.htm"). Pages are UTF-16 text; the caller encodes them.
//
// In HTML pages every value from the server is HTML-escaped, URLs are kept only with the
// http, https and file schemes, and the item's summary and description, which are HTML by
// design, keep only allowed markup (page_values_html.h). Text pages take the values as they
// are.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

struct IItemObj;

// The page kinds by the item's server type code.
enum class SummaryKind { kFile, kEvent, kBulletin, kObject };
SummaryKind SummaryKindOf(LONG typeCode);

// The HTML builders: the page into *out; when the template cannot be loaded *out stays as
// it was and the loader's failure is answered. Values that cannot be read are empty.
// `versionFlag` non-zero adds the current version's comment (the "CanQueryVersionComment"
// setting).
HRESULT BuildFileSummaryHtml(IItemObj* item, std::u16string* out, int versionFlag);
HRESULT BuildEventSummaryHtml(IItemObj* item, std::u16string* out);
HRESULT BuildBulletinSummaryHtml(IItemObj* item, std::u16string* out);
HRESULT BuildObjectSummaryHtml(IItemObj* item, std::u16string* out);

// The text builders: the failure when the item's first container cannot be had; a missing
// template leaves *out as it was and answers S_OK for every kind, so the plain body of such
// a summary is empty rather than an error.
HRESULT BuildFileSummaryText(IItemObj* item, std::u16string* out);
HRESULT BuildEventSummaryText(IItemObj* item, std::u16string* out);
HRESULT BuildBulletinSummaryText(IItemObj* item, std::u16string* out);
HRESULT BuildObjectSummaryText(IItemObj* item, std::u16string* out);

// The builder of the kind.
HRESULT BuildSummaryHtml(SummaryKind kind, IItemObj* item, std::u16string* out, int versionFlag);
HRESULT BuildSummaryText(SummaryKind kind, IItemObj* item, std::u16string* out);
