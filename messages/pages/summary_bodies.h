// The bodies of summary and posted messages: the item's summary page, with the posted
// message's note, served as PR_HTML, PR_RTF_COMPRESSED and PR_BODY. Nothing is stored: every
// open builds the stream afresh.
//
// Pages are built as UTF-16 and encoded once: HTML in UTF-8 (the templates declare it, and
// the message's PR_INTERNET_CPID says 65001), a PT_UNICODE body as UTF-16LE without a byte-order
// mark (MAPI's form), a PT_STRING8 body in the ANSI code page. The RTF body is the standard
// HTML encapsulation ("{\rtf1\ansi\ansicpg1252\fromhtml1 ..."), with '\', '{' and '}' escaped
// and every character above 127 written as \uN.
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi.h"

struct IItemObj;
struct MAPIMsgSession;

inline constexpr UINT kSummaryHtmlCodePage = 65001;
// The property ids of the text and HTML bodies a summary serves (PR_BODY, PR_HTML).
inline constexpr ULONG kSummaryBodyId = 0x1000;
inline constexpr ULONG kSummaryHtmlId = 0x1013;

// The body text of a summary: the page of the item's kind (HTML for PR_HTML and
// PR_RTF_COMPRESSED, text for PR_BODY) with the note: an HTML note goes right after the
// page's <body> tag (in front of the page when it has none), a text note in front.
// `typeCode` is the item's base class code. The failure of a text page; an HTML page that
// cannot be built leaves just the note.
HRESULT BuildSummaryBodyText(IItemObj* item, LONG typeCode, ULONG tag, std::u16string_view note, int versionFlag,
                             std::u16string* body);

// The HTML note of a posted message: string 1166 with the Outlook folder address, each
// character outside the URL's own syntax percent-encoded and the whole escaped for the
// attribute. Empty when the string cannot be formatted.
std::u16string MakePostedNoteHtml(std::u16string_view outlookUrl);
// The text note: string 1225 with the address.
std::u16string MakePostedNoteText(std::u16string_view outlookUrl);
// The HTML with the note inserted after its <body ...> tag, or in front when it has none.
std::u16string InsertBodyNote(std::u16string_view html, std::u16string_view note);

// The same from a stream of HTML: UTF-16 after an FF FE mark, else UTF-8. A new memory
// stream, rewound; E_INVALIDARG for 4 GB or more.
HRESULT ConvertHtmlToRtfStream(IStream* html, IStream** rtf);
// The RTF written uncompressed into PR_RTF_COMPRESSED of the message, synchronised (the
// message is saved when the synchronisation changed it) and opened again read-only.
HRESULT WriteCompressedRtfBody(IMessage* message, IStream* rtf, IStream** compressed);

// A new memory stream, rewound, holding the text as the property type asks: PT_UNICODE as
// UTF-16LE without mark, PT_STRING8 and PT_BINARY HTML in `narrowCodePage`.
HRESULT NewBodyTextStream(std::u16string_view text, ULONG tag, UINT narrowCodePage, IStream** stream);

// The stream OpenProperty answers for PR_RTF_COMPRESSED, PR_HTML (any type) or PR_BODY
// (PT_STRING8 or PT_UNICODE) of a summary, asked for `iid` (IID_IStream when null). The RTF
// goes through a temporary message of `session`.
HRESULT BuildSummaryBodyStream(IItemObj* item, LONG typeCode, ULONG tag, std::u16string_view note,
                               int versionFlag, MAPIMsgSession* session, LPCIID iid, LPUNKNOWN* out);
