// Template texts for the generated pages: loading a template file as UTF-16 text, and
// filling its placeholders in one pass.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/kernel/types.h"

// A template file's bytes as text: UTF-16 after an FF FE mark, UTF-8 (an EF BB BF mark is
// skipped), or, when the bytes are not well-formed UTF-8, the ANSI code page.
std::u16string DecodeTemplateBytes(std::string_view bytes);
// Reads a template file whole; the file's open or read failure.
HRESULT ReadTemplateFile(const WCHAR* path, std::u16string* text);
// Reads `relativeName` below the client's template folder.
HRESULT LoadPageTemplate(const WCHAR* relativeName, std::u16string* text);

// Placeholders with the values that replace them, already in the page's form (escaped,
// sanitised or markup the system built).
using PageValues = std::vector<std::pair<std::u16string_view, std::u16string>>;

// Replaces every occurrence of every placeholder of `values` in one left-to-right pass over
// the template: a value is never searched for placeholders again, so a server value that
// spells one stays as it is. Where two placeholders start at one place the first listed wins.
std::u16string FillPlaceholders(std::u16string_view text, const PageValues& values);

// Placeholders whose value depends on their own text ("__VnSiteImage(logo.gif)__"): given
// the text from a "__" on, answers how many characters it takes and sets the value, or 0
// when no such placeholder starts there.
using DynamicPlaceholder = std::function<size_t(std::u16string_view rest, std::u16string* value)>;
// FillPlaceholders that tries the dynamic placeholder first at each "__".
std::u16string FillPlaceholders(std::u16string_view text, const PageValues& values, const DynamicPlaceholder& dynamic);
// True when the text holds the placeholder.
inline bool HasPlaceholder(std::u16string_view text, std::u16string_view placeholder) {
  return text.find(placeholder) != std::u16string_view::npos;
}
