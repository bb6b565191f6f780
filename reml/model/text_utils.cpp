// Real-valued word splitting, option lines of the parameter file, and
// integers written as text.
#include "reml/model/text_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "reml/model/words.h"
#include "runtime/stop.h"

namespace mv {

namespace {

// A word read under "(f12.0)": its first 12 characters, blanks ignored, an
// optional sign, digits with an optional decimal point, an optional exponent
// (a letter E or D with an optional sign, or a sign alone); anything else,
// and an empty field, gives 0.
float f12_value(std::string_view word) {
  // Blanks anywhere in the first 12 characters are dropped, so "1 2.5" reads as 12.5; normal
  // collects the accepted characters in a form strtof reads.
  std::string s;
  for (char ch : word.substr(0, 12))
    if (ch != ' ') s += ch;
  std::size_t i = 0;
  std::string normal;
  // Appends the run of digits at i to normal and returns its length.
  auto digits = [&]() {
    std::size_t n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) normal += s[i++], ++n;
    return n;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    normal += s[i++];
    mantissa += digits();
  }
  // No digit before or after the point, as in "+" or ".", gives 0.
  if (mantissa == 0) return 0.0f;
  if (i < s.size()) {
    const char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    // Whatever follows the mantissa must be an exponent, always written as E: "1.5D-3" and "1.5-3"
    // both become "1.5E-3".
    normal += 'E';
    if (ch == 'E' || ch == 'D') ++i;
    else if (ch != '+' && ch != '-') return 0.0f;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
    // The exponent needs digits and must end the field; "1.5E" or "1.5E3x" gives 0.
    if (digits() == 0 || i != s.size()) return 0.0f;
  }
  return std::strtof(normal.c_str(), nullptr);
}

// Only spaces are stripped here, not tabs; an all-blank name becomes empty.
std::string_view trimmed_right(std::string_view s) {
  const auto last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

}  // namespace

void nums2(std::string_view text, std::int32_t& count, vec1<float>* reals,
           vec1<std::string>* words, std::size_t word_length) {
  count = 0;
  std::size_t pos = 0;
  for (std::string_view word = next_word(text, pos); !word.empty(); word = next_word(text, pos)) {
    ++count;
    if (words) {
      // The check comes after the increment, so a line with exactly size() words fits and one more
      // stops the run.
      if (count > words->size()) stop_run("size of xc in nums2 too small");
      (*words)(count).assign(word.substr(0, word_length));
    }
    if (reals) {
      if (count > reals->size()) stop_run("size of x in nums2 too small");
      (*reals)(count) = f12_value(word);
    }
  }
}

void next_line_reals(text_in& unit, vec1<float>& reals, vec1<std::string>& words,
                     std::int32_t& count) {
  std::string line;
  if (!unit.read_line(line)) {
    count = -1;
    return;
  }
  // Characters past 350 are dropped before splitting, so words there are lost.
  if (line.size() > 350) line.resize(350);
  nums2(shifted_left(line), count, &reals, &words);
}

void find_option_r4(text_in& unit, std::string_view name, std::int32_t& count, vec1<float>* reals,
                    vec1<std::string>* words) {
  constexpr std::int32_t slots = 100;
  // Rewinding makes every search start at the top, so the first matching line wins whatever was
  // read before.
  unit.rewind();
  count = -1;
  const std::string_view wanted = trimmed_right(name);
  vec1<float> line_reals(slots);
  vec1<std::string> line_words(slots);
  std::string line;
  while (unit.read_line(line)) {
    if (line.size() > 200) line.resize(200);
    // Slots are cleared per line so a shorter line keeps nothing of an earlier longer one; more
    // than 100 words stops the run in nums2.
    line_reals.fill(0.0f);
    line_words.fill(std::string());
    std::int32_t n = 0;
    nums2(line, n, &line_reals, &line_words);
    if (n < 2 || line_words(1) != "OPTION" || line_words(2) != wanted) continue;
    // The two leading words are not counted: "OPTION rounds 5 7" gives count 2.
    count = n - 2;
    // Slots beyond the option's values hold zeros and blanks.
    if (words)
      for (std::int64_t i = 1; i <= std::min<std::int64_t>(words->size(), slots - 2); ++i)
        (*words)(i) = line_words(i + 2);
    if (reals)
      for (std::int64_t i = 1; i <= std::min<std::int64_t>(reals->size(), slots - 2); ++i)
        (*reals)(i) = line_reals(i + 2);
    return;
  }
}

void find_option(text_in& unit, std::string_view name, std::int32_t& count, vec1<double>& reals,
                 vec1<std::string>* words) {
  // single is as long as reals, so at most 98 values arrive; slots past count hold zeros and are
  // copied too.
  vec1<float> single(reals.size());
  find_option_r4(unit, name, count, &single, words);
  if (count < 0) return;  // no such option: reals untouched
  for (std::int64_t i = 1; i <= reals.size(); ++i) reals(i) = single(i);
}

void integers_to_text(std::string& text, std::int32_t& length, const vec1<std::int32_t>& values,
                      std::int32_t count) {
  length = 0;
  auto append = [&](char ch) {
    if (static_cast<std::int64_t>(text.size()) <= length) text.resize(static_cast<std::size_t>(length) + 1, ' ');
    text[static_cast<std::size_t>(length++)] = ch;
  };
  for (std::int32_t k = 1; k <= count; ++k) {
    // Widening to 64 bits keeps the negation of the lowest 32-bit value from overflowing. Values
    // 12 and -3 with count 2 give "12 -3" and length 5; text beyond length keeps its old
    // characters.
    std::int64_t v = values(k);
    if (v < 0) {
      append('-');
      v = -v;
    }
    const std::string digits = std::to_string(v);
    for (char ch : digits) append(ch);
    if (k < count) append(' ');
  }
}

}  // namespace mv
