// Lists of several strings in one buffer: the parts follow one another, each ended by a zero.
// A separator character splits a text into parts; the separator and a blank join them.
#pragma once

#include "platform/win32/kernel/errors.h"
#include "platform/ole/bstr.h"

class StrValueEnumerator {
 public:
  // Splits a copy of `text` (null: no parts) at every `separator`.
  StrValueEnumerator(WCHAR separator, const WCHAR* text);
  StrValueEnumerator(const StrValueEnumerator&) = delete;
  StrValueEnumerator& operator=(const StrValueEnumerator&) = delete;
  virtual ~StrValueEnumerator();

  // Counts one part when the buffer does not start with a zero, then one more for each of
  // the first `count` characters that is the separator (which becomes a zero). The count is
  // not reset.
  virtual void Split(int64_t count);
  // Appends a part; 1, or 0 with the list unchanged when the buffer cannot grow.
  int Add(const WCHAR* text);
  // A new text (free it with free()) of the parts joined by the separator and a blank;
  // S_OK or E_OUTOFMEMORY. No parts give an empty text.
  HRESULT Join(WCHAR** joined) const;

  int64_t GetCount() const { return count_; }
  // The part at `index`, null outside 0 to count - 1.
  const WCHAR* GetPart(int64_t index) const;

 private:
  WCHAR* parts_ = nullptr;
  size_t partsChars_ = 0;  // characters in the buffer, the last part's terminator excluded
  int64_t count_ = 0;
  WCHAR separator_[3];
};

class StrValueEnumeratorA {
 public:
  StrValueEnumeratorA(char separator, const char* text);
  StrValueEnumeratorA(const StrValueEnumeratorA&) = delete;
  StrValueEnumeratorA& operator=(const StrValueEnumeratorA&) = delete;
  virtual ~StrValueEnumeratorA();

  virtual void Split(int64_t count);
  int Add(const char* text);
  // The parts converted with CP_ACP and joined into a new BSTR for the caller; S_OK,
  // E_UNEXPECTED when the text would reach 2^32 characters, E_OUTOFMEMORY.
  HRESULT JoinToBstr(BSTR* joined) const;

  int64_t GetCount() const { return count_; }
  const char* GetPart(int64_t index) const;

 private:
  char* parts_ = nullptr;
  size_t partsChars_ = 0;
  int64_t count_ = 0;
  char separator_[3];
};

// Comma-separated lists, joined with ", ".
class CSVEnumerator : public StrValueEnumerator {
 public:
  explicit CSVEnumerator(const WCHAR* text = nullptr) : StrValueEnumerator(u',', text) {}
};

class CSVEnumeratorA : public StrValueEnumeratorA {
 public:
  explicit CSVEnumeratorA(const char* text = nullptr) : StrValueEnumeratorA(',', text) {}
};
