// The system's wide (UTF-16) string and its BSTR-backed kinds. Results are 1 for success and
// 0 when memory runs out (never exceptions); "no text" (a null buffer) and "empty text" are
// distinct states, and both count as empty.
#pragma once

#include <cstdarg>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

#include "platform/ole/bstr.h"

class WString {
 public:
  WString() = default;
  WString(const WString&) = delete;
  WString& operator=(const WString&) = delete;
  virtual ~WString();

  // Frees the text and the ANSI copy; capacity and size become 0.
  virtual void Free();
  // Characters before the terminator; 0 without text.
  virtual size_t GetLength();
  // 1 without text or for an empty text.
  virtual int IsEmpty();
  // The CP_ACP copy of the text, built on first request; "" when there is none. Virtual so
  // that a kind keeping its text elsewhere answers through a WString reference too.
  virtual const char* GetAnsi();

  int Assign(const WCHAR* text);
  int AssignN(const WCHAR* text, int64_t count);
  int AssignAnsi(const char* text);
  int AssignAnsiN(const char* text, int64_t count);
  // count -1: zero-terminated (below -1: 0, unchanged). CP_UTF8 for UTF-8 input.
  int AssignCodePage(UINT codePage, const char* text, int64_t count);
  int Append(const WCHAR* text);
  int AppendAnsi(const char* text);
  // Frees, then hands out a zeroed buffer of `count` characters for the caller to fill
  // (one more zero character stays behind it); null when out of memory.
  WCHAR* Allocate(size_t count);
  int LoadString(HINSTANCE module, UINT id);
  void TrimLeft();
  void TrimRight();
  // Without text 1 (the ANSI copy untouched); else rebuilds the ANSI copy and answers 0.
  int UpdateAnsi();

  // printf-style formatting (%s wide, %S narrow); 1, or 0 with the text unchanged.
  int Format(const WCHAR* format, ...);
  int FormatV(const WCHAR* format, va_list args);
  // The format is string resource `id` of the support core's resource module.
  int FormatResource(UINT id, ...);

  // The text, null when there is none.
  const WCHAR* GetText() const { return text_; }
  // The text, "" when there is none.
  const WCHAR* GetTextOrEmpty() const;
  uint64_t GetCapacity() const { return capacity_; }
  uint64_t GetSize() const { return size_; }

 protected:
  // Moves a text kept elsewhere (a kind's BSTR) into the heap buffer; nothing here.
  virtual void MakeHeapText() {}
  // Characters of the text, whatever unit a kind's GetLength counts in.
  size_t CharacterCount();
  // Takes a malloc'ed buffer as the text (after Free).
  void Adopt(WCHAR* buffer, uint64_t capacity, uint64_t size);
  // Frees the heap text alone, keeping the ANSI copy.
  void DropHeapText();
  void DropAnsi();

  WCHAR* text_ = nullptr;
  char* ansi_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t size_ = 0;

 private:
  int AssignAnsiCount(const char* text, int64_t count);
};

// A wide string whose text can live alternatively in a BSTR (the backing), to be handed to
// COM calls without copying. The text is in the heap buffer or the backing, never both.
class WStringB : public WString {
 public:
  ~WStringB() override;
  void Free() override;
  size_t GetLength() override;
  int IsEmpty() override;
  const char* GetAnsi() override;

  // 0 (S_OK) switched, 1 nothing to do, E_OUTOFMEMORY.
  HRESULT SwitchToBstr();
  HRESULT SwitchToHeap();
  // The text as BSTR, still owned by the string; null without text.
  BSTR GetBstr();
  // The text as wide pointer; "" without text.
  const WCHAR* GetWide();
  // "Attach-<number>_<name>" becomes "<name>"; any other text stays (also when memory runs
  // out). The text, "" without text.
  const WCHAR* StripAttachPrefix();

 protected:
  void MakeHeapText() override;

 private:
  BSTR backing_ = nullptr;
};

// MAPI string property values and encoded texts.
class MAPIString : public WStringB {};

// A text standing for a PT_BINARY value: its length is counted in bytes.
class MAPIBinString : public MAPIString {
 public:
  size_t GetLength() override;
};

// A small wide-text holder on global memory (the path holder of the registry key classes).
class GMemTString {
 public:
  GMemTString() = default;
  GMemTString(const GMemTString&) = delete;
  GMemTString& operator=(const GMemTString&) = delete;
  virtual ~GMemTString();

  // Frees, then copies the text into a zeroed global-memory block; null clears. 1, or 0 when
  // the block cannot be allocated.
  int Assign(const WCHAR* text);
  // Frees, then allocates a zeroed block of `count` characters for the caller to fill.
  WCHAR* Allocate(size_t count);
  void Free();
  const WCHAR* GetText() const { return text_; }

 private:
  WCHAR* text_ = nullptr;
};
