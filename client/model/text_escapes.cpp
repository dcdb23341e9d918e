/*
 * Turns a text into a one-line form and back. EscapeText works character by character, then looks
 * at the two ends; UnescapeText copies plain runs whole and decodes one escape at a time. Neither
 * keeps state, and what EscapeText writes, with or without escaped bars, UnescapeText reads back.
 */
#include "model/text_escapes.h"

#include <charconv>

namespace vnclient::model {

// On false, out holds what was decoded before the bad escape. The text must not view into out,
// which is cleared first.
bool UnescapeText(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The run up to the next escape goes over in one piece.
    const size_t escape = text.find('\\', i);
    if (escape == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, escape - i));
    i = escape + 1;
    if (i == text.size()) return false;
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '|': out += '|'; break;
      case 'x': {
        unsigned value = 0;
        // Both hex digits must be there: "\x4" has size 3 and i is 1, so 4 > 3 fails.
        if (i + 3 > text.size()) return false;
        auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (ec != std::errc() || end != text.data() + i + 3) return false;
        out += static_cast<char>(value);
        i += 2;
        break;
      }
      default: return false;
    }
    ++i;
  }
  return true;
}

std::string EscapeText(std::string_view text, bool escapeBar) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '|':
        out += escapeBar ? "\\|" : "|";
        break;
      default: out += c;
    }
  }
  // Leading and trailing blanks would be trimmed away on reading.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\x20");
  // A lone blank has become \x20 by now and ends in '0', so it is not escaped twice.
  if (!out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "\\x20");
  return out;
}

}  // namespace vnclient::model
