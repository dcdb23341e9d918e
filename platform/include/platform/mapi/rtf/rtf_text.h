// Plain text from RTF and RTF from plain text: the conversions behind RTFSync.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"

namespace vnp::mapi {

// The text a reader sees: paragraphs and line breaks as CR LF, tabs, \uN with \ucN, \'hh in
// the document's code page (\ansicpgN, else \ansi/\mac/\pc/\pca), destinations that hold
// no body text skipped. A \fromhtml1 document is de-encapsulated to its HTML, which is
// then reduced to text (tags dropped, breaks and blocks as CR LF, entities decoded).
std::u16string PlainTextFromRtf(const BYTE* rtf, size_t size);

// The HTML a \fromhtml1 document encapsulates (markup of its \*\htmltag groups and its text
// outside \htmlrtf); false, nothing written, for RTF that encapsulates no HTML.
bool HtmlFromRtf(const BYTE* rtf, size_t size, std::u16string* html);
// The same HTML written straight as UTF-8, as HtmlFromRtf's text would convert (a lone
// surrogate as U+FFFD, the text ending at a NUL): one pass, no UTF-16 copy of the document.
bool HtmlUtf8FromRtf(const BYTE* rtf, size_t size, std::string* html);

// A minimal RTF document holding the text (code page 1252, \uN for the rest).
std::vector<BYTE> RtfFromPlainText(const std::u16string& text);

// Reduces HTML to the text a reader sees, read by libxml2's HTML parser (html_text.cpp): tags
// dropped, breaks and blocks as CR LF, table cells by tabs, entities decoded.
std::u16string PlainTextFromHtml(std::u16string_view html);

}  // namespace vnp::mapi
