// Sequential text input (a file opened by name, or a stream such as standard
// input) read by free-format reads and by whole lines.
//
// Free-format read: takes as many values as asked from as many lines as
// needed; values are separated by blanks, commas or line ends; quoted
// strings are one value; r*v repeats v r times; the rest of the line that
// holds the last value is skipped, so the next read starts on a new line.
// A one-line read takes its values from a single line instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace mv {

// The longest line an input may hold, in bytes: a megabyte holds some
// 100,000 values of ten characters, far beyond any record, pedigree or
// dominance line, information vector or answer that a model reads. A longer
// line (a binary file, a stream without line ends) stops the run here, after
// a megabyte read, instead of being held until memory runs out.
inline constexpr std::size_t max_line_bytes = std::size_t{1} << 20;

// Where one value of a mixed free-format read goes.
using ftarget = std::variant<std::int32_t*, std::int64_t*, float*, double*, std::string*>;

class text_in {
 public:
  static constexpr int read_ok = 0;
  static constexpr int read_eof = -1;   // input ended before the read took a value
  static constexpr int read_error = 1;  // a value is not of the target's type
  static constexpr int read_cut = 2;    // input ended after some of the values
  static constexpr int read_short = 3;  // a one-line read: the line ended first

  text_in() = default;
  // Opens a file for reading; false when it cannot be opened.
  bool open(const std::string& path);
  // Reads from a stream the caller owns (standard input, a string stream).
  void attach(std::istream& in, std::string name);
  bool is_open() const;
  void close();
  // Back to the first line; an input that cannot be rewound (a pipe) stops
  // the run with one line naming it.
  void rewind();
  // From now on a real that is not a finite number (nan, inf) is a bad value.
  void set_finite_only(bool on) { finite_only_ = on; }
  // From now on an integer may be written as a real of whole value within
  // the 4-byte range (2.0, 2., 2e3); 2.5 stays a bad value.
  void set_whole_reals(bool on) { whole_reals_ = on; }

  const std::string& name() const { return name_; }
  // Number of the last line taken from the input (1 for the first).
  std::int64_t line_number() const { return line_no_; }
  // The text of the value that gave read_error.
  const std::string& bad_text() const { return bad_text_; }
  // Values the last read took (fewer than asked after read_short).
  std::size_t values_taken() const { return taken_; }
  // 64-bit checksum of the lines taken since the input was opened or last
  // rewound (each line's characters and its end).
  std::uint64_t checksum() const { return sum_; }
  // At the end of a whole pass over an input read again from its start: true
  // for the first pass, whose checksum it keeps, and for a later pass that
  // took the same lines.
  bool same_as_first_pass();

  // Free-format reads; each returns read_ok, read_eof, read_error or
  // read_cut. An input that cannot be read (an I/O error, a directory) is
  // never taken for its end: the read stops the run with one line naming it.
  int read(std::span<double> v);
  int read(std::span<float> v);
  int read(std::span<std::int32_t> v);
  int read(std::span<std::int64_t> v);
  int read(std::span<std::string> v);
  int read(std::initializer_list<ftarget> targets);
  // A one-line read: blank lines before it are skipped, and all the values
  // come from the next line that holds any; read_short when that line holds
  // fewer (values_taken() says how many), read_eof at the end of the input.
  int read_line_values(std::span<float> v);
  int read_line_values(std::span<std::int32_t> v);

  // Free-format read that stops the run on a bad value or a premature end,
  // with one line naming the input, the line number and the offending text.
  void read_or_stop(std::initializer_list<ftarget> targets);
  // The stop for read_error, read_eof or read_cut: one line naming the input,
  // the line number and the offending text (or the premature end). A short
  // line of a one-line read is its caller's to report.
  [[noreturn]] void stop_read(int status) const;
  // The stop for a bad value: "bad value in <input> line <n>: <text>", with
  // the text's control and non-ASCII bytes escaped.
  [[noreturn]] void stop_bad_value(std::string_view text) const;

  // The next whole line without its line end; false at the end of the input;
  // a read error stops the run as the free-format reads do.
  bool read_line(std::string& line);
  // The next line that holds more than blanks and TABs; false at the end of
  // the input.
  bool read_nonblank_line(std::string& line);

  // Every line is taken whole and checked as it comes: a NUL byte stops the
  // run at once with the bad-value line of the word it lies in, and a line
  // longer than max_line_bytes with "line <n> of <input> longer than
  // <max_line_bytes> bytes".

 private:
  // Numbers of one type into v, through the one value parser.
  template <class T>
  int read_numbers(std::span<T> v, bool one_line = false);
  bool next_raw_line(std::string& line);
  [[noreturn]] void stop_at_nul(const std::string& line, std::size_t at);
  int read_values(std::size_t n,
                  const std::function<bool(std::size_t, const std::string&, bool)>& store,
                  bool one_line = false);

  std::unique_ptr<std::ifstream> file_;
  std::istream* in_ = nullptr;
  std::string name_;
  std::int64_t line_no_ = 0;
  bool finite_only_ = false;
  bool whole_reals_ = false;
  std::string bad_text_;
  std::size_t taken_ = 0;
  std::string line_;  // the line being read by the free-format engine
  std::uint64_t sum_ = 0;          // checksum of the lines taken in this pass
  std::uint64_t first_pass_sum_ = 0;
  bool first_pass_done_ = false;
};

// An integer word read whole: an optional sign and decimal digits, within
// the 4-byte range; false for anything else ("200abc", "2e2", "4294967496").
bool parse_integer(std::string_view text, std::int32_t& value);
// The same, or a real constant whose value is a whole number in the 4-byte
// range ("2.0", "2e3"); false for "2.5" and for anything that is no number.
bool parse_whole_number(std::string_view text, std::int32_t& value);

// The text with each byte that is not printable ASCII escaped: \0 for NUL,
// \t for a tab, \xHH for any other; printable characters stay as they are.
std::string escaped_text(std::string_view text);

}  // namespace mv
