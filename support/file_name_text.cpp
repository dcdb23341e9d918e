/*
 * Replaces characters in place and looks up extensions as pointers into the caller's text, so
 * neither changes a text's length or allocates. The string kinds assign first and then run the
 * same replacement over their own text, which gives wide, narrow and string-object input one
 * character rule. The separator helper writes into a caller's buffer and checks its capacity
 * first.
 */
#include "support/file_name_text.h"

#include <type_traits>

#include "platform/win32/kernel/codepages.h"
#include "platform/win32/kernel/text.h"
#include "support/code_page_text.h"

namespace {

// The blank (32) is included, so "my file" becomes "my_file".
constexpr unsigned kLastControlOrBlank = 32;
constexpr char16_t kIllegalFileNameChars[] = u":\\/*?\"<>|";
constexpr WCHAR kReplacement = u'_';
constexpr WCHAR kDot = u'.';
constexpr WCHAR kBlank = u' ';
constexpr WCHAR kBackslash = u'\\';

bool IsIllegalInFileName(unsigned code) {
  if (code <= kLastControlOrBlank) return true;
  for (const char16_t* c = kIllegalFileNameChars; *c; ++c) {
    if (code == static_cast<unsigned>(*c)) return true;
  }
  return false;
}

template <typename Char>
void SanitizeText(Char* text) {
  if (!text) return;
  Char* last = nullptr;
  for (Char* c = text; *c; ++c) {
    using Unsigned = std::make_unsigned_t<Char>;
    if (IsIllegalInFileName(static_cast<Unsigned>(*c))) *c = static_cast<Char>(kReplacement);
    last = c;
  }
  // Tests one final dot after the loop: "a.." becomes "a._".
  if (last && *last == static_cast<Char>(kDot)) *last = static_cast<Char>(kReplacement);
}

}  // namespace

void SanitizeFileName(WCHAR* text) { SanitizeText(text); }

void SanitizeFileNameA(char* text) { SanitizeText(text); }

const WCHAR* SkipAttachPrefix(const WCHAR* text) {
  static constexpr char16_t kAttachPrefix[] = u"Attach-";
  constexpr size_t kAttachPrefixChars = sizeof(kAttachPrefix) / sizeof(kAttachPrefix[0]) - 1;
  if (!text || wcsncmp(text, kAttachPrefix, kAttachPrefixChars) != 0) return nullptr;
  // The first '_' ends the prefix, so "Attach-12_my_file.txt" gives "my_file.txt". The part before
  // it is not checked for digits, and "Attach-12_" gives an empty text, not null.
  const WCHAR* separator = wcschr(text + kAttachPrefixChars, u'_');
  return separator ? separator + 1 : nullptr;
}

const WCHAR* FindFileExtension(const WCHAR* path) {
  if (!path) return nullptr;
  // The last dot of the last component: a backslash starts a new component.
  const WCHAR* dot = nullptr;
  for (const WCHAR* c = path; *c; ++c) {
    if (*c == kBackslash) {
      // Forgets a folder's dot: "C:\a.b\file" has no extension.
      dot = nullptr;
    } else if (*c == kDot) {
      dot = c;
    }
  }
  if (!dot || dot[1] == 0) return nullptr;
  // Starts at the dot, so "my file.txt" keeps its extension while "Dr. Smith" has none.
  for (const WCHAR* c = dot; *c; ++c) {
    if (*c == kBlank) return nullptr;
  }
  return dot;
}

WCHAR* FindFileExtension(WCHAR* path) {
  return const_cast<WCHAR*>(FindFileExtension(static_cast<const WCHAR*>(path)));
}

std::u16string GetFileExtension(const std::u16string& path) {
  const WCHAR* extension = FindFileExtension(path.c_str());
  return extension ? std::u16string(extension) : std::u16string();
}

void MAPIFilenameString::SanitizeText() {
  // Runs after the assignment whatever its result, hence the test for a null text.
  if (sanitize_ && GetText()) SanitizeFileName(text_);
}

int MAPIFilenameString::Assign(const WCHAR* text) {
  const int result = WString::Assign(text);
  SanitizeText();
  return result;
}

int MAPIFilenameString::AssignUtf8(const char* text) {
  const int result = AssignCodePage(CP_UTF8, text, -1);
  SanitizeText();
  return result;
}

int MAPIFileExtensionString::AssignFromPath(const WCHAR* path) {
  const WCHAR* extension = FindFileExtension(path);
  // The length counts the dot: a dot and 14 characters pass, a dot and 15 do not. Freeing keeps an
  // earlier extension from surviving.
  if (!extension || vnsup::WideLength(extension) >= kMaxFileExtensionChars) {
    Free();
    return 0;
  }
  return WString::Assign(extension);
}

int PathBuffer::AppendSeparator() {
  if (!buffer_ || capacity_ == 0) return 0;
  // A buffer without a terminator inside its capacity is not extended.
  const size_t length = vnsup::WideLengthBounded(buffer_, capacity_);
  if (length == capacity_) return 0;
  if (length > 0 && buffer_[length - 1] == separator_[0]) return 1;
  // Needs room for the separator and the terminator: with capacity 4, "ab" fits exactly and "abc"
  // is refused.
  if (length + 1 >= capacity_) return 0;
  buffer_[length] = separator_[0];
  buffer_[length + 1] = 0;
  return 1;
}

int AppendBackslash(WCHAR* buffer, size_t capacity) {
  return PathBuffer(buffer, capacity, kBackslash).AppendSeparator();
}
