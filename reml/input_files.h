// Opening and reading the run's input files with the checks every reader
// shares: a file that cannot be opened, and a value that is not a number,
// stop the run with one line naming the file.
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

// One free-format read: true with the values, false at the end of the file;
// a value that is not a number stops the run with the reader's line naming
// the file, the line and the text.
bool read_record(text_in& unit, std::span<float> values);
bool read_record(text_in& unit, std::span<std::int32_t> values);

}  // namespace mv

namespace mv {

// A value used as an index is out of range: writes one line naming what it
// is, the value, the file and its line, and stops the run.
[[noreturn]] void stop_out_of_range(const text_in& unit, std::string_view what, double value);

}  // namespace mv
