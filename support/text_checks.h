// Small tests on content types and texts (1 yes, 0 no).
#pragma once

#include "platform/win32/kernel/types.h"

// The text begins with "text/html", compared without regard to case.
int IsHtmlContentType(const WCHAR* text);
// The text contains "UTF-8" or "utf-8" (exactly these two spellings).
int IsUtf8Charset(const WCHAR* text);
// The text holds a character of code 256 or above.
int HasNonLatin1Chars(const WCHAR* text);
