/*
 * Turns message bodies from one format into another: RTF to HTML, HTML to RTF and HTML to plain
 * text. RTF whose header says it encapsulates HTML goes to the platform's own reader, and a
 * converter object handles other RTF by way of two work files on disk. HTML bound for RTF is first
 * narrowed to the system code page and passed to a second converter in a global memory block.
 * Holder structs own the work files and the input block, so early returns clean them up. Results
 * are HRESULTs, with S_FALSE meaning that a route had nothing to give rather than that it broke.
 */
#include "inbound/body_converters.h"

#include <algorithm>
#include <cstring>

#include "inbound/body_formats.h"
#include "platform/mapi/rtf/rtf_text.h"
#include "platform/ole.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/global_memory.h"
#include "support/client_data_location.h"
#include "support/data_folders.h"
#include "support/file_contents.h"
#include "support/file_name_text.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/support_core.h"
#include "vnclient/html_converter.h"
#include "vnclient/rtf_html_converter.h"

namespace {

constexpr std::string_view kFromHtml = "\\fromhtml1";
constexpr std::string_view kAnsiCodePage = "\\ansicpg";

// The limit passed when reading the converter's output or the empty page: 256 << 20 is 268,435,456
// bytes.
constexpr uint64_t kMaxConvertedHtml = 256ull << 20;
constexpr WCHAR kWorkFilePrefix[] = u"vnc";
constexpr WCHAR kOutputSuffix[] = u".htm";
constexpr WCHAR kEmptyPageName[] = u"Empty.htm";

// A work file's lifetime: deleted when the conversion is done, whatever its outcome.
struct WorkFile {
  WCHAR path[MAX_PATH] = {};
  // Tells the destructor to delete the path; it may be set before the file exists, since deleting
  // a missing file merely fails.
  bool made = false;
  bool logged = false;  // recorded in the file-creation log
  ~WorkFile() {
    if (made) DeleteFileW(path);
  }
};

// A unique new file in the client's Cache folder, recorded in the file-creation log so that a
// clean-up removes it should the process end before it is deleted; in the user's temporary
// folder when there is no Cache folder.
bool MakeWorkFile(WorkFile* file) {
  // A Cache file counts as both made and logged; the temporary-folder fallback below leaves logged
  // false, which NameOutputFile relies on.
  file->made = file->logged = SUCCEEDED(MakeTempFileInCache(file->path));
  if (file->made) return true;
  WCHAR folder[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  // GetTempPathW answers 0 on failure and the needed size when the buffer is too small, so a
  // length of MAX_PATH or more means the folder was not written.
  if (length == 0 || length >= MAX_PATH) return false;
  // With 0 as the unique number, the call picks a free name and also creates the file, which
  // reserves the name.
  file->made = GetTempFileNameW(folder, kWorkFilePrefix, 0, file->path) != 0;
  return file->made;
}

// The output beside the input: the input's name (unique while the input exists) and ".htm".
// No file is made: the converter makes it, or leaves none.
bool NameOutputFile(const WorkFile& input, WorkFile* output) {
  const std::u16string path = std::u16string(input.path) + kOutputSuffix;
  // Equality is refused too, because the terminating zero needs the last place: at most 259
  // characters fit a MAX_PATH of 260.
  if (path.size() >= MAX_PATH) return false;
  std::copy(path.begin(), path.end(), output->path);
  output->path[path.size()] = 0;
  // Set although nothing exists yet, so that whatever the converter creates here is deleted with
  // the holder.
  output->made = true;
  output->logged = input.logged && GetSupportCore().Append(output->path, kFileLogCreator, 0) != 0;
  // An output that cannot be logged is a failure only when the input was logged; an input in the
  // temporary folder needs no log entry for its output.
  return !input.logged || output->logged;
}

HRESULT WriteWhole(const WCHAR* path, std::string_view bytes) {
  // CREATE_ALWAYS empties and reuses the file that MakeWorkFile already created.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return vnsup::FromWin32(GetLastError());
  DWORD written = 0;
  // WriteFile takes a 32-bit count, so a larger text is refused here instead of being cut by the
  // cast.
  const BOOL done = bytes.size() <= UINT32_MAX &&
                    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return done && written == bytes.size() ? S_OK : E_FAIL;
}

// 0 with the bytes; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no such file.
HRESULT ReadWhole(const WCHAR* path, std::string* bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return vnsup::FromWin32(GetLastError());
  const HRESULT hr = vnsup::ReadOpenFile(file, kMaxConvertedHtml, bytes);
  CloseHandle(file);
  return hr;
}

constexpr char16_t kFirstNonAscii = 0x80;
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The HTML in the system code page; a character the code page lacks becomes a numeric
// character reference, so that narrowing loses nothing a reader of the HTML sees.
void NarrowHtml(std::u16string_view html, std::string* bytes) {
  bytes->reserve(html.size() + 1);
  for (size_t at = 0; at < html.size(); ++at) {
    const char16_t c = html[at];
    if (c < kFirstNonAscii) {
      *bytes += static_cast<char>(c);
      continue;
    }
    char narrow = 0;
    BOOL defaulted = FALSE;
    // Surrogates are kept out because half a pair has no meaning alone. WC_NO_BEST_FIT_CHARS stops
    // look-alike substitutions, and the one-byte buffer makes a character needing two bytes fail;
    // either way the character falls through to a numeric reference.
    if (!IsHighSurrogate(c) && !IsLowSurrogate(c) &&
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, reinterpret_cast<LPCWSTR>(&c), 1, &narrow, 1, nullptr,
                            &defaulted) == 1 &&
        !defaulted) {
      *bytes += narrow;
      continue;
    }
    char32_t codePoint = IsLowSurrogate(c) ? kReplacement : c;
    if (IsHighSurrogate(c)) {
      const bool paired = at + 1 < html.size() && IsLowSurrogate(html[at + 1]);
      // A pair becomes one code point and the increment consumes its second half: D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as reference number 128512. A half
      // without its partner becomes U+FFFD.
      codePoint = paired ? 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (html[++at] - 0xDC00) : kReplacement;
    }
    *bytes += "&#" + std::to_string(static_cast<uint32_t>(codePoint)) + ";";
  }
}

// A movable block of the bytes and a terminating zero, freed with the holder.
struct InputBlock {
  HGLOBAL block = nullptr;
  ~InputBlock() {
    if (block) GlobalFree(block);
  }
  bool Fill(std::string_view bytes) {
    // The extra byte is the terminator, already zero through GMEM_ZEROINIT, so the copy below
    // leaves it alone.
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size() + 1);
    void* data = block ? GlobalLock(block) : nullptr;
    if (!data) return false;
    std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(block);
    return true;
  }
};

bool IsLetter(BYTE c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Answers 1 only if the control word stands in the outermost group before any further brace and
// within the first kRtfHeaderControlWords control words. The offset may be null and is written
// only on a match.
int FindFromHtmlGroup(const BYTE* rtf, size_t size, size_t* offset) {
  if (!rtf || size == 0 || rtf[0] != '{') return 0;
  const std::string_view text(reinterpret_cast<const char*>(rtf), size);
  size_t words = 0;
  for (size_t at = 1; at < size && words < kRtfHeaderControlWords;) {
    const char c = text[at];
    if (c == '{' || c == '}') return 0;
    // Anything that does not start a lettered control word, such as a line break or a control
    // symbol, is stepped over without counting towards the limit.
    if (c != '\\' || at + 1 >= size || !IsLetter(static_cast<BYTE>(text[at + 1]))) {
      ++at;
      continue;
    }
    // One control word: letters, an optional number.
    size_t end = at + 1;
    while (end < size && IsLetter(static_cast<BYTE>(text[end]))) ++end;
    if (end < size && text[end] == '-') ++end;
    while (end < size && text[end] >= '0' && text[end] <= '9') ++end;
    // The word is compared together with its number, so \fromhtml10 or \fromhtml0 does not match.
    if (text.substr(at, end - at) == kFromHtml) {
      // This is the position just before the backslash; the scan starts at 1, so it cannot wrap
      // below zero.
      if (offset) *offset = at - 1;
      return 1;
    }
    ++words;
    at = end;
  }
  return 0;
}

// Reads the number after \ansicpg, looking no further than the first brace inside the opening
// group. 0 stands for no RTF, no such word, no digits or a number above 65535.
UINT GetRtfCodePage(const BYTE* rtf, size_t size) {
  if (!rtf || size == 0 || rtf[0] != '{') return 0;
  const std::string_view text(reinterpret_cast<const char*>(rtf), size);
  for (size_t at = 1; at < size; ++at) {
    const char c = text[at];
    if (c == '{' || c == '}') return 0;
    if (c != '\\' || text.substr(at, kAnsiCodePage.size()) != kAnsiCodePage) continue;
    UINT codePage = 0;
    constexpr UINT kMaxCodePage = 65535;
    for (size_t digit = at + kAnsiCodePage.size(); digit < size && text[digit] >= '0' && text[digit] <= '9'; ++digit) {
      codePage = codePage * 10 + static_cast<UINT>(text[digit] - '0');
      // Checked after each digit, so a long run of digits is refused before the sum can overflow.
      if (codePage > kMaxCodePage) return 0;
    }
    return codePage;
  }
  return 0;
}

namespace {

// The platform reader's HTML of an RTF whose header says it encapsulates some.
template <class Text, bool (*Read)(const BYTE*, size_t, Text*)>
HRESULT ExtractEncapsulatedHtml(std::string_view rtf, Text* html) {
  if (!html) return E_POINTER;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(rtf.data());
  // Without the header mark the answer is S_FALSE and the caller's text stays untouched.
  if (!FindFromHtmlGroup(bytes, rtf.size(), nullptr)) return S_FALSE;
  try {
    return Read(bytes, rtf.size(), html) ? S_OK : S_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT ExtractHtmlFromRtf(std::string_view rtf, std::u16string* html) {
  return ExtractEncapsulatedHtml<std::u16string, vnp::mapi::HtmlFromRtf>(rtf, html);
}

HRESULT ExtractHtmlUtf8FromRtf(std::string_view rtf, std::string* html) {
  return ExtractEncapsulatedHtml<std::string, vnp::mapi::HtmlUtf8FromRtf>(rtf, html);
}

// Success does not by itself mean that the RTF was converted: the flag reports that separately,
// and the HTML may be the empty page.
HRESULT ConvertRtfToHtml(std::string_view rtf, std::string* html, bool* converted) {
  if (!html || !converted) return E_POINTER;
  *converted = false;
  IRtfHtmlConverter* converter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_RtfHtmlConverter, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                IID_IRtfHtmlConverter, reinterpret_cast<void**>(&converter));
  if (FAILED(hr) || !converter) return FAILED(hr) ? hr : E_NOINTERFACE;
  // Work files of this conversion alone: another conversion, in this process or another,
  // never reads or overwrites them.
  WorkFile input, output;
  if (!MakeWorkFile(&input) || !NameOutputFile(input, &output)) {
    converter->Release();
    return E_FAIL;
  }
  hr = WriteWhole(input.path, rtf);
  LONG outNumber = vnclient::kRtfHtmlNotConverted;
  if (SUCCEEDED(hr)) {
    OwnedVariant in, out, options;
    for (auto [variant, path] : {std::pair{in.Out(), input.path}, std::pair{out.Out(), output.path}}) {
      V_VT(variant) = VT_BSTR;
      V_BSTR(variant) = SysAllocString(path);
    }
    // Both allocations are checked first, since a null BSTR would pass as an empty path.
    hr = V_BSTR(&in.Get()) && V_BSTR(&out.Get())
             ? converter->ConvertFile(in.Get(), out.Get(), options.Get(), &outNumber)
             : E_OUTOFMEMORY;
  }
  converter->Release();
  if (FAILED(hr)) return hr;
  *converted = outNumber == vnclient::kRtfHtmlConverted;
  // The output is read whatever number the converter gave; a missing file leads to the client's
  // empty page, and if its folder cannot be found the not-found error stands.
  hr = ReadWhole(output.path, html);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    WCHAR page[MAX_PATH] = {};
    if (GetClientDataLocation(page) != 0 || !AppendBackslash(page, MAX_PATH)) return hr;
    const std::u16string empty = std::u16string(page) + kEmptyPageName;
    hr = ReadWhole(empty.c_str(), html);
  }
  return hr;
}

HRESULT AStringRtf::BuildFromHtmlViaConverter(std::u16string_view html) {
  SetTargetTag(PR_RTF_COMPRESSED);
  try {
    std::string narrow;
    NarrowHtml(html, &narrow);
    // The length passed to the converter includes the terminating zero, so size + 1 must still fit
    // a DWORD.
    if (narrow.size() >= UINT32_MAX) return E_OUTOFMEMORY;
    // Declared before the converter, hence destroyed after it: the block outlives the object that
    // was given it.
    InputBlock input;
    if (!input.Fill(narrow)) return E_OUTOFMEMORY;
    HeldRef<IHtmlConverter> converter;
    if (FAILED(CoCreateInstance(CLSID_HtmlConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IHtmlConverter,
                                reinterpret_cast<void**>(converter.out()))) ||
        !converter)
      return S_FALSE;
    if (converter->SetInput(input.block, static_cast<DWORD>(narrow.size() + 1)) != vnclient::kHtmlDone) return S_FALSE;
    LONG answer = converter->Convert(vnclient::kHtmlModeHtmlToRtf, vnclient::kHtmlWholeDocument);
    // An unclosed tag or something unmapped earns a second attempt on the same input in the other
    // mode; other failures do not.
    if (answer == vnclient::kHtmlUnclosedTag || answer == vnclient::kHtmlUnmapped)
      answer = converter->Convert(vnclient::kHtmlModeHtmlAsTags, vnclient::kHtmlWholeDocument);
    if (answer != vnclient::kHtmlDone) return E_FAIL;
    HGLOBAL output = nullptr;
    DWORD size = 0;
    answer = converter->GetOutput(&output, &size);
    if (answer == vnclient::kHtmlNoInput || answer == vnclient::kHtmlNoOutput) return S_FALSE;
    if (answer != vnclient::kHtmlDone || !output) return E_UNEXPECTED;
    const char* data = static_cast<const char*>(GlobalLock(output));
    // The reported size is checked against the real block before copying, so a wrong size cannot
    // read past its end.
    const bool read = data && size <= GlobalSize(output);
    if (read) Text().assign(data, size);
    GlobalUnlock(output);
    GlobalFree(output);
    if (!read) return E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return WriteRtfStream({}, {});
}

HRESULT ConvertHtmlToPlainText(std::u16string_view html, std::u16string* text, bool keepTagless) {
  if (!text) return E_POINTER;
  try {
    // With keepTagless, text holding no '<' is copied as it stands, so character references in it
    // are not decoded either.
    if (keepTagless && html.find(u'<') == std::u16string_view::npos) {
      text->assign(html);
      return S_OK;
    }
    *text = vnp::mapi::PlainTextFromHtml(html);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
