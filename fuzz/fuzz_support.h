// Shared by the fuzz harnesses: a private working directory, the input split
// into standard input and files, the run's process-wide state set back per
// input, a clean stop of the program taken as a normal end, and the memory
// of a small machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mv::fuzz {

// Makes a fresh private temporary directory the working directory (once per
// process) and empties it; fixes the floating-point environment.
void enter_work_dir();

// Writes the files of the input and returns its standard input: the text up
// to the first line "%% name" is standard input, and each such line starts
// the file of that name (letters, digits, '.' and '_' only, at most 20).
std::string write_sections(std::string_view input);

// Runs body as the program's entry point runs the program (a stop, a failed
// allocation is a normal end), with the model, the library settings and the
// sparse package afresh and the console captured.
void run_clean(const std::function<void()>& body);

}  // namespace mv::fuzz
