// Opening and reading the run's input files with the checks every reader
// shares: a file that cannot be opened, a value that is not a number, the
// end of a file inside a record and a read error stop the run with one line
// naming the file.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/text_in.h"

namespace mv {

// Opens the file for reading; when it cannot be opened writes
// "cannot open file: " and the name, and stops the run.
void open_input_or_stop(text_in& unit, const std::string& name);
// The same for a file of values (the parameter file, data, pedigree,
// dominance, information vectors), in which a real that is not a finite
// number is a bad value.
void open_values_or_stop(text_in& unit, const std::string& name);

// The same for a file of levels (pedigree, dominance), whose integers may
// also be written as reals of whole value (2.0).
void open_levels_or_stop(text_in& unit, const std::string& name);

// A file name answered on the console: the next line that holds more than
// blanks, whole (file_name_of); the end of the input stops the run with
// "unexpected end of <input> after line <n>".
std::string read_name_answer(text_in& console);

// One record of a file of one record per line (the data file): the values
// of the next line that is not blank. True with the values, false at the end
// of the file; a line with fewer values stops the run with
// "<kind> line <n> holds <k> values, a record reads <m>: <file>", and a
// value that is not a number with the reader's line.
bool read_line_record(text_in& unit, std::span<float> values, std::string_view kind);
bool read_line_record(text_in& unit, std::span<std::int32_t> values, std::string_view kind);

// One free-format read: true with the values, false at the end of the file
// before the first value; a value that is not a number, or the end of the
// file after some of the values, stops the run with the reader's line naming
// the file and the line (and the text).
bool read_record(text_in& unit, std::span<float> values);
bool read_record(text_in& unit, std::span<std::int32_t> values);

}  // namespace mv

namespace mv {

// A value used as an index is out of range: writes one line naming what it
// is, the value, the file and its line, and stops the run.
[[noreturn]] void stop_out_of_range(const text_in& unit, std::string_view what, double value);

// A data value used as an index (a level, a key, a class): it must lie in
// lo .. hi (else the out-of-range line) and be a whole number, else
// "<what> <value> not a whole number in file <file> line <n>".
std::int64_t data_index(const text_in& unit, std::string_view what, float value, std::int64_t lo,
                        std::int64_t hi);

// A value read from the file that its use cannot take (a negative weight):
// the file's bad-value line, with the value's shortest decimal text.
[[noreturn]] void stop_bad_value(const text_in& unit, float value);

// Files that every round reads again (data, pedigree, dominance) must give
// the same contents in every pass: at the end of a whole pass the first
// pass's checksum is kept, and a later pass that read other contents stops
// the run with "<kind> file changed during the run: <file>".
void check_same_contents(text_in& unit, std::string_view kind);
[[noreturn]] void stop_file_changed(const text_in& unit, std::string_view kind);

}  // namespace mv
