/*
 * Opens and reads the run's input files through a text_in reader and turns every failure into a
 * one-line stop that names the file. The open helpers build on each other: open_levels_or_stop
 * calls open_values_or_stop, which calls open_input_or_stop, and each step adds one reader
 * setting. The record readers map the reader's status codes to true for a record, false at end of
 * file, and a stop for anything else. data_index and the stop_ helpers build their messages from
 * the reader's name and its current line number.
 */
#include "reml/model/input_files.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "reml/model/words.h"
#include "runtime/format.h"

namespace mv {

namespace {

// The shortest decimal text that reads back as the value.
std::string shortest_text(float value) {
  // 32 characters exceed the longest shortest form of a float, such as -1.17549435e-38 at 15
  // characters.
  char text[32];
  // to_chars without a format gives the shortest text that reads back as the same float, so 0.1f
  // becomes "0.1" and not a nine-digit form.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

template <class T>
bool read_or_end(text_in& unit, std::span<T> values) {
  // Only read_ok and read_eof return; any other status goes to the reader's stop_read, which ends
  // the run with the reader's own line.
  const int status = unit.read(values);
  if (status == text_in::read_ok) return true;
  if (status == text_in::read_eof) return false;
  unit.stop_read(status);
}

template <class T>
bool read_one_line(text_in& unit, std::span<T> values, std::string_view kind) {
  const int status = unit.read_line_values(values);
  if (status == text_in::read_ok) return true;
  if (status == text_in::read_eof) return false;
  // read_short means the line held fewer values than the span asks for; any other failing status
  // goes to stop_read instead of the count message.
  if (status != text_in::read_short) unit.stop_read(status);
  const std::size_t held = unit.values_taken();
  fail(std::string(kind) + " line " + std::to_string(unit.line_number()) + " holds " +
           std::to_string(held) + (held == 1 ? " value" : " values") + ", a record reads " +
           std::to_string(values.size()) + ": ",
       unit.name());
}

}  // namespace

std::string read_name_answer(text_in& console) {
  std::string line;
  // End of console input before any non-blank line is reported as end of file.
  if (!console.read_nonblank_line(line)) console.stop_read(text_in::read_eof);
  return file_name_of(line);
}

void open_input_or_stop(text_in& unit, const std::string& name) {
  if (!unit.open(name)) fail("cannot open file: ", name);
}

void open_values_or_stop(text_in& unit, const std::string& name) {
  open_input_or_stop(unit, name);
  // A real that is not finite then counts as a bad value rather than being accepted.
  unit.set_finite_only(true);
}

void open_levels_or_stop(text_in& unit, const std::string& name) {
  open_values_or_stop(unit, name);
  // This also accepts integers written as whole reals, such as 2.0.
  unit.set_whole_reals(true);
}

bool read_line_record(text_in& unit, std::span<float> values, std::string_view kind) {
  return read_one_line(unit, values, kind);
}
bool read_line_record(text_in& unit, std::span<std::int32_t> values, std::string_view kind) {
  return read_one_line(unit, values, kind);
}

void stop_out_of_range(const text_in& unit, std::string_view what, double value) {
  char number[32];
  // Nine significant digits are enough to show a float-derived value without merging it with its
  // neighbours.
  std::snprintf(number, sizeof number, "%.9g", value);
  fail(std::string(what) + " " + number + " out of range in file " + unit.name() + " line " +
       std::to_string(unit.line_number()));
}

std::int64_t data_index(const text_in& unit, std::string_view what, float value, std::int64_t lo,
                        std::int64_t hi) {
  // Tested on the real first, so that any value, however large, is safe.
  const double v = value;
  // NaN fails both comparisons, so it is reported as out of range. The upper bound is hi+1
  // exclusive: with lo 1 and hi 10, the value 10.5 passes here and is then refused as not whole,
  // while 11.0 stops as out of range.
  if (!(v >= static_cast<double>(lo) && v < static_cast<double>(hi) + 1.0))
    stop_out_of_range(unit, what, v);
  // Reached only for in-range values, so the message can show the float's shortest text.
  if (v != std::trunc(v))
    fail(std::string(what) + " " + shortest_text(value) + " not a whole number in file " + unit.name() +
         " line " + std::to_string(unit.line_number()));
  // v is whole and within lo..hi here, so the conversion is exact.
  return static_cast<std::int64_t>(v);
}

void stop_bad_value(const text_in& unit, float value) { unit.stop_bad_value(shortest_text(value)); }

void check_same_contents(text_in& unit, std::string_view kind) {
  // The reader compares this pass's checksum with the first pass's; any difference stops the run.
  if (!unit.same_as_first_pass()) stop_file_changed(unit, kind);
}

void stop_file_changed(const text_in& unit, std::string_view kind) {
  fail(std::string(kind) + " file changed during the run: ", unit.name());
}

bool read_record(text_in& unit, std::span<float> values) { return read_or_end(unit, values); }
bool read_record(text_in& unit, std::span<std::int32_t> values) { return read_or_end(unit, values); }

}  // namespace mv
