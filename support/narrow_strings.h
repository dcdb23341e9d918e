// The system's narrow (8-bit) string and its kind with a wide copy and a BSTR form. Results are
// 1 for success and 0 when memory runs out; the AStringW conversions answer 0 (S_OK),
// 1 (nothing to do) or E_OUTOFMEMORY.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

#include "platform/ole/bstr.h"
#include "support/templates.h"
struct IStream;

// The most AString::ReadFile reads: what a narrow text can hold (the code-page conversions'
// unit bound, less the terminator).
inline constexpr uint64_t kMaxReadFileBytes = 0xFFFFFFFFull - 1;

class AString {
 public:
  AString() = default;
  AString(const AString&) = delete;
  AString& operator=(const AString&) = delete;
  virtual ~AString();

  // Frees the text; capacity and length 0.
  virtual void Free();
  // Bytes before the first zero, counted each time; 0 without text.
  virtual size_t GetLength();
  // 1 without text or for an empty text.
  virtual int IsEmpty();

  int Assign(const char* text);
  // At most `count` bytes, stopping at a zero byte.
  int AssignN(const char* text, int64_t count);
  int AssignWide(const WCHAR* text);
  int AssignWideN(const WCHAR* text, int64_t count);
  // The text converted into `codePage`; 0 with the string as it was when the code page
  // cannot convert it (an empty text converts to an empty string).
  int AssignWideCodePage(UINT codePage, const WCHAR* text);
  // The wide text in the ANSI code page as the string's bytes (the name the mail and upload
  // code use for AssignWide).
  int SetFromWide(const WCHAR* text) { return AssignWide(text); }
  // Frees, then hands out `count` zeroed bytes for the caller to fill (one more zero byte
  // stays behind them); null when out of memory.
  char* Allocate(size_t count);
  // count -1: up to the terminator; an explicit count copies exactly that many bytes.
  int Append(const char* text, int64_t count = -1);
  int AppendWide(const WCHAR* text);
  int Prepend(const char* text);
  void TrimLeft();
  void TrimRight();
  // Byte offset of the last occurrence of `text`, -1 when there is none.
  int64_t FindLast(const char* text);
  int LoadString(HINSTANCE module, UINT id);

  // printf-style formatting (%s narrow, %S wide); 1, or 0 with the text unchanged.
  int Format(const char* format, ...);
  int FormatV(const char* format, va_list args);
  int FormatResource(UINT id, ...);
  int FormatResourceFrom(HINSTANCE module, UINT id, ...);

  // The whole stream as text (UTF-16 after an FF FE mark is converted); HRESULT.
  HRESULT ReadStream(IStream* stream);
  // The text without its terminator, then Commit; HRESULT.
  HRESULT WriteStream(IStream* stream);
  // The text's bytes into a file created anew (no sharing); an empty string leaves an empty
  // file. HRESULT_FROM_WIN32 of a failure (E_FAIL for error 0); E_UNEXPECTED when fewer
  // bytes were written or the text is 4 GiB or longer.
  HRESULT WriteFile(const WCHAR* path);

  // Templates (templates.cpp). Placeholders are plain narrow texts; values are inserted as
  // they are, so callers that put server values into HTML escape them first.
  //
  // Reads `relativeName` below the template folder: the client's "Location" value
  // "Data.VNClient" when set, else the Data location with the language folder ("\%04X") when
  // a resource language is set. An over-long path is refused with
  // HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) and the text freed.
  HRESULT LoadTemplate(const WCHAR* relativeName);
  // ReadFile, then UTF-16 text after an FF FE mark is converted to the ANSI code page
  // (E_OUTOFMEMORY, text freed, when that fails); anything else stays byte for byte.
  HRESULT ReadTextFile(const WCHAR* path, uint64_t maxBytes = kMaxReadFileBytes);
  // The whole file as the text (its length the file size); an empty file is an empty text.
  // HRESULT_FROM_WIN32 of an open or read failure (E_FAIL for error 0); E_UNEXPECTED when
  // fewer bytes arrive than the size; the read's refusal of a file over maxBytes.
  HRESULT ReadFile(const WCHAR* path, uint64_t maxBytes = kMaxReadFileBytes);
  // 1 when the text is not empty and holds `pattern`.
  int Contains(const char* pattern);
  // Replaces every occurrence of `placeholder`, left to right, by `value` (null: nothing)
  // encoded as `kind` says. Occurrences are found in the old text only, so a value holding
  // the placeholder is not replaced again. S_FALSE (1) when the text is empty or holds no
  // placeholder; S_OK after replacing; E_OUTOFMEMORY.
  HRESULT ReplaceAll(const char* placeholder, const char* value, TemplateValue kind);
  // ReplaceAll with the value in UTF-8; a null value or a failed conversion replaces by
  // nothing.
  HRESULT ReplaceAllWide(const char* placeholder, const WCHAR* value, TemplateValue kind);
  // Replaces "__VNServerMapId__" by the number in decimal.
  HRESULT ReplaceServerMapId(ULONG mapNumber);
  // Each "<prefix>argument)__" becomes "<relativeFolder>\<subFolder><argument>" when
  // baseFolder followed by that text names an existing file, else
  // "<relativeFolder>\<argument>". A prefix with no ")__" after it is dropped and the rest
  // of the text kept. S_FALSE when the text is empty or holds no prefix; S_OK after the pass;
  // E_OUTOFMEMORY.
  HRESULT ReplaceFilePlaceholders(const char* prefix, const char* relativeFolder, const char* baseFolder,
                                  const char* subFolder);
  // The same with the base folder given wide (converted to the ANSI code page).
  HRESULT ReplaceFilePlaceholdersW(const char* prefix, const char* relativeFolder, const WCHAR* baseFolder,
                                   const char* subFolder);

  // The text, null when there is none.
  const char* GetText() const { return text_; }
  // The text, "" when there is none.
  const char* GetTextOrEmpty() const { return text_ ? text_ : ""; }
  uint64_t GetCapacity() const { return capacity_; }
  // The byte count recorded by the last assignment.
  uint64_t GetStoredLength() const { return length_; }

 protected:
  // Rebuilds the narrow text from another form a kind keeps; nothing here.
  virtual void MakeNarrowText() {}
  // Takes a malloc'ed buffer as the text (after Free).
  void Adopt(char* buffer, uint64_t capacity, uint64_t length);
  int FormatResourceV(HINSTANCE module, UINT id, va_list args);
  // The bytes of the text that appends and writes carry: the recorded length, which counts
  // bytes past a zero that an explicit count or a stream brought in, or the bytes before the
  // first zero when the caller filled an Allocate'd buffer (recorded length 0).
  size_t ContentLength();
  int AssignWideCount(UINT codePage, const WCHAR* text, int64_t count);

  char* text_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t length_ = 0;
};

// A narrow string with a wide copy and a BSTR form built on request. The narrow text is the
// primary form; when it is missing it is rebuilt from the wide copy or else the BSTR form,
// and the other forms are then dropped.
class AStringW : public AString {
 public:
  ~AStringW() override;
  void Free() override;
  size_t GetLength() override;
  int IsEmpty() override;

  HRESULT UpdateWide();
  // The wide copy; "" when there is none.
  const WCHAR* GetWide();
  HRESULT UpdateBstr();
  // The BSTR form, still owned by the string; null when it cannot be built.
  BSTR GetBstr();
  // Turn the wide copy / the BSTR form back into the narrow text.
  HRESULT TakeWide();
  HRESULT TakeBstr();
  // The narrow text; "" when there is none.
  const char* GetAnsi();

 protected:
  void MakeNarrowText() override;

 private:
  void DropWide();
  void DropBstr();
  HRESULT TakeConverted(WCHAR* detached, size_t length);

  BSTR bstr_ = nullptr;
  WCHAR* wide_ = nullptr;
};
