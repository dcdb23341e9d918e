// How server values enter generated pages. Pages are built as UTF-16 text and encoded once
// at the end; every value from the server goes in through one of these forms:
// - plain text in HTML (titles, names, file names, owners, event texts, folder paths):
//   HtmlEscapeText, which also makes it safe inside a double- or single-quoted attribute;
// - a URL in an attribute: SafeUrlAttribute, which keeps only absolute http, https and file
//   URLs and escapes them;
// - HTML by design (an item's description and summary): SanitizeHtmlFragment, an allow-list
//   of elements and attributes over libxml2's HTML parser.
#pragma once

#include <string>
#include <string_view>

// '&', '<', '>', '"' and '\'' become character references.
std::u16string HtmlEscapeText(std::u16string_view text);

// True for an absolute URL whose scheme is http, https or file (any letter case), after
// the leading blanks and control characters a browser would skip. Relative URLs, other
// schemes (javascript:, data:, vbscript:...) and URLs holding control characters are
// refused.
bool IsAllowedPageUrl(std::u16string_view url);

// The URL escaped for an attribute when IsAllowedPageUrl accepts it, else empty.
std::u16string SafeUrlAttribute(std::u16string_view url);

// The HTML fragment with only allowed markup: elements of text formatting, lists, tables,
// links and images keep a few presentational attributes; href and src keep allowed URLs
// only; event attributes, style, and every other attribute go; script, style, frames,
// objects and forms go with their content; other unknown elements are dropped but their
// text stays. Text is re-escaped, so the result parses to the same tree.
std::u16string SanitizeHtmlFragment(std::u16string_view html);

// UTF-8 <-> UTF-16. Ill-formed UTF-8 becomes U+FFFD; a lone surrogate becomes U+FFFD too.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);
// True when the bytes are well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view bytes);
