// Command lines into argument vectors, with Windows' rules.
#include "win32/kernel/command_line.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/processes.h"
#include "win32/kernel/path_names.h"

namespace vnp {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  size_t i = 0;
  // The program name: up to the closing quote when it starts with one, else up to the first
  // blank; no backslash rules. A line that starts with a blank gives an empty name.
  std::u16string program;
  if (i < line.size() && line[i] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"') program.push_back(line[i++]);
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program.push_back(line[i++]);
  }
  arguments.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t backslashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++backslashes;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          // 2n backslashes and a quote: n backslashes, the quote toggles; 2n+1: n and a quote.
          argument.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            argument.push_back(u'"');
            ++i;
          }
        } else {
          argument.append(backslashes, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          argument.push_back(u'"');  // "" inside quotes is one literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.push_back(line[i++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::u16string QuoteArgument(std::u16string_view argument) {
  bool needsQuotes = argument.empty() || argument.find_first_of(u" \t\"") != std::u16string_view::npos;
  if (!needsQuotes) return std::u16string(argument);
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, u'\\');  // before the closing quote
  quoted.push_back(u'"');
  return quoted;
}

}  // namespace vnp

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argumentCount) {
  if (argumentCount == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> arguments;
  if (commandLine == nullptr || commandLine[0] == 0) {
    // An empty line names the program itself.
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    arguments.push_back(length > 0 ? vnp::HostToWindowsPath(std::string_view(path, static_cast<size_t>(length)))
                                   : std::u16string());
  } else {
    arguments = vnp::SplitCommandLine(commandLine);
  }
  // One block: the pointer array, then the texts, freed together by LocalFree.
  size_t pointers = (arguments.size() + 1) * sizeof(LPWSTR);
  size_t total = pointers;
  for (const auto& argument : arguments) total += (argument.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, total));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** vector = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + pointers);
  for (size_t i = 0; i < arguments.size(); ++i) {
    vector[i] = text;
    std::memcpy(text, arguments[i].data(), arguments[i].size() * sizeof(WCHAR));
    text[arguments[i].size()] = 0;
    text += arguments[i].size() + 1;
  }
  vector[arguments.size()] = nullptr;
  *argumentCount = static_cast<int>(arguments.size());
  return vector;
}
