// Aborts unless the RTF's unescaped braces open and close groups that never go below zero
// and end at zero: what every target that writes RTF checks of its output.
#pragma once

#include <cstdlib>
#include <string>

inline void CheckBalanced(const std::string& rtf) {
  long depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
      continue;
    }
    depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
    if (depth < 0) abort();
  }
  if (depth != 0) abort();
}
