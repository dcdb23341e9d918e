/*
 * Builds the check-in wizard's caption from the titles of two HTML form pages. Load reads both
 * titles through ReadCheckinFormTitle, joins them in raw_ and calls Decode, which replaces each
 * character reference using LookupEntity. The escape table is read from the client's Data location
 * at the first lookup, with a one-row built-in table as fallback, and then kept in the object.
 * Memory failures are caught here and returned as results.
 */
#include "addin/checkin_caption.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/client_data_location.h"
#include "support/code_page_text.h"
#include "support/data_folders.h"
#include "support/narrow_strings.h"

namespace {

constexpr const WCHAR* kFormsFolder = u"\\Scripts\\Forms\\VnWebCheckinUI\\";
constexpr const WCHAR* kEscapeTableFile = u"\\HTMLEscapeCharacterList.htm";
// The table when the client's cannot be read: it knows the u with diaeresis alone.
constexpr const char* kBuiltInEscapeRow = "<tr>\t<td>&#252;</td>\t<td>&amp;#252;</td>\t<td>&amp;uuml;</td></tr>";
constexpr const char* kRowStart = "<tr>";
constexpr const char* kCodeCellStart = "<td>&#";
constexpr const char* kCellEnd = ";</td>";
constexpr const char* kEscapedCellStart = "<td>&amp;";
constexpr const char* kTitleSeparator = " - ";
constexpr unsigned long kMaxCharacterCode = 0xFFFF;

// The text between a tag and its end tag, each looked for in upper case, then lower case.
bool FindTitle(const std::string& page, std::string* title) {
  // The search is by exact spelling, so a mixed-case tag or one with attributes is not found. Both
  // spellings have the same length, so one offset serves for either.
  size_t open = page.find("<TITLE>");
  if (open == std::string::npos) open = page.find("<title>");
  if (open == std::string::npos) return false;
  const size_t start = open + std::strlen("<title>");
  size_t close = page.find("</TITLE>", start);
  if (close == std::string::npos) close = page.find("</title>", start);
  if (close == std::string::npos) return false;
  const size_t first = page.find_first_not_of(' ', start);
  // A title of blanks alone is a success with empty text, unlike a page without a title.
  if (first == std::string::npos || first >= close) {
    title->clear();
    return true;
  }
  const size_t last = page.find_last_not_of(' ', close - 1);
  // In "<title> New Version </title>" first is 8 and last is 18, which gives 18 + 1 - 8 = 11
  // characters.
  title->assign(page, first, last + 1 - first);
  return true;
}

// Appends narrow text in the given code page; false when memory runs out.
bool AppendConverted(UINT codePage, const char* text, size_t count, std::u16string* out) {
  if (count == 0) return true;
  WCHAR* wide = nullptr;
  size_t length = 0;
  const vnsup::Conversion done = vnsup::MultiByteToNewWide(codePage, text, static_cast<int64_t>(count), &wide, &length);
  // Nothing to convert is no failure; the output simply stays as it was.
  if (done == vnsup::Conversion::Nothing) return true;
  if (done != vnsup::Conversion::Converted) return false;
  out->append(wide, length);
  std::free(wide);
  return true;
}

}  // namespace

HRESULT ReadInstallationText(const WCHAR* path, std::string* text) {
  // Cleared first, so a failed read never leaves an earlier file's text behind.
  text->clear();
  AString read;
  const HRESULT hr = read.ReadTextFile(path, kMaxInstallationTextBytes);
  if (FAILED(hr)) return hr;
  text->assign(read.GetTextOrEmpty(), static_cast<size_t>(read.GetStoredLength()));
  return S_OK;
}

HRESULT ReadCheckinFormTitle(const WCHAR* pageName, std::string* title) {
  title->clear();
  // The client's one Data location, the same the provider reads.
  WCHAR data[kPathChars] = {};
  if (GetClientDataLocation(data) != ERROR_SUCCESS || data[0] == 0) return E_INVALIDARG;
  try {
    const std::u16string path = std::u16string(data) + kFormsFolder + pageName;
    std::string page;
    const HRESULT hr = ReadInstallationText(path.c_str(), &page);
    if (FAILED(hr)) return hr;
    return FindTitle(page, title) ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Finds the cell that spells the reference, goes back to the start of its row and reads the
// decimal code from the row's first code cell. In the built-in row, "uuml" matches the third cell,
// and the first cell gives 252, the u with diaeresis.
int WHTMLInnerString::LookupEntity(const std::string& name, std::u16string* character) {
  try {
    if (!tableLoaded_) {
      WCHAR data[kPathChars] = {};
      if (GetClientDataLocation(data) != ERROR_SUCCESS ||
          FAILED(ReadInstallationText((std::u16string(data) + kEscapeTableFile).c_str(), &table_)) ||
          table_.empty()) {
        table_ = kBuiltInEscapeRow;
      }
      // Set for the fallback too, so an unreadable file is not tried again for this object.
      tableLoaded_ = true;
    }
    const size_t match = table_.find(kEscapedCellStart + name + kCellEnd);
    if (match == std::string::npos) return 0;
    const size_t row = table_.rfind(kRowStart, match);
    if (row == std::string::npos) return 0;
    // The '#' must follow the '&' directly, which passes over the escaped cells, as they have
    // "&amp;" there.
    const size_t cell = table_.find(kCodeCellStart, row);
    if (cell == std::string::npos) return 0;
    const size_t digits = cell + std::strlen(kCodeCellStart);
    const size_t end = table_.find(kCellEnd, digits);
    if (end == std::string::npos || end == digits) return 0;
    unsigned long code = 0;
    for (size_t at = digits; at < end; ++at) {
      const char c = table_[at];
      if (c < '0' || c > '9') return 0;
      code = code * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so a long number is refused before it can overflow, and the code
      // fits one UTF-16 unit.
      if (code > kMaxCharacterCode) return 0;
    }
    character->assign(1, static_cast<char16_t>(code));
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Collects the text in a local string, so an unknown reference returns 0 with the wide text
// untouched. For "Pr&uuml;fen" it appends "Pr", looks up "uuml", moves on to 8 and adds "fen"
// after the loop.
int WHTMLInnerString::Decode() {
  try {
    std::u16string result;
    size_t at = 0;
    for (size_t amp = raw_.find('&', at); amp != std::string::npos; amp = raw_.find('&', at)) {
      const size_t semicolon = raw_.find(';', amp + 1);
      if (semicolon == std::string::npos) {
        // Without a later ';' this is no reference; the count of amp + 1 - at keeps the '&' itself
        // as plain text.
        if (!AppendConverted(CP_ACP, raw_.data() + at, amp + 1 - at, &result)) return 0;
        at = amp + 1;
        continue;
      }
      if (!AppendConverted(CP_ACP, raw_.data() + at, amp - at, &result)) return 0;
      std::u16string character;
      if (!LookupEntity(raw_.substr(amp + 1, semicolon - amp - 1), &character)) return 0;
      result += character;
      at = semicolon + 1;
    }
    // Without any '&' nothing has been collected yet, and the raw text is converted whole, as
    // UTF-8 rather than the ANSI code page used for the pieces above.
    if (result.empty()) return AssignCodePage(CP_UTF8, raw_.c_str(), -1);
    if (!AppendConverted(CP_ACP, raw_.data() + at, raw_.size() - at, &result)) return 0;
    return AssignN(result.data(), static_cast<int64_t>(result.size()));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Both titles are read before raw_ changes, so a failed read leaves the earlier raw text and
// caption in place.
HRESULT HvnCheckinDialogCaption::Load(const WCHAR* firstPage, const WCHAR* secondPage) {
  std::string first, second;
  HRESULT hr = ReadCheckinFormTitle(firstPage, &first);
  if (SUCCEEDED(hr)) hr = ReadCheckinFormTitle(secondPage, &second);
  if (FAILED(hr)) return hr;
  try {
    raw_ = first + kTitleSeparator + second;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The result is not passed on: S_OK says that both titles were read, and after an unknown
  // reference the caption keeps the text it had before.
  Decode();
  return S_OK;
}
