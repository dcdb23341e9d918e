// Windows compares names (files, registry keys and values, environment variables)
// without regard to case, by upper-casing each UTF-16 unit. These helpers do the same
// for the layer's internals.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/kernel/types.h"

namespace vnp {

WCHAR UpcaseUnit(WCHAR unit);
std::u16string FoldCase(std::u16string_view text);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

}  // namespace vnp
