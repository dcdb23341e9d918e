// Diagnosis copies of an outbound body: the RTF and the HTML taken out of it, or the HTML
// after its images were rewritten, as files the user's support can read. A body is mail in
// clear, so the copies are written only when the diagnostic setting asks, into a folder of the
// user's alone, under names no other file has, each recorded in the file-creation log, and
// removed once they are a day old.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

// DWORD "HtmlExtractOptions" in "VNCMS\Settings" (absent: 0).
inline constexpr const WCHAR* kHtmlExtractOptions = u"HtmlExtractOptions";
inline constexpr DWORD kExtractDumpBodies = 0x1;     // the RTF and the HTML extracted from it
inline constexpr DWORD kExtractDumpRewritten = 0x4;  // the HTML once its images were rewritten
// The subfolder of the user's temporary folder the copies go to.
inline constexpr const WCHAR* kBodyDumpFolder = u"VantorialClient";

// The setting; 0 when the user has not asked for copies.
DWORD ReadHtmlExtractOptions();
// Writes "DMP<time>_MS_<name>.rtf" (and "...htm") with an RTF, "DMP<time>_2P_<name>.htm" with
// only HTML; the name made a safe file name of at most 40 characters ("ExtractedData" when
// empty). The paths written go to `written` when given. S_OK, or the first failure (a file
// begun is deleted).
HRESULT DumpExtractedBody(const std::u16string& name, const std::string* rtf, const std::string* html,
                          std::vector<std::u16string>* written = nullptr);
