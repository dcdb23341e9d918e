// Texts that become file names: the sanitising and extension kinds of the wide string, the
// fixed illegal-character rule, extension lookup and separator appending on caller buffers.
#pragma once

#include <string>

#include "support/wide_strings.h"

// A WStringB whose assignments replace the characters that are illegal in file names while
// its sanitise flag is set (1 by default; attachment file names take it from an option bit).
class MAPIFilenameString : public WStringB {
 public:
  explicit MAPIFilenameString(int sanitize = 1) : sanitize_(sanitize) {}

  int Assign(const WCHAR* text);
  int AssignUtf8(const char* text);
  int GetSanitize() const { return sanitize_; }
  void SetSanitize(int sanitize) { sanitize_ = sanitize; }

 private:
  void SanitizeText();
  int sanitize_;
};

// A file extension with its leading dot.
class MAPIFileExtensionString : public WStringB {
 public:
  // The extension of the path's last component, dot included (shorter than 16 characters);
  // otherwise frees and answers 0.
  int AssignFromPath(const WCHAR* path);
};

// Extensions of this many characters or more, dot included, are not taken as extensions.
constexpr size_t kMaxFileExtensionChars = 16;

// Characters of code 32 or below and : \ / * ? " < > | become '_', then a final '.' too.
void SanitizeFileName(WCHAR* text);
// The same on a narrow text; bytes of 128 and above stay.
void SanitizeFileNameA(char* text);

// The dot that starts the extension of the path's last component, or null when it has none
// (no dot, nothing after the dot, or a blank from the dot on).
const WCHAR* FindFileExtension(const WCHAR* path);
WCHAR* FindFileExtension(WCHAR* path);
// The same extension as a text of its own, dot included; empty when the path has none.
std::u16string GetFileExtension(const std::u16string& path);

// The server keeps the attachments of stored mail as "Attach-<number>_<name>". The name after
// such a prefix (what follows the first '_' after "Attach-"); null when the text has none.
const WCHAR* SkipAttachPrefix(const WCHAR* text);

// A caller's fixed buffer with the separator rule of path building.
class PathBuffer {
 public:
  PathBuffer(WCHAR* buffer, size_t capacity, WCHAR separator = u'\\')
      : buffer_(buffer), capacity_(capacity), separator_{separator, 0} {}

  // 1 when the text ends with the separator or it was appended; 0 when it would not fit.
  int AppendSeparator();

 private:
  WCHAR* buffer_;
  size_t capacity_;
  WCHAR separator_[2];
};

// PathBuffer::AppendSeparator with a backslash on a plain caller buffer.
int AppendBackslash(WCHAR* buffer, size_t capacity);
