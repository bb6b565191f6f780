// Ending the run on a failed check. The stop writes its line on standard
// error and unwinds to the entry point, which ends the process with status 1.
#pragma once
#include <string_view>

namespace mv {

// Thrown by the stop; caught only by the program's entry point (and tests).
struct run_stopped {
  int status;
};

// " STOP" on standard error, then end the run.
[[noreturn]] void stop_run();
// " STOP " followed by text on standard error, then end the run.
[[noreturn]] void stop_run(std::string_view text);

}  // namespace mv
