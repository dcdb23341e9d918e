// Escapes of the model's one-line texts (sample and stored records, result-set files):
// \n \r \t \\ \| and \xHH; blanks at either end are kept as \x20.
#pragma once

#include <string>
#include <string_view>

namespace vnclient::model {

// escapeBar: '|' separates fields and is written as \|.
std::string EscapeText(std::string_view text, bool escapeBar = false);
// False for a backslash that starts no known escape.
bool UnescapeText(std::string_view text, std::string& out);

}  // namespace vnclient::model
