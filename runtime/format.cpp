/*
 * Turns output lists into text. free_line lays out each value by its type. format_text has
 * format_parser build a tree of nodes, then format_writer walks that tree, taking one list value
 * per data descriptor and placing fields into a line buffer at a movable column. The edit_*
 * helpers produce each field, with asterisks when it does not fit. A malformed format or a
 * mismatched value ends the run through fail.
 */
#include "runtime/format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mv {
namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 0)), '*'); }

// Text right-justified in w columns; asterisks when it does not fit.
std::string right(const std::string& s, int w) {
  // A text wider than the field becomes w asterisks and is never cut: "12345" in 4 columns gives
  // "****".
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string printf_text(const char* fmt, int prec, double x) {
  // The first call only measures; the second writes into a buffer one byte longer for the
  // terminating null, which resize then drops.
  int n = std::snprintf(nullptr, 0, fmt, prec, x);
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), fmt, prec, x);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// NaN and the infinities: "NaN", "Infinity" / "-Infinity" when they fit,
// else "Inf" / "-Inf", else asterisks.
std::string edit_special(double x, int w) {
  if (std::isnan(x)) return w >= 3 ? right("NaN", w) : stars(w);
  const bool neg = std::signbit(x);
  if (w >= 8 + neg) return right(neg ? "-Infinity" : "Infinity", w);
  if (w >= 3 + neg) return right(neg ? "-Inf" : "Inf", w);
  return stars(w);
}

// Drops the optional zero before the decimal point when the field is short.
std::string fit_leading_zero(std::string s, int w) {
  if (static_cast<int>(s.size()) > w) {
    // Example: "-0.500" does not fit 5 columns, so the zero after the sign goes and "-.500" fits
    // exactly.
    const std::size_t z = (s[0] == '-') ? 1 : 0;
    if (s.compare(z, 2, "0.") == 0) s.erase(z, 1);
  }
  return right(s, w);
}

// Fw.d: fixed point, d decimals; a negative value keeps its sign even when it
// rounds to zero.
std::string edit_f(double x, int w, int d) {
  if (!std::isfinite(x)) return edit_special(x, w);
  // Formatting the magnitude and adding the sign from signbit keeps "-0.00" for -0.001 in F5.2.
  // With d of 0 the point is still written: 12.3 in F4.0 gives "12.".
  std::string s = printf_text("%.*f", d, std::fabs(x));
  if (d == 0) s += '.';
  if (std::signbit(x)) s.insert(0, 1, '-');
  return fit_leading_zero(s, w);
}

// |x| rounded to d significant digits: the digits and the decimal exponent
// of the form 0.ddd x 10^e.
void round_digits(double x, int d, std::string& digits, int& e) {
  if (x == 0) {
    digits.assign(static_cast<std::size_t>(d), '0');
    e = 0;
    return;
  }
  // Example: 0.00123 with d = 3 prints "1.23e-03", giving digits "123" and e = -3 + 1 = -2, that
  // is 0.123 x 10^-2. With d = 1 there is no point, so only the leading digit is taken.
  const std::string s = printf_text("%.*e", d - 1, std::fabs(x));  // "d.ddde+XX"
  const std::size_t epos = s.find('e');
  digits = s.substr(0, 1) + (epos > 2 ? s.substr(2, epos - 2) : std::string());
  e = std::atoi(s.c_str() + epos + 1) + 1;
}

// Ew.d from the rounded digits and exponent of x: 0.ddddE+ee; a three-digit
// exponent is written +eee without the E.
std::string e_form(double x, int w, const std::string& digits, int e) {
  char ex[16];
  if (std::abs(e) <= 99)
    std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  else
    std::snprintf(ex, sizeof ex, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
  std::string s = (std::signbit(x) ? "-0." : "0.") + digits + ex;
  return fit_leading_zero(s, w);
}

std::string edit_e(double x, int w, int d) {
  if (!std::isfinite(x)) return edit_special(x, w);
  std::string digits;
  int e = 0;
  round_digits(x, d, digits, e);
  return e_form(x, w, digits, e);
}

// Gw.d: fixed point with d significant digits and four trailing blanks when
// the value rounded to d digits lies in [0.1, 10^d) or is zero (then as
// F(w-4).(d-1)); otherwise Ew.d.
std::string edit_g(double x, int w, int d) {
  if (!std::isfinite(x)) return edit_special(x, w);
  std::string digits;
  int e = 0;
  round_digits(x, d, digits, e);
  // Zero would otherwise get e = 0; setting 1 sends it to the fixed branch with d - 1 decimals.
  if (x == 0) e = 1;
  // Example: 123.456 in G12.4 rounds to "1235" with e = 3, so it is written as F8.1, "   123.5",
  // plus four blanks. 0.05 gives e = -1 and 12345 gives e = 5, and both take the E form.
  if (e < 0 || e > d) return e_form(x, w, digits, e);
  if (w < 4) return stars(w);
  const std::string f = edit_f(x, w - 4, d - e);
  if (f.find('*') != std::string::npos) return stars(w);
  return f + "    ";
}

// The value of a 4-byte or 8-byte integer item.
std::int64_t integer_value(const fitem& v) {
  return std::holds_alternative<std::int32_t>(v) ? std::get<std::int32_t>(v) : std::get<std::int64_t>(v);
}

std::string edit_i(std::int64_t v, int w, int m) {
  // Negating as unsigned gives the magnitude even for the most negative 64-bit value.
  std::string digits = std::to_string(v < 0 ? -static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
  // m is the minimum digit count of Iw.m, -1 when absent: -7 in I5.3 gives " -007".
  if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  if (v < 0) digits.insert(0, 1, '-');
  return right(digits, w);
}

std::string edit_a(const std::string& s, int w) {
  // Without a width the whole text is written. A longer text keeps its first w characters, and a
  // shorter one is padded on the left.
  if (w < 0) return s;
  if (static_cast<int>(s.size()) >= w) return s.substr(0, static_cast<std::size_t>(w));
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

[[noreturn]] void format_error(std::string_view format, const char* what) {
  fail("format error: ", std::string(what), " in ", std::string(format));
}

// ---- explicit formats ----

struct node {
  enum kind_t { data, text, slash, skip, tab, tab_left, tab_right, group } kind = data;
  int rep = 1;
  char code = 0;  // I F E G A L for data descriptors
  int w = -1, d = -1;
  std::string literal;
  std::vector<node> kids;
};

class format_parser {
 public:
  explicit format_parser(std::string_view f) : f_(f) {}

  std::vector<node> parse() {
    skip_blanks();
    if (!take('(')) format_error(f_, "missing '('");
    std::vector<node> items = list();
    skip_blanks();
    if (p_ != f_.size()) format_error(f_, "text after the closing ')'");
    return items;
  }

 private:
  void skip_blanks() {
    while (p_ < f_.size() && std::isspace(static_cast<unsigned char>(f_[p_]))) ++p_;
  }
  bool take(char c) {
    skip_blanks();
    if (p_ < f_.size() && std::toupper(static_cast<unsigned char>(f_[p_])) == c) { ++p_; return true; }
    return false;
  }
  int number() {  // -1 when there is none
    skip_blanks();
    if (p_ >= f_.size() || !std::isdigit(static_cast<unsigned char>(f_[p_]))) return -1;
    long v = 0;
    while (p_ < f_.size() && std::isdigit(static_cast<unsigned char>(f_[p_]))) {
      v = v * 10 + (f_[p_++] - '0');
      if (v > 1000000) format_error(f_, "number too large");
    }
    return static_cast<int>(v);
  }

  // Items up to and including the closing parenthesis.
  std::vector<node> list() {
    std::vector<node> items;
    for (;;) {
      skip_blanks();
      if (p_ >= f_.size()) format_error(f_, "unbalanced parentheses");
      if (take(')')) return items;
      if (take(',')) continue;
      // r is -1 when no count was written, so quoted text and T can reject an explicit one.
      const int r = number();
      if (r == 0) format_error(f_, "zero repeat count");
      node n;
      n.rep = r < 0 ? 1 : r;
      skip_blanks();
      if (p_ >= f_.size()) format_error(f_, "unbalanced parentheses");
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(f_[p_++])));
      if (c == '(') {
        n.kind = node::group;
        n.kids = list();
      } else if (c == '\'' || c == '"') {
        if (r >= 0) format_error(f_, "repeat count on quoted text");
        n.kind = node::text;
        for (;;) {
          if (p_ >= f_.size()) format_error(f_, "unterminated quoted text");
          if (f_[p_] == c) {
            // A doubled quote stands for one quote character: 'it''s' yields it's.
            if (p_ + 1 < f_.size() && f_[p_ + 1] == c) { n.literal += c; p_ += 2; continue; }
            ++p_;
            break;
          }
          n.literal += f_[p_++];
        }
      } else if (c == '/') {
        n.kind = node::slash;
      } else if (c == 'X') {
        n.kind = node::skip;
      } else if (c == 'T') {
        // take upper-cases, so tl and tr match too. The column is kept in rep: Tn needs n >= 1,
        // while TL and TR accept 0.
        n.kind = take('L') ? node::tab_left : take('R') ? node::tab_right : node::tab;
        if (r >= 0) format_error(f_, "repeat count on T");
        n.rep = number();
        if (n.rep < (n.kind == node::tab ? 1 : 0)) format_error(f_, "T needs a column");
      } else if (c == 'I' || c == 'F' || c == 'E' || c == 'G' || c == 'A' || c == 'L') {
        n.kind = node::data;
        n.code = c;
        n.w = number();
        // Only A may omit the width, keeping w = -1 so the whole text is written. On I, d is the
        // minimum digit count.
        if (n.w < 0 && c != 'A') format_error(f_, "descriptor without width");
        if (n.w == 0) format_error(f_, "zero width");
        if (take('.')) {
          n.d = number();
          if (n.d < 0 || c == 'A' || c == 'L') format_error(f_, "bad decimal count");
        }
        if ((c == 'F') && n.d < 0) format_error(f_, "F needs a decimal count");
        if ((c == 'E' || c == 'G') && n.d < 1) format_error(f_, "E and G need at least one digit");
      } else {
        format_error(f_, "unknown descriptor");
      }
      items.push_back(std::move(n));
    }
  }

  std::string_view f_;
  std::size_t p_ = 0;
};

// Searches nested groups too. run relies on it so that every reversion pass consumes a value and
// cannot loop forever.
bool has_data(const std::vector<node>& items, std::size_t from) {
  for (std::size_t i = from; i < items.size(); ++i) {
    if (items[i].kind == node::data) return true;
    if (items[i].kind == node::group && has_data(items[i].kids, 0)) return true;
  }
  return false;
}

class format_writer {
 public:
  format_writer(std::string_view f, const flist& list) : f_(f), list_(list) {}

  std::string run() {
    const std::vector<node> top = format_parser(f_).parse();
    // Reversion restarts at the last group of the outer list, or at its start.
    std::size_t again = 0;
    for (std::size_t i = 0; i < top.size(); ++i)
      if (top[i].kind == node::group) again = i;
    // Reversion is tried only when the first pass used all its descriptors. If the values ran out
    // inside that pass, the partial line is just ended, so the text always ends with '\n'.
    if (items(top, 0)) {
      if (next_ < list_.items.size() && !has_data(top, again)) format_error(f_, "no descriptor for the values");
      while (next_ < list_.items.size()) {
        end_line();
        // Each further pass begins a new line. The loop stops when a data descriptor finds no
        // value left, or through its condition when a pass ends exactly on the last value.
        if (!items(top, again)) break;
      }
    }
    end_line();
    return out_;
  }

 private:
  // Writes the items; false when the values ran out at a data descriptor.
  bool items(const std::vector<node>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i) {
      const node& n = list[i];
      switch (n.kind) {
        case node::group:
          for (int r = 0; r < n.rep; ++r)
            if (!items(n.kids, 0)) return false;
          break;
        case node::data:
          for (int r = 0; r < n.rep; ++r) {
            // Text after the last value is skipped, but text before it is already written: "('
            // a=',i3,' b=',i3)" with the one value 5 gives " a=  5 b=".
            if (next_ >= list_.items.size()) return false;
            put(edit(n, list_.items[next_++]));
          }
          break;
        case node::text: put(n.literal); break;
        case node::slash:
          for (int r = 0; r < n.rep; ++r) end_line();
          break;
        // X and the tabs only move the column. Blanks appear only where a later put writes past
        // the line end, and TL stops at column 0.
        case node::skip: pos_ += static_cast<std::size_t>(n.rep); break;
        case node::tab: pos_ = static_cast<std::size_t>(n.rep - 1); break;
        case node::tab_left: pos_ -= std::min(pos_, static_cast<std::size_t>(n.rep)); break;
        case node::tab_right: pos_ += static_cast<std::size_t>(n.rep); break;
      }
    }
    return true;
  }

  std::string edit(const node& n, const fitem& v) {
    const int w = n.w;
    if (const auto* s = std::get_if<std::string>(&v)) {
      if (n.code == 'A' || n.code == 'G') return edit_a(*s, w);
      format_error(f_, "text value for a numeric descriptor");
    }
    if (const auto* b = std::get_if<bool>(&v)) {
      if (n.code == 'L' || n.code == 'G') return right(*b ? "T" : "F", w);
      format_error(f_, "logical value for a numeric descriptor");
    }
    if (n.code == 'A' || n.code == 'L') format_error(f_, "numeric value for an A or L descriptor");
    const bool integer = std::holds_alternative<std::int32_t>(v) || std::holds_alternative<std::int64_t>(v);
    if (integer) {
      const std::int64_t i = integer_value(v);
      if (n.code == 'I' || n.code == 'G') return edit_i(i, w, n.code == 'I' ? n.d : -1);
      format_error(f_, "integer value for a real descriptor");
    }
    if (n.code == 'I') format_error(f_, "real value for an I descriptor");
    const double x = std::holds_alternative<float>(v) ? static_cast<double>(std::get<float>(v)) : std::get<double>(v);
    if (n.code == 'F') return edit_f(x, w, n.d);
    if (n.code == 'E') return edit_e(x, w, n.d);
    return edit_g(x, w, n.d);
  }

  // Writes text at the current column, over what is there.
  void put(const std::string& s) {
    // Text placed past the line end pads the gap with blanks. Text placed inside the line after a
    // T or TL overwrites what is there.
    if (line_.size() < pos_ + s.size()) line_.resize(pos_ + s.size(), ' ');
    line_.replace(pos_, s.size(), s);
    pos_ += s.size();
  }
  void end_line() {
    out_ += line_;
    out_ += '\n';
    line_.clear();
    pos_ = 0;
  }

  std::string_view f_;
  const flist& list_;
  std::size_t next_ = 0;
  std::string out_, line_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string free_line(const flist& list) {
  // Text is appended with no separator, and a logical gets one blank before it unless it is the
  // first item. An integer takes at least 12 columns and always one more than its digits, so it
  // never touches what precedes it.
  std::string line = " ";
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    const fitem& v = list.items[k];
    if (const auto* s = std::get_if<std::string>(&v)) {
      line += *s;
    } else if (const auto* b = std::get_if<bool>(&v)) {
      if (k > 0) line += ' ';
      line += *b ? 'T' : 'F';
    } else if (const auto* f = std::get_if<float>(&v)) {
      line += edit_g(*f, 15, 6);
    } else if (const auto* x = std::get_if<double>(&v)) {
      line += edit_g(*x, 24, 15);
    } else {
      const std::int64_t i = integer_value(v);
      const std::string s = std::to_string(i);
      line += right(s, std::max(12, static_cast<int>(s.size()) + 1));
    }
  }
  return line;
}

std::string format_text(std::string_view format, const flist& list) {
  return format_writer(format, list).run();
}

namespace {
// A failure of standard output reports errno: cleared while the stream is
// good, so that it holds the reason of the write that failed (which may have
// been a flush before a read of standard input).
template <class F>
void checked(std::ostream& os, F&& write) {
  // errno is cleared only while the stream is good, so it keeps the reason for a failure.
  // check_standard_output runs only for standard output; a failure on another stream is left to
  // its owner.
  if (os) errno = 0;
  write();
  if (!os && &os == &out()) check_standard_output();
}
}  // namespace

void write_to(std::ostream& os, std::string_view text) {
  checked(os, [&] { os << text; });
}

void write_out(std::string_view text) { write_to(out(), text); }

void flush_out() {
  checked(out(), [] { out().flush(); });
}

}  // namespace mv
