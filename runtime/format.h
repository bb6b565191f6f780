// Text output of the run: free-format (list-directed) lines and explicit
// Fortran-style formats. Every line the program writes goes through here.
//
// Free format: every line begins with one blank; a 4-byte integer takes 12
// columns, a 4-byte real 15 columns with 6 significant digits, an 8-byte real
// 24 columns with 15 significant digits, text is written unchanged.
//
// Explicit formats: "(a26,2(1x,f5.3))", "(10g12.4/)", "(2i3,i8,f12.4)" ...
// with Iw, Fw.d, Gw.d, Ew.d, A, Aw, nX, Tn, quoted text, '/', nested repeat
// groups, reversion when the values outlast the list, asterisks on overflow.
#pragma once
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/array1.h"

namespace mv {

// One value of an output list.
using fitem = std::variant<std::int32_t, std::int64_t, float, double, std::string, bool>;

// An output list built from scalars, texts and whole arrays (elementwise).
class flist {
 public:
  flist() = default;
  template <class... A>
  explicit flist(const A&... a) { (add(a), ...); }

  flist& add(std::int32_t v) { items.emplace_back(v); return *this; }
  flist& add(std::int64_t v) { items.emplace_back(v); return *this; }
  flist& add(long long v) { items.emplace_back(static_cast<std::int64_t>(v)); return *this; }
  flist& add(float v) { items.emplace_back(v); return *this; }
  flist& add(double v) { items.emplace_back(v); return *this; }
  flist& add(bool v) { items.emplace_back(v); return *this; }
  flist& add(const char* v) { items.emplace_back(std::string(v)); return *this; }
  flist& add(std::string_view v) { items.emplace_back(std::string(v)); return *this; }
  flist& add(const std::string& v) { items.emplace_back(v); return *this; }
  template <class T>
  flist& add(std::span<T> v) { for (const auto& x : v) add(x); return *this; }
  template <class T>
  flist& add(const std::vector<T>& v) { for (const auto& x : v) add(x); return *this; }
  template <class T>
  flist& add(const vec1<T>& v) { for (const auto& x : v) add(x); return *this; }

  std::vector<fitem> items;
};

// The free-format line of a list, without the line end.
std::string free_line(const flist& list);

// Text written by an explicit format for a list: every line ends with '\n'.
// A format error (unbalanced parentheses, unknown descriptor) stops the run.
std::string format_text(std::string_view format, const flist& list);

// Writes text made by the functions above to a stream / to standard output.
// A failed write to standard output stops the run (check_standard_output,
// runtime/stop.h); the owner of a file stream checks it when it closes it.
void write_to(std::ostream& os, std::string_view text);
void write_out(std::string_view text);
// Flushes standard output (after a prompt), checked like a write.
void flush_out();

// Write a free-format line (with its line end) to standard output / a stream.
template <class... A>
void write_free(const A&... a);
template <class... A>
void write_free_to(std::ostream& os, const A&... a) {
  std::string line = free_line(flist(a...));
  line += '\n';
  write_to(os, line);
}

// Write the lines of an explicit format to standard output / a stream.
template <class... A>
void write_fmt(std::string_view format, const A&... a);
template <class... A>
void write_fmt_to(std::ostream& os, std::string_view format, const A&... a) {
  write_to(os, format_text(format, flist(a...)));
}

// A failed check: one free-format line on standard output, then the stop
// with a one-blank message (" STOP  " on standard error), status 1.
template <class... A>
[[noreturn]] void fail(const A&... a);
// The same line followed by a plain stop (" STOP" on standard error).
template <class... A>
[[noreturn]] void fail_plain(const A&... a);

}  // namespace mv

#include "runtime/console.h"
#include "runtime/stop.h"

namespace mv {
template <class... A>
void write_free(const A&... a) {
  write_free_to(out(), a...);
}
template <class... A>
void write_fmt(std::string_view format, const A&... a) {
  write_fmt_to(out(), format, a...);
}
template <class... A>
[[noreturn]] void fail(const A&... a) {
  write_free(a...);
  stop_run(" ");
}
template <class... A>
[[noreturn]] void fail_plain(const A&... a) {
  write_free(a...);
  stop_run();
}
}  // namespace mv
