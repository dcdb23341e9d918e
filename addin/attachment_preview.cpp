/*
 * Decides from the client's settings whether a document may be previewed, and cuts a refusal
 * message to the room a drive notice has. PreviewRefusal tests the path's extension against the
 * list it is given, and only then compares the size with the limit from PreviewMaxFileSize. The
 * caller's cache is the only state that outlasts a call.
 */
#include "addin/attachment_preview.h"

#include <string_view>
#include <vector>

#include "addin/command_extension.h"
#include "support/drive_ui_notice.h"
#include "support/file_name_text.h"
#include "support/registry_keys.h"

namespace {

// Folds A to Z alone, so letters outside ASCII must match exactly, whatever the locale.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The blank-separated words of the text, empty words skipped.
std::vector<std::u16string> Words(const std::u16string& text) {
  std::vector<std::u16string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(u' ', at);
    if (start == std::u16string::npos) break;
    const size_t end = text.find(u' ', start);
    words.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    at = end == std::u16string::npos ? text.size() : end;
  }
  return words;
}

// Words are compared by position and their number must agree: "*" matches ".docx", but "* *" does
// not. A star counts only as a whole word; within a longer word it is an ordinary character.
bool WildcardEntryMatches(const std::u16string& entry, const std::u16string& extension) {
  const std::vector<std::u16string> entryWords = Words(entry);
  const std::vector<std::u16string> extensionWords = Words(extension);
  if (entryWords.empty() || entryWords.size() != extensionWords.size()) return false;
  for (size_t i = 0; i < entryWords.size(); ++i) {
    if (entryWords[i] != u"*" && !EqualsNoCase(entryWords[i], extensionWords[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string ReadPreviewExtensions() {
  // One element more than the longest accepted text, for the terminating zero.
  WCHAR buffer[kPreviewExtensionsChars + 1] = {};
  VNClientRegistryKey settings(kClientSettingsSection);
  const LONG error = settings.QueryString(kPreviewExtensionsValue, buffer, kPreviewExtensionsChars + 1);
  if (error == ERROR_FILE_NOT_FOUND) return kDefaultPreviewExtensions;
  // An empty list matches no extension, so PreviewRefusal then turns down each document as an
  // unknown type.
  if (error != ERROR_SUCCESS) return u"";
  return buffer;
}

DWORD PreviewMaxFileSize(std::atomic<DWORD>& cache) {
  const DWORD kept = cache.load();
  // A changed setting goes unnoticed while the cache holds a non-zero limit.
  if (kept != 0) return kept;
  VNClientRegistryKey settings(kClientSettingsSection);
  const DWORD limit = settings.QueryDword(kPreviewMaxFileSizeValue, kDefaultPreviewMaxFileSize);
  cache.store(limit);
  return limit;
}

bool IsPreviewableExtension(const std::u16string& list, const std::u16string& extension) {
  size_t at = 0;
  bool first = true;
  while (at <= list.size()) {
    size_t end = list.find(u';', at);
    if (end == std::u16string::npos) end = list.size();
    size_t start = at;
    // Blanks after a ';' are dropped, but the list's first entry keeps its leading ones. In ".txt;
    // .pdf" the second entry begins at 5, skips to 6 and reads ".pdf".
    if (!first) {
      while (start < end && list[start] == u' ') ++start;
    }
    const std::u16string entry = list.substr(start, end - start);
    const bool matches = entry.find(u'*') != std::u16string::npos ? WildcardEntryMatches(entry, extension)
                                                                   : !entry.empty() && entry == extension;
    if (matches) return true;
    first = false;
    at = end + 1;
  }
  return false;
}

UINT PreviewRefusal(const std::u16string& path, LONG size, const std::u16string& extensions,
                    std::atomic<DWORD>& limitCache, DWORD* limit) {
  *limit = 0;
  const std::u16string extension = GetFileExtension(path);
  if (extension.empty() || !IsPreviewableExtension(extensions, extension)) return kUnknownFileTypeReasonId;
  *limit = PreviewMaxFileSize(limitCache);
  // The sign is tested before the cast, because -1 would become 0xFFFFFFFF and exceed the limit. A
  // size equal to the limit passes.
  if (size >= 0 && static_cast<DWORD>(size) > *limit) return kFileTooLargeReasonId;
  return 0;
}

std::u16string FitDriveNoticeMessage(const std::u16string& message, const std::u16string& caption) {
  constexpr size_t kRoomUnits = kStatusNoticeMaxTextBytes / sizeof(char16_t);
  constexpr std::u16string_view kCutMark = u"...";
  if (caption.size() + message.size() <= kRoomUnits) return message;
  // With no room for even one message character after the mark, nothing is returned rather than a
  // bare "...".
  if (caption.size() + kCutMark.size() >= kRoomUnits) return u"";
  // The message is known to be longer than the room left, so this cannot wrap below zero. If the
  // room were 20 units, a caption of 5 and a message of 30 would give start 18: 5 + 3 + 12 = 20.
  size_t start = message.size() - (kRoomUnits - caption.size() - kCutMark.size());
  // A surrogate pair is kept whole or not at all.
  if (start < message.size() && message[start] >= 0xDC00 && message[start] <= 0xDFFF) ++start;
  return std::u16string(kCutMark) + message.substr(start);
}
