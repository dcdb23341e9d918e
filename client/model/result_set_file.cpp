/*
 * Converts result sets to a line-based text and back, in memory or through a file. The text has a
 * magic line, a server line, a count line and then one line per entry. Reading is strict:
 * ParseResultSet builds a separate set and hands it over only when every line is accepted, so a
 * failed read leaves the caller's set as it was and explains itself in the error text.
 */
#include "model/result_set_file.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "model/classes.h"
#include "model/text_escapes.h"

namespace vnclient::model {
namespace {

// The number must fill the whole text: "12x", an empty text and a value too large for T are all
// refused.
template <typename T>
bool Number(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Splits "word rest" at the first blank.
std::pair<std::string_view, std::string_view> Split(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

}  // namespace

// The name comes last because the reader cuts at single blanks and takes the remainder as the
// name, so "Weekly plan" stays whole.
std::string FormatResultSet(const ResultSet& results) {
  std::string text = std::string(kResultSetMagic) + "\nserver " + std::to_string(results.serverId) + "\ncount " +
                     std::to_string(results.entries.size()) + "\n";
  for (const auto& e : results.entries)
    text += "item " + e.handle + " " + std::to_string(e.extra) + " " + EscapeText(e.name) + "\n";
  return text;
}

bool WriteResultSetFile(const std::string& path, const ResultSet& results, std::string& error) {
  const std::string text = FormatResultSet(results);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Flushing inside the condition makes an error in writing buffered data count as a failure.
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
    return error = "cannot write " + path, false;
  return true;
}

bool ReadResultSetFile(const std::string& path, ResultSet& results, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return error = "cannot read " + path, false;
  // The size is checked before the string of that size is allocated.
  if (size > kMaxResultSetFileSize) return error = path + " is too large for a result set", false;
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  // An empty file skips the read and is then refused by the parser for lacking its header.
  if (!in || (size && !in.read(text.data(), static_cast<std::streamsize>(size)))) return error = "cannot read " + path, false;
  return ParseResultSet(text, results, error);
}

bool ParseResultSet(const std::string& text, ResultSet& results, std::string& error) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // A last line without its break is refused, which catches a text cut off inside a line.
    if (end == std::string_view::npos) return error = "result set does not end with a line break", false;
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (lines.size() < 3 || lines[0] != kResultSetMagic) return error = "not a result set", false;
  ResultSet parsed;
  size_t count = 0;
  auto [serverKey, serverValue] = Split(lines[1]);
  auto [countKey, countValue] = Split(lines[2]);
  if (serverKey != "server" || !Number(serverValue, parsed.serverId) || countKey != "count" ||
      !Number(countValue, count) || count > kMaxResultSetItems)
    return error = "bad result set header", false;
  // The three-line check above keeps this subtraction from wrapping. A count of 2 needs exactly
  // five lines.
  if (lines.size() - 3 != count) return error = "result set count does not match its items", false;
  parsed.entries.reserve(count);
  for (size_t i = 3; i < lines.size(); ++i) {
    auto [key, after] = Split(lines[i]);
    auto [handle, more] = Split(after);
    auto [extra, name] = Split(more);
    ResultEntry entry;
    if (key != "item" || !ParseHandle(handle) || !Number(extra, entry.extra) || !UnescapeText(name, entry.name))
      return error = "bad result set item on line " + std::to_string(i + 1), false;
    entry.handle = std::string(handle);
    parsed.entries.push_back(std::move(entry));
  }
  results = std::move(parsed);
  return true;
}

}  // namespace vnclient::model
