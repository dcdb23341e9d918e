// The record the client's companion tools stand-ins keep: every run appends its argument
// vector to "<program>.args" beside the program, so that a test or the main job can see how
// the add-in started them.
#pragma once

#include <string>
#include <vector>

namespace vntools {

// The record file of a program: its path with ".args" appended.
std::string ArgumentRecordPath(const std::string& programPath);

// Appends one run: each argument on a line of its own after a '=' ('\\', '\n' and '\r'
// written as "\\\\", "\\n" and "\\r"), then an empty line. False when the file cannot be
// written.
bool AppendArgumentRecord(const std::string& recordPath, int argc, const char* const* argv);

// Every run of a record file, oldest first; empty when there is none.
std::vector<std::vector<std::string>> ReadArgumentRecord(const std::string& recordPath);

// The tools' main: records the run beside the running program; exit code 0, or 1 when the
// record cannot be written.
int RecordRunAndExit(int argc, const char* const* argv);

}  // namespace vntools
