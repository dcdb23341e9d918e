// The body conversions the desktop client offers behind its HTML converter, and the two
// scanners of an RTF header: whether a body encapsulates HTML, and in which code page.
// RTF from the server or a mail is untrusted: the scanners read within the bytes given and
// the de-encapsulation is the platform's bounded reader.
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi.h"

// How many control words of an RTF header are looked at for "\fromhtml1".
inline constexpr size_t kRtfHeaderControlWords = 16;

// 1 and the offset of "\fromhtml1" (counted from the byte after the first '{') when one of
// the header's first control words is \fromhtml1, else 0.
int FindFromHtmlGroup(const BYTE* rtf, size_t size, size_t* offset);
// The number of the header's \ansicpgN (the digits that follow it), 0 when absent.
UINT GetRtfCodePage(const BYTE* rtf, size_t size);
// 0 and the encapsulated HTML (UTF-16); 1 when the RTF encapsulates none.
HRESULT ExtractHtmlFromRtf(std::string_view rtf, std::u16string* html);
// The same as UTF-8 bytes, written in one pass.
HRESULT ExtractHtmlUtf8FromRtf(std::string_view rtf, std::string* html);
// 0 and the HTML (bytes, UTF-8) of any RTF through the client's RTF-to-HTML converter, on a
// work file of its own that is deleted after reading; the converter's out number 0 sets
// *converted. A converter that runs but writes nothing gives the client's empty page. The
// failing call's error, REGDB_E_CLASSNOTREG when there is no converter.
HRESULT ConvertRtfToHtml(std::string_view rtf, std::string* html, bool* converted);

// 0 and the text a reader sees of the HTML. With `keepTagless`, a text without '<' is the
// result as it is.
HRESULT ConvertHtmlToPlainText(std::u16string_view html, std::u16string* text, bool keepTagless);
