// The caption of the desktop client's check-in wizard, as the wizard shows it: the titles of
// its two form pages joined by " - ", with HTML character references decoded through the
// client's table of escape characters. The check-in monitor recognises the wizard by it.
#pragma once

#include <cstdint>
#include <string>

#include "support/wide_strings.h"

inline constexpr const WCHAR* kCheckinFirstPage = u"DocVersionCheckin.htm";
inline constexpr const WCHAR* kCheckinSecondPage = u"DocVersionCheckin\\wizard1.htm";
// What the monitor looks for when the titles cannot be read.
inline constexpr const WCHAR* kDefaultCheckinCaption = u"New Version Wizard - Edit Comment";
// Form pages and the escape table are installation files, small: larger ones are refused.
inline constexpr uint64_t kMaxInstallationTextBytes = 1 << 20;

// An installation text file whole: a UTF-16 file (byte-order mark 0xFF 0xFE) converted to the
// ANSI code page, any other kept as its bytes. S_OK; the file's error as HRESULT (E_FAIL
// when the system gives none); E_OUTOFMEMORY, also for a file above the size cap.
HRESULT ReadInstallationText(const WCHAR* path, std::string* text);

// The title of a check-in form page below the client's Data location: S_OK with the title
// (blanks around it removed, tabs kept); E_INVALIDARG without a Data location; the read's
// error; E_FAIL when the page has no title.
HRESULT ReadCheckinFormTitle(const WCHAR* pageName, std::string* title);

// A wide text decoded from narrow HTML text with the client's escape table.
class WHTMLInnerString : public WString {
 public:
  // 1 when the wide text was set from the raw text; 0 when a reference is unknown (the wide
  // text is then left as it was) or memory ran out.
  int Decode();
  // 1 with the one character of the reference `name` ("uuml", "#252"); 0 when the table does
  // not hold it. The table is read on first use and kept.
  int LookupEntity(const std::string& name, std::u16string* character);

 protected:
  std::string raw_;
  std::string table_;
  bool tableLoaded_ = false;
};

class HvnCheckinDialogCaption : public WHTMLInnerString {
 public:
  // S_OK when both titles were read (the decoded caption is then the text, possibly empty);
  // otherwise the first failing read's result, and the caller uses kDefaultCheckinCaption.
  HRESULT Load(const WCHAR* firstPage, const WCHAR* secondPage);
};
