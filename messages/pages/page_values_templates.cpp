/*
 * Loads template files as UTF-16 text and puts values in place of their placeholders.
 * LoadPageTemplate finds the path, ReadTemplateFile reads the bytes and DecodeTemplateBytes picks
 * the encoding; filling the text with FillPlaceholders is a separate step. A failed load returns
 * its result and leaves the caller's text as it was.
 */
#include "messages/pages/page_values_templates.h"

#include <cstring>

#include "messages/pages/page_values_html.h"
#include "platform/win32/kernel/codepages.h"
#include "support/narrow_strings.h"
#include "support/templates.h"
#include "support/wide_strings.h"

namespace {

constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};
constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

bool StartsWith(std::string_view bytes, const unsigned char* mark, size_t size) {
  return bytes.size() >= size && std::memcmp(bytes.data(), mark, size) == 0;
}

}  // namespace

std::u16string DecodeTemplateBytes(std::string_view bytes) {
  if (StartsWith(bytes, kUtf16LeMark, sizeof kUtf16LeMark)) {
    // An odd last byte is dropped: 7 bytes are the mark and 2 units, with 1 byte left over.
    const size_t units = (bytes.size() - sizeof kUtf16LeMark) / sizeof(char16_t);
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), bytes.data() + sizeof kUtf16LeMark, units * sizeof(char16_t));
    return text;
  }
  if (StartsWith(bytes, kUtf8Mark, sizeof kUtf8Mark)) bytes.remove_prefix(sizeof kUtf8Mark);
  // ANSI text with accented letters is rarely well-formed UTF-8, so this test comes before the
  // ANSI code page.
  if (IsWellFormedUtf8(bytes)) return Utf8ToWide(bytes);
  WString ansi;
  if (!ansi.AssignCodePage(CP_ACP, bytes.data(), static_cast<int64_t>(bytes.size()))) return {};
  return ansi.GetTextOrEmpty();
}

HRESULT ReadTemplateFile(const WCHAR* path, std::u16string* text) {
  AString bytes;
  const HRESULT read = bytes.ReadFile(path);
  if (FAILED(read)) return read;
  *text = DecodeTemplateBytes(std::string_view(bytes.GetTextOrEmpty(), bytes.GetStoredLength()));
  return S_OK;
}

HRESULT LoadPageTemplate(const WCHAR* relativeName, std::u16string* text) {
  WCHAR path[MAX_PATH] = {0};
  const HRESULT located = GetTemplateFilePath(relativeName, path);
  if (FAILED(located)) return located;
  return ReadTemplateFile(path, text);
}

std::u16string FillPlaceholders(std::u16string_view text, const PageValues& values) {
  return FillPlaceholders(text, values, DynamicPlaceholder());
}

std::u16string FillPlaceholders(std::u16string_view text, const PageValues& values, const DynamicPlaceholder& dynamic) {
  std::u16string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // Placeholders are looked for just where two underscores stand, so a name in the values has to
    // begin with them.
    const size_t next = text.find(u"__", at);
    if (next == std::u16string_view::npos) break;
    out.append(text.substr(at, next - at));
    if (dynamic) {
      std::u16string value;
      // The count must stay within the rest of the text, as it leads to a substr position later.
      if (const size_t taken = dynamic(text.substr(next), &value)) {
        out.append(value);
        at = next + taken;
        continue;
      }
    }
    const std::pair<std::u16string_view, std::u16string>* matched = nullptr;
    for (const auto& value : values) {
      if (!value.first.empty() && text.substr(next, value.first.size()) == value.first) {
        matched = &value;
        break;
      }
    }
    if (matched) {
      out.append(matched->second);
      at = next + matched->first.size();
    } else {
      // One underscore is passed over, not two: in "___X__" the first stays as text and "__X__" is
      // found at the next position.
      out += u'_';
      at = next + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}
