// Command lines and argument vectors, with the rules of CommandLineToArgvW.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vnp {

// The arguments of a command line, the program name first.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// One argument as it must appear in a command line for SplitCommandLine to give it back.
std::u16string QuoteArgument(std::u16string_view argument);

}  // namespace vnp
