// Character folding for MAPI's string comparisons: case, nonspacing marks and accented Latin
// letters, and the decoding of 8-bit property strings (code page 1252).
#pragma once

#include "platform/win32/types.h"

namespace vnp::mapi {

// Lower case of Latin (Basic, Latin-1, Extended-A), Greek and Cyrillic letters; others as is.
char16_t FoldCase(char16_t ch);
// The base letter of an accented Latin letter; others as is.
char16_t StripDiacritic(char16_t ch);
// Combining (nonspacing) marks, which FL_IGNORENONSPACE drops.
bool IsNonSpacingMark(char16_t ch);
// A byte of an 8-bit property string: code page 1252 (the layer's ANSI code page).
char16_t WideFromCp1252(BYTE byte);

}  // namespace vnp::mapi
