// Words of a line of text: maximal runs of characters other than the blank
// (only the blank separates; a tab belongs to a word).
#pragma once
#include <string_view>

namespace mv {

// The text without its leading blanks.
inline std::string_view shifted_left(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

// The next word at or after pos, which moves past it; empty when none is left.
inline std::string_view next_word(std::string_view text, std::size_t& pos) {
  const std::size_t start = text.find_first_not_of(' ', pos);
  if (start == std::string_view::npos) {
    pos = text.size();
    return {};
  }
  std::size_t end = text.find(' ', start);
  if (end == std::string_view::npos) end = text.size();
  pos = end;
  return text.substr(start, end - start);
}

}  // namespace mv
