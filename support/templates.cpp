/*
 * Finds page templates, loads them into an AString and fills in their placeholders. LoadTemplate
 * builds the path with GetTemplateFilePath and hands it to ReadTextFile, which reads the bytes
 * through ReadFile and converts them if they carry a UTF-16 mark. The replacing methods scan the
 * current text, build the new one in a separate std::string and swap it in with TakeRebuilt at the
 * end. They answer S_FALSE, with the text untouched, when the placeholder does not occur.
 */
#include "support/templates.h"

#include "support/text_encodings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/handles.h"
#include "support/code_page_text.h"
#include "support/file_contents.h"
#include "support/narrow_strings.h"
#include "support/registry_keys.h"
#include "support/support_core.h"
#include "support/utf8_text.h"

namespace {

constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};
// The client section holding the template folder value.
constexpr const WCHAR* kTemplateLocationSection = u"Location";

// Appends `text` to the zero-terminated `buffer` of MAX_PATH characters; false when it
// does not fit (the buffer then holds what it held).
bool AppendPath(WCHAR* buffer, const WCHAR* text) {
  const size_t used = vnsup::WideLength(buffer);
  const size_t added = vnsup::WideLength(text);
  // The sum must stay below MAX_PATH to leave a place for the terminator: 250 + 9 characters fit,
  // 250 + 10 do not.
  if (used + added >= MAX_PATH) return false;
  std::memcpy(buffer + used, text, added * sizeof(WCHAR));
  buffer[used + added] = 0;
  return true;
}

bool EndsWithBackslash(const WCHAR* text) {
  const size_t length = vnsup::WideLength(text);
  return length > 0 && text[length - 1] == u'\\';
}

// Percent-encoding of URL parts, measured first so the value is written once.
bool AppendUrlEscaped(std::string& out, const char* value) {
  size_t length = 0;
  UrlEscape(value, nullptr, 0, &length);
  const size_t at = out.size();
  // UrlEscape also writes a terminator, so one extra byte is made for it and cut off afterwards:
  // "a b" measures 5 as "a%20b", grows the string by 6 and ends up adding 5.
  out.resize(at + length + 1);
  if (!UrlEscape(value, out.data() + at, length + 1, nullptr)) return false;
  out.resize(at + length);
  return true;
}

// Plain text as HTML: the characters that open markup, entities or attribute values become
// character references.
void AppendHtmlEscaped(std::string& out, const char* value) {
  // Each character is looked at once, so the & of a new reference is not escaped again. A value
  // that already holds "&amp;" does come out as "&amp;amp;".
  for (const char* p = value; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *p; break;
    }
  }
}

// Makes `rebuilt` the text; false when out of memory.
bool TakeRebuilt(AString& text, const std::string& rebuilt) {
  // Append adds to what is there, so the old text goes first; if Append then fails, the text is
  // lost and the holder stays empty. `rebuilt` has its own storage and is not affected by the
  // Free.
  text.Free();
  return text.Append(rebuilt.data(), static_cast<int64_t>(rebuilt.size())) != 0;
}

// True when `path` names an existing file (a folder or a root does not count).
bool IsExistingFile(const std::string& path) {
  WCHAR* wide = nullptr;
  size_t length = 0;
  if (vnsup::MultiByteToNewWide(CP_ACP, path.c_str(), -1, &wide, &length) != vnsup::Conversion::Converted)
    return false;
  bool exists = false;
  // An empty path, or one of MAX_PATH characters or more, counts as missing without asking the
  // file system.
  if (length > 0 && length < MAX_PATH) {
    const DWORD attributes = GetFileAttributesW(wide);
    exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  std::free(wide);
  return exists;
}

}  // namespace

HRESULT GetTemplateFilePath(const WCHAR* relativeName, WCHAR* path) {
  path[0] = 0;
  VNClientRegistryKey location(kTemplateLocationSection);
  // A failed query may have left something in the buffer, and the test below takes an empty path
  // as the sign to use the language data folder.
  if (location.QueryString(kTemplateFolderValue, path, MAX_PATH) != ERROR_SUCCESS) path[0] = 0;
  location.Close();
  if (!path[0]) GetSupportCore().GetLanguageDataFolder(path);
  // The separator is added only where the folder lacks one, so "C:\T" and "C:\T\" both lead to
  // "C:\T\a.htm". On failure the buffer holds the folder part alone, which is no usable file path.
  const bool fits = (EndsWithBackslash(path) || AppendPath(path, u"\\")) &&
                    AppendPath(path, relativeName ? relativeName : u"");
  return fits ? S_OK : HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
}

HRESULT AString::LoadTemplate(const WCHAR* relativeName) {
  WCHAR path[MAX_PATH] = {0};
  const HRESULT located = GetTemplateFilePath(relativeName, path);
  if (FAILED(located)) {
    // Drops any earlier template, so that a failed load cannot leave the previous page in place;
    // ReadTextFile does the same through ReadFile.
    Free();
    return located;
  }
  return ReadTextFile(path);
}

HRESULT AString::ReadTextFile(const WCHAR* path, uint64_t maxBytes) {
  const HRESULT read = ReadFile(path, maxBytes);
  if (FAILED(read)) return read;
  const uint64_t size = length_;
  // The size test comes first, so a file shorter than the mark is never compared. Without the mark
  // the bytes stay exactly as read.
  if (size < sizeof(kUtf16LeMark) || std::memcmp(text_, kUtf16LeMark, sizeof(kUtf16LeMark)) != 0)
    return read;
  // Copied out so the UTF-16 units are aligned; an odd trailing byte is no character.
  const size_t units = (size - sizeof(kUtf16LeMark)) / sizeof(WCHAR);
  auto* wide = static_cast<WCHAR*>(std::malloc((units + 1) * sizeof(WCHAR)));
  if (!wide) {
    Free();
    return E_OUTOFMEMORY;
  }
  // The separate buffer also keeps the source alive while AssignWideN replaces text_. A file of 8
  // bytes gives (8 - 2) / 2 = 3 units.
  std::memcpy(wide, text_ + sizeof(kUtf16LeMark), units * sizeof(WCHAR));
  wide[units] = 0;
  const int converted = AssignWideN(wide, static_cast<int64_t>(units));
  std::free(wide);
  if (!converted) {
    Free();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT AString::ReadFile(const WCHAR* path, uint64_t maxBytes) {
  // Emptied before opening, so every failure below leaves no old content behind.
  Free();
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return vnsup::FromWin32(GetLastError());
  std::string bytes;
  // The caller's limit can only lower kMaxReadFileBytes, not raise it.
  HRESULT result = vnsup::ReadOpenFile(file, std::min<uint64_t>(maxBytes, kMaxReadFileBytes), &bytes);
  CloseHandle(file);
  if (SUCCEEDED(result) && !Append(bytes.data(), static_cast<int64_t>(bytes.size()))) result = E_OUTOFMEMORY;
  return result;
}

int AString::Contains(const char* pattern) {
  if (IsEmpty() || !pattern) return 0;
  return std::strstr(text_, pattern) != nullptr ? 1 : 0;
}

HRESULT AString::ReplaceAll(const char* placeholder, const char* value, TemplateValue kind) {
  if (!placeholder || !placeholder[0] || !Contains(placeholder)) return S_FALSE;
  const size_t placeholderLength = std::strlen(placeholder);
  try {
    // The value is escaped once and reused for every occurrence. A null value leaves this empty,
    // which removes the placeholder from the text.
    std::string replacement;
    if (value) {
      switch (kind) {
        case TemplateValue::Text: AppendHtmlEscaped(replacement, value); break;
        case TemplateValue::Markup: replacement = value; break;
        case TemplateValue::UrlPart:
          if (!AppendUrlEscaped(replacement, value)) return E_OUTOFMEMORY;
          break;
      }
    }
    const char* rest = text_;
    std::string rebuilt;
    rebuilt.reserve(GetLength());
    // The search runs over the old text and moves on behind each match, so a value containing the
    // placeholder is not expanded again and cannot keep the loop going: "a__X__b__X__" with "1"
    // becomes "a1b1".
    for (const char* found = std::strstr(rest, placeholder); found; found = std::strstr(rest, placeholder)) {
      rebuilt.append(rest, static_cast<size_t>(found - rest));
      rebuilt.append(replacement);
      rest = found + placeholderLength;
    }
    rebuilt.append(rest);
    return TakeRebuilt(*this, rebuilt) ? S_OK : E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    // An exception while building leaves the old text as it was, unlike a failure inside
    // TakeRebuilt.
    return E_OUTOFMEMORY;
  }
}

HRESULT AString::ReplaceAllWide(const char* placeholder, const WCHAR* value, TemplateValue kind) {
  // The UTF-8 copy is a named local so that it lives until ReplaceAll has finished with the
  // pointer.
  const WideTextUtf8 utf8(value);
  return ReplaceAll(placeholder, utf8.GetUtf8(), kind);
}

HRESULT AString::ReplaceServerMapId(ULONG mapNumber) {
  // A 32-bit number has at most 10 digits, so 16 bytes always hold it; digits need no escaping,
  // hence Markup.
  char number[16];
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(mapNumber));
  return ReplaceAll(kServerMapIdPlaceholder, number, TemplateValue::Markup);
}

HRESULT AString::ReplaceFilePlaceholders(const char* prefix, const char* relativeFolder, const char* baseFolder,
                                         const char* subFolder) {
  if (!prefix || !prefix[0] || !Contains(prefix)) return S_FALSE;
  const char* folder = relativeFolder ? relativeFolder : "";
  const char* base = baseFolder ? baseFolder : "";
  const char* sub = subFolder ? subFolder : "";
  const size_t prefixLength = std::strlen(prefix);
  const size_t endLength = std::strlen(kFilePlaceholderEnd);
  try {
    const char* rest = text_;
    std::string rebuilt;
    rebuilt.reserve(GetLength());
    for (const char* found = std::strstr(rest, prefix); found; found = std::strstr(rest, prefix)) {
      rebuilt.append(rest, static_cast<size_t>(found - rest));
      const char* argument = found + prefixLength;
      const char* end = std::strstr(argument, kFilePlaceholderEnd);
      // An opening without its end: the prefix is dropped, the rest of the text is kept as it
      // stands and the scan stops.
      if (!end) {
        rest = argument;
        break;
      }
      const std::string name(argument, static_cast<size_t>(end - argument));
      // No separator is put between base and folder or between sub and name, so `baseFolder` and
      // `subFolder` bring their own. With folder "img", sub "en\" and name "a.gif" the candidate
      // is "img\en\a.gif".
      const std::string candidate = std::string(folder) + '\\' + sub + name;
      // The base serves the existence test only; what goes into the page stays relative. If the
      // file is not in the subfolder, "img\a.gif" is used without a further test.
      if (IsExistingFile(base + candidate)) {
        rebuilt.append(candidate);
      } else {
        rebuilt.append(folder).append(1, '\\').append(name);
      }
      rest = end + endLength;
    }
    rebuilt.append(rest);
    return TakeRebuilt(*this, rebuilt) ? S_OK : E_OUTOFMEMORY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT AString::ReplaceFilePlaceholdersW(const char* prefix, const char* relativeFolder, const WCHAR* baseFolder,
                                          const char* subFolder) {
  AString base;
  if (baseFolder && !base.AssignWide(baseFolder)) return E_OUTOFMEMORY;
  return ReplaceFilePlaceholders(prefix, relativeFolder, base.GetText(), subFolder);
}
