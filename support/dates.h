// Date helpers: the tokenizer the Internet date parser reads with, and the range test of
// automation dates that the provider accepts.
#pragma once

#include "platform/win32/kernel/types.h"

// A date token holds at most this many characters before its terminator.
inline constexpr int kDateTokenChars = 15;

// Skips blanks, then delivers into `token` (kDateTokenChars + 1 characters) the text before
// `separator` when it lies within reach, or the whole short rest; 1 and the cursor moved, or
// 0 with an empty token and the cursor after the blanks.
int NextDateToken(const WCHAR** cursor, WCHAR separator, WCHAR* token);

// 1 when the automation date converts and its year lies from 1970 to 2036.
int IsValidVariantDate(double date);
