// Words of a line of text: maximal runs of characters other than the blank
// and the TAB, which both separate; and a file name given as a whole line.
#pragma once
#include <string>
#include <string_view>

namespace mv {

// The characters that separate words.
inline constexpr std::string_view blanks = " \t";

// The text without its leading blanks.
inline std::string_view shifted_left(std::string_view s) {
  const auto first = s.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

// The text without its leading and trailing blanks.
inline std::string_view trimmed(std::string_view s) {
  s = shifted_left(s);
  return s.substr(0, s.find_last_not_of(blanks) + 1);
}

// The next word at or after pos, which moves past it; empty when none is left.
inline std::string_view next_word(std::string_view text, std::size_t& pos) {
  const std::size_t start = text.find_first_not_of(blanks, pos);
  if (start == std::string_view::npos) {
    pos = text.size();
    return {};
  }
  std::size_t end = text.find_first_of(blanks, start);
  if (end == std::string_view::npos) end = text.size();
  pos = end;
  return text.substr(start, end - start);
}

// A file name given as a whole line or answer: the text without the blanks
// around it, blanks inside kept; a name in quotes (' or ") without them, a
// doubled quote inside standing for one.
inline std::string file_name_of(std::string_view line) {
  const std::string_view t = trimmed(line);
  if (t.size() < 2 || (t.front() != '\'' && t.front() != '"') || t.back() != t.front())
    return std::string(t);
  std::string name;
  const std::string_view inner = t.substr(1, t.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    name += inner[i];
    if (inner[i] == t.front() && i + 1 < inner.size() && inner[i + 1] == t.front()) ++i;
  }
  return name;
}

}  // namespace mv
