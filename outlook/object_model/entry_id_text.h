// Entry identifiers as Outlook's object model hands them out: two upper-case hexadecimal
// digits per byte.
#pragma once

#include <string>

#include "object_model/host_core.h"

namespace vnoutlook {

std::u16string BytesToHex(const Bytes& bytes);
// False for an empty text, an odd length or a character that is not a hexadecimal digit.
bool HexToBytes(const std::u16string& text, Bytes* bytes);

}  // namespace vnoutlook
