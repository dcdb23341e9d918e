#pragma once
// Joins texts into one string by appending. Tests build file names and command lines this
// way instead of with `"literal" + string`: g++ 12 inlines that operator's insert-at-front
// path into a false -Wrestrict overlap warning in optimised builds, and those builds treat
// warnings as errors.

#include <string>
#include <string_view>

namespace vntest {

template <typename Char>
std::basic_string_view<Char> TextView(const Char* text) {
  return text;
}

template <typename Char>
std::basic_string_view<Char> TextView(const std::basic_string<Char>& text) {
  return text;
}

template <typename Char>
std::basic_string_view<Char> TextView(std::basic_string_view<Char> text) {
  return text;
}

template <typename First, typename... Rest>
auto JoinedText(const First& first, const Rest&... rest) {
  const auto head = TextView(first);
  std::basic_string<typename decltype(head)::value_type> text;
  text.reserve((head.size() + ... + TextView(rest).size()));
  text.append(head);
  (text.append(TextView(rest)), ...);
  return text;
}

}  // namespace vntest
