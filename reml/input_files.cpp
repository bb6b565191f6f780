/*
 * Wraps a text_in reader with the checks every input file shares. An open or read failure stops
 * the run with one line naming the file. A pass whose contents differ from the first pass also
 * stops the run.
 */
#include "reml/input_files.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "runtime/format.h"

namespace mv {

namespace {

// A good read returns true and the end of the file returns false. Any other status goes to the
// reader's stop_read.
template <class T>
bool read_or_end(text_in& unit, std::span<T> values) {
  const int status = unit.read(values);
  if (status == text_in::read_ok) return true;
  if (status == text_in::read_eof) return false;
  unit.stop_read(status);
}

}  // namespace

void open_input_or_stop(text_in& unit, const std::string& name) {
  if (!unit.open(name)) fail("cannot open file: ", name);
}

void open_values_or_stop(text_in& unit, const std::string& name) {
  open_input_or_stop(unit, name);
  unit.set_finite_only(true);
}

void stop_out_of_range(const text_in& unit, std::string_view what, double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.9g", value);
  fail(std::string(what) + " " + number + " out of range in file " + unit.name() + " line " +
       std::to_string(unit.line_number()));
}

void stop_bad_value(const text_in& unit, float value) {
  char text[32];
  // Without a format, to_chars writes the shortest text that reads back as the same float, so the
  // message shows the value as stored.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  unit.stop_bad_value(std::string_view(text, static_cast<std::size_t>(end - text)));
}

void check_same_contents(text_in& unit, std::string_view kind) {
  // Differing contents stop the run with the kind leading the line, as in "data file changed
  // during the run: ".
  if (!unit.same_as_first_pass()) stop_file_changed(unit, kind);
}

void stop_file_changed(const text_in& unit, std::string_view kind) {
  fail(std::string(kind) + " file changed during the run: ", unit.name());
}

bool read_record(text_in& unit, std::span<float> values) { return read_or_end(unit, values); }
bool read_record(text_in& unit, std::span<std::int32_t> values) { return read_or_end(unit, values); }

}  // namespace mv
