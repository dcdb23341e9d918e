// The result-set file: what a query writes and a result set loads. Text, UTF-8, one line
// per item in order:
//
//   VNRESULTSET 1
//   server 1
//   count 3
//   item Workspace-10 0 Enterprise
//
// Each item line holds the handle, the list member's extra integer and the display name
// (escaped: \n \r \\). A file that breaks the form, or whose count does not match its
// lines, is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vnclient::model {

constexpr const char* kResultSetMagic = "VNRESULTSET 1";
// Larger files are refused before they are read.
constexpr size_t kMaxResultSetFileSize = 64u << 20;
constexpr size_t kMaxResultSetItems = 1000000;

struct ResultEntry {
  std::string handle;
  int32_t extra = 0;
  std::string name;
  bool operator==(const ResultEntry&) const = default;
};

struct ResultSet {
  uint32_t serverId = 0;
  std::vector<ResultEntry> entries;
};

// The file's text.
std::string FormatResultSet(const ResultSet& results);
bool WriteResultSetFile(const std::string& path, const ResultSet& results, std::string& error);
bool ReadResultSetFile(const std::string& path, ResultSet& results, std::string& error);
// The same on text in memory (the file's contents).
bool ParseResultSet(const std::string& text, ResultSet& results, std::string& error);

}  // namespace vnclient::model
