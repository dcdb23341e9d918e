/*
 * Keeps a text log of program runs: each run is a block of marked, escaped argument lines closed
 * by an empty line, appended to a file named after the program. Writing and reading mirror each
 * other, so the escapes, the mark and the closing empty line have to change on both sides
 * together.
 */
#include "tools/argument_record/argument_record.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace vntools {
namespace {

constexpr const char* kRecordSuffix = ".args";
// Each argument's line starts with it, so that an empty argument is no empty line (the end
// of a run).
constexpr char kArgumentMark = '=';

std::string Escaped(const std::string& argument) {
  std::string out;
  out.reserve(argument.size());
  for (char c : argument) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Reverses Escaped. A backslash that ends the line has no partner and is kept; for a pair other
// than \n or \r only the second character stays, which is also how a doubled backslash becomes one
// again.
std::string Unescaped(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char next = line[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

}  // namespace

std::string ArgumentRecordPath(const std::string& programPath) { return programPath + kRecordSuffix; }

bool AppendArgumentRecord(const std::string& recordPath, int argc, const char* const* argv) {
  std::ofstream out(recordPath, std::ios::binary | std::ios::app);
  for (int i = 0; i < argc && out; ++i) out << kArgumentMark << Escaped(argv[i] != nullptr ? argv[i] : "") << '\n';
  // Written even for a run without arguments: the reader stores a run only on reaching its empty
  // line.
  out << '\n';
  out.flush();
  return static_cast<bool>(out);
}

std::vector<std::vector<std::string>> ReadArgumentRecord(const std::string& recordPath) {
  std::vector<std::vector<std::string>> runs;
  std::ifstream in(recordPath, std::ios::binary);
  std::vector<std::string> run;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    } else if (line[0] == kArgumentMark) {
      run.push_back(Unescaped(line.substr(1)));
    }
  }
  return runs;
}

int RecordRunAndExit(int argc, const char* const* argv) {
  char self[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  const std::string program(self, static_cast<size_t>(length));
  return AppendArgumentRecord(ArgumentRecordPath(program), argc, argv) ? 0 : 1;
}

}  // namespace vntools
