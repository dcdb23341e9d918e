// Character folding for MAPI's string comparisons: nonspacing marks and accented Latin
// letters, and the decoding of 8-bit property strings (code page 1252). Case folds with the
// layer's own rule (vnp::UpcaseUnit), as lstrcmpiW does.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp::mapi {

// The base letter of an accented Latin letter; others as is.
char16_t StripDiacritic(char16_t ch);
// Combining (nonspacing) marks, which FL_IGNORENONSPACE drops.
bool IsNonSpacingMark(char16_t ch);
// A byte of an 8-bit property string: code page 1252 (the layer's ANSI code page). Decoded
// byte by byte here because comparisons run over every row of a table.
char16_t WideFromCp1252(BYTE byte);

}  // namespace vnp::mapi
