#include "runtime/text_in.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>

#include "runtime/format.h"

namespace mv {
namespace {

bool is_sep(char c) { return c == ',' || c == ' ' || c == '\t'; }

// Whether reading `in` failed rather than reached its end. A file stream is
// bad after a read error; std::cin reads through C's stdin, which keeps the
// error in its own flag and hands the stream an end of input.
bool read_failed(const std::istream& in) {
  return in.bad() || (in.rdbuf() == std::cin.rdbuf() && std::ferror(stdin));
}

bool parse_int64(std::string_view t, std::int64_t& v) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// A real constant as Fortran reads it: [sign] digits [. digits] or
// [sign] . digits, optionally followed by an exponent: a letter E, D or Q
// (either case) with an optional sign, or a sign alone, then digits; or Inf,
// Infinity, NaN.
// Returns the text in C form ("1.5e3"), or an empty string when invalid.
std::string real_text(std::string_view t) {
  std::string c;
  std::size_t p = 0;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) c += t[p++];
  if (p < t.size() && std::isalpha(static_cast<unsigned char>(t[p]))) {
    std::string word;
    for (std::size_t k = p; k < t.size(); ++k) word += static_cast<char>(std::tolower(static_cast<unsigned char>(t[k])));
    if (word == "inf" || word == "infinity" || word == "nan") return c + word;
  }
  std::size_t digits = 0;
  while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) { c += t[p++]; ++digits; }
  if (p < t.size() && t[p] == '.') {
    c += t[p++];
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) { c += t[p++]; ++digits; }
  }
  if (digits == 0) return {};
  // exponent: a letter and an optional sign, or a sign alone ("0.1500-199");
  // a NUL byte is no exponent letter
  if (p < t.size() && std::string_view("eEdDqQ+-").find(t[p]) != std::string_view::npos) {
    c += 'e';
    if (t[p] != '+' && t[p] != '-') ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) c += t[p++];
    std::size_t ed = 0;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) { c += t[p++]; ++ed; }
    if (ed == 0) return {};
  }
  return p == t.size() ? c : std::string();
}

// Whether the significand of a real in C form has a digit other than 0.
bool nonzero_significand(std::string_view c) {
  for (const char ch : c.substr(0, c.find('e')))
    if (ch >= '1' && ch <= '9') return true;
  return false;
}

// The nearest value of the target type to the decimal text; a finite text
// beyond the type's range is no value of that type, nor is a nonzero text
// that the type holds only as 0 (in the data, 0 is the missing code); with
// finite_only neither are nan and inf.
template <class T>
bool parse_real(std::string_view t, T& v, bool finite_only) {
  const std::string c = real_text(t);
  if (c.empty()) return false;
  T x;
  if constexpr (std::is_same_v<T, float>) x = std::strtof(c.c_str(), nullptr);
  else x = std::strtod(c.c_str(), nullptr);
  if (std::isinf(x) && c.find("inf") == std::string::npos) return false;
  if (x == 0 && nonzero_significand(c)) return false;
  if (finite_only && !std::isfinite(x)) return false;
  v = x;
  return true;
}

// One step of the line checksum: the word mixed into the running value.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h ^= word * 0x9E3779B97F4A7C15ull;
  return std::rotl(h, 29) * 0xC2B2AE3D27D4EB4Full;
}

// The checksum after one more line: its bytes eight at a time, then its
// length, which marks the line end.
std::uint64_t add_line(std::uint64_t h, std::string_view line) {
  std::size_t p = 0;
  for (; p + 8 <= line.size(); p += 8) {
    std::uint64_t w;
    std::memcpy(&w, line.data() + p, 8);
    h = mix(h, w);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, line.data() + p, line.size() - p);
  return mix(mix(h, tail), line.size());
}

}  // namespace

bool parse_integer(std::string_view text, std::int32_t& value) {
  std::int64_t w = 0;
  if (!parse_int64(text, w) || w < std::numeric_limits<std::int32_t>::min() ||
      w > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(w);
  return true;
}

bool parse_whole_number(std::string_view text, std::int32_t& value) {
  if (parse_integer(text, value)) return true;
  double x = 0.0;
  if (!parse_real(text, x, true) || x != std::trunc(x) ||
      x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(x);
  return true;
}

std::string escaped_text(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7f) s += ch;
    else if (b == 0) s += "\\0";
    else if (b == '\t') s += "\\t";
    else s += {'\\', 'x', hex[b >> 4], hex[b & 15]};
  }
  return s;
}

bool text_in::open(const std::string& path) {
  close();
  auto f = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
  if (!f->is_open()) return false;
  file_ = std::move(f);
  in_ = file_.get();
  name_ = path;
  return true;
}

void text_in::attach(std::istream& in, std::string name) {
  close();
  in_ = &in;
  name_ = std::move(name);
}

bool text_in::is_open() const { return in_ != nullptr; }

void text_in::close() {
  file_.reset();
  in_ = nullptr;
  line_no_ = 0;
  finite_only_ = false;
  whole_reals_ = false;
  bad_text_.clear();
  sum_ = 0;
  first_pass_done_ = false;
}

bool text_in::same_as_first_pass() {
  if (!first_pass_done_) {
    first_pass_done_ = true;
    first_pass_sum_ = sum_;
  }
  return sum_ == first_pass_sum_;
}

void text_in::rewind() {
  if (in_ == nullptr) return;
  in_->clear();
  if (!in_->seekg(0)) fail("cannot rewind file: ", name_);
  line_no_ = 0;
  sum_ = 0;
}

// The line is taken a piece at a time: a NUL byte stops the run in the piece
// that holds it, and a line stops it as soon as it passes the bound, so an
// endless line is never held.
bool text_in::next_raw_line(std::string& line) {
  if (in_ == nullptr) return false;
  line.clear();
  char piece[16384];
  for (bool first = true;; first = false) {
    in_->getline(piece, sizeof piece);
    // Characters stored: all that were taken, less the line end when found.
    const auto taken = static_cast<std::size_t>(in_->gcount());
    const bool ended = !in_->fail() && !in_->eof();  // the line end was found
    if (in_->bad() || (in_->fail() && read_failed(*in_)))
      fail("read error in ", name_, " after line " + std::to_string(line_no_));
    const std::size_t stored = ended ? taken - 1 : taken;
    if (first && !ended && in_->eof() && stored == 0) return false;  // the end of the input
    const std::size_t from = line.size();
    line.append(piece, stored);
    if (const void* nul = std::memchr(line.data() + from, '\0', stored)) {
      ++line_no_;
      stop_at_nul(line, static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()));
    }
    if (line.size() > max_line_bytes)
      fail("line " + std::to_string(line_no_ + 1) + " of ", name_,
           " longer than " + std::to_string(max_line_bytes) + " bytes");
    if (ended || in_->eof()) break;
    in_->clear();  // the piece was full: the line goes on
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_no_;
  sum_ = add_line(sum_, line);
  return true;
}

// The word that holds the NUL byte at `at`: from the separator before it to
// the next separator or NUL after it.
void text_in::stop_at_nul(const std::string& line, std::size_t at) {
  std::size_t b = at, e = at + 1;
  while (b > 0 && !is_sep(line[b - 1])) --b;
  while (e < line.size() && line[e] != '\0' && !is_sep(line[e])) ++e;
  stop_bad_value(std::string_view(line).substr(b, e - b));
}

bool text_in::read_line(std::string& line) { return next_raw_line(line); }

bool text_in::read_nonblank_line(std::string& line) {
  while (next_raw_line(line))
    if (line.find_first_not_of(" \t") != std::string::npos) return true;
  return false;
}

// The free-format engine: takes n values from as many lines as needed (with
// one_line, from the first line that is not blank) and hands each to store
// (value index, its text, whether it was quoted), which returns false when
// the text is not of the target's type. A null value (two commas in a row,
// or r* without a value) leaves its target unchanged.
int text_in::read_values(std::size_t n, const std::function<bool(std::size_t, const std::string&, bool)>& store,
                         bool one_line) {
  bad_text_.clear();
  taken_ = 0;
  std::string& line = line_;  // kept between reads: no allocation per record
  if (n == 0) return next_raw_line(line) ? read_ok : read_eof;  // an empty read skips a line
  std::size_t p = 0;
  bool have_line = false;
  bool after_value = false;  // a value was taken since the last comma
  std::size_t i = 0;
  std::string text;  // the current value; its buffer serves every value of the read
  while (i < n) {
    if (!have_line || p >= line.size()) {
      // Only a blank line ends before the first value of the line.
      if (one_line && i > 0) {
        taken_ = i;
        return read_short;
      }
      if (!next_raw_line(line)) {
        taken_ = i;
        return i == 0 ? read_eof : read_cut;
      }
      have_line = true;
      p = 0;  // a line end separates like a blank: a comma after it still ends the value before
      continue;
    }
    if (line[p] == ' ' || line[p] == '\t') { ++p; continue; }
    if (line[p] == ',') {
      ++p;
      if (after_value) { after_value = false; continue; }
      ++i;  // null value
      continue;
    }
    // One item: [r*] followed by a value, a quoted string or nothing.
    const std::size_t start = p;
    std::int64_t rep = 1;
    std::size_t q = p;
    while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q]))) ++q;
    if (q > p && q < line.size() && line[q] == '*') {
      if (!parse_int64(std::string_view(line).substr(p, q - p), rep) || rep < 1) {
        bad_text_ = line.substr(p, q + 1 - p);
        taken_ = i;
        return read_error;
      }
      p = q + 1;
    }
    text.clear();
    bool quoted = false, null = false;
    char qc = 0;
    if (p < line.size() && (line[p] == '\'' || line[p] == '"')) {
      qc = line[p++];
      quoted = true;
      for (;;) {
        if (p >= line.size()) {  // the string goes on on the next line
          if (one_line) {
            bad_text_ = qc + text;
            taken_ = i;
            return read_error;
          }
          if (!next_raw_line(line)) return read_cut;
          p = 0;
          continue;
        }
        if (line[p] == qc) {
          if (p + 1 < line.size() && line[p + 1] == qc) { text += qc; p += 2; continue; }
          ++p;
          break;
        }
        text += line[p++];
      }
    } else if (p >= line.size() || is_sep(line[p])) {
      null = p > start;  // "r*" alone
    } else {
      const std::size_t b = p;
      while (p < line.size() && !is_sep(line[p])) ++p;
      text.assign(line, b, p - b);
    }
    for (std::int64_t r = 0; r < rep && i < n; ++r, ++i) {
      if (null) continue;
      if (!store(i, text, quoted)) {
        bad_text_ = quoted ? qc + text + qc : text;
        taken_ = i;
        return read_error;
      }
    }
    after_value = true;
  }
  taken_ = n;
  return read_ok;
}

namespace {
// How a number's text is taken: reals finite only, integers as whole reals.
struct number_rules {
  bool finite_only, whole_reals;
};

template <class T>
bool store_number(T& target, const std::string& text, bool quoted, number_rules rules) {
  if (quoted) return false;
  if constexpr (std::is_same_v<T, std::int32_t>)
    return rules.whole_reals ? parse_whole_number(text, target) : parse_integer(text, target);
  else if constexpr (std::is_same_v<T, std::int64_t>) return parse_int64(text, target);
  else return parse_real(text, target, rules.finite_only);
}
}  // namespace

template <class T>
int text_in::read_numbers(std::span<T> v, bool one_line) {
  const number_rules rules{finite_only_, whole_reals_};
  return read_values(
      v.size(),
      [&](std::size_t i, const std::string& t, bool q) { return store_number(v[i], t, q, rules); },
      one_line);
}

int text_in::read(std::span<double> v) { return read_numbers(v); }
int text_in::read(std::span<float> v) { return read_numbers(v); }
int text_in::read(std::span<std::int32_t> v) { return read_numbers(v); }
int text_in::read(std::span<std::int64_t> v) { return read_numbers(v); }
int text_in::read_line_values(std::span<float> v) { return read_numbers(v, true); }
int text_in::read_line_values(std::span<std::int32_t> v) { return read_numbers(v, true); }
int text_in::read(std::span<std::string> v) {
  return read_values(v.size(), [&](std::size_t i, const std::string& t, bool) { v[i] = t; return true; });
}

int text_in::read(std::initializer_list<ftarget> targets) {
  const ftarget* t = targets.begin();
  return read_values(targets.size(), [&](std::size_t i, const std::string& text, bool q) {
    return std::visit(
        [&](auto* p) {
          if constexpr (std::is_same_v<decltype(p), std::string*>) {
            *p = text;
            return true;
          } else {
            return store_number(*p, text, q, number_rules{finite_only_, whole_reals_});
          }
        },
        t[i]);
  });
}

void text_in::stop_bad_value(std::string_view text) const {
  fail("bad value in ", name_, " line " + std::to_string(line_no_) + ": ", escaped_text(text));
}

void text_in::stop_read(int status) const {
  if (status == read_error) stop_bad_value(bad_text_);
  // read_eof or read_cut: the input ended before the last value
  fail("unexpected end of ", name_, " after line " + std::to_string(line_no_));
}

void text_in::read_or_stop(std::initializer_list<ftarget> targets) {
  const int status = read(targets);
  if (status != read_ok) stop_read(status);
}

}  // namespace mv
