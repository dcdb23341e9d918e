// Reading the string values COM keeps under HKEY_CLASSES_ROOT.
#pragma once

#include <string>

namespace vnp {

// The default value of HKCR\<keyPath> when it is a string (REG_SZ or REG_EXPAND_SZ),
// without its terminating zero; empty when the key or value is missing or not a string.
std::u16string ReadClassesRootString(const std::u16string& keyPath);

}  // namespace vnp
