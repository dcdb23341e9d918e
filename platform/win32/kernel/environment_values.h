// The layer's own reading of environment variables (case-insensitive names).
#pragma once

#include <string>
#include <string_view>

namespace vnp {

// The value of a variable, false when it is not set.
bool LookupEnvironment(std::u16string_view name, std::u16string* value);

}  // namespace vnp
