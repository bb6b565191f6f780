// Ending the run on a failed check. The stop writes its line on standard
// error and unwinds to the entry point, which ends the process with status 1.
#pragma once
#include <functional>
#include <string>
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

// After a write to standard output: when it failed, the line saying so on
// standard error (out_failed) and a stop.
void check_standard_output();

// Runs the program and returns its exit status: 0 after a normal end whose
// standard output was all written (flushed and checked at the end), the
// stop's status after a stop, and 1 after a failed allocation, which writes
// the line "cannot allocate <what> (<bytes> bytes)" and stops; an allocation
// outside the sized ones, whose size is not known, writes "cannot allocate
// memory while <step>" with the step of the run set last (set_run_step), or
// "cannot allocate memory" before the first. The lines written before a stop
// are flushed.
int run_program(const std::function<void()>& body);

// The step of the run from now on, as the line of a failed allocation names
// it ("building the equations of round 1").
void set_run_step(std::string step);

// Ends the process with `status` once standard output, standard error and
// every open C stream are flushed, without the exit handlers: a stopped run
// ends even when a thread that cannot finish (a BLAS worker that cannot get
// its memory) would keep the exit waiting for it.
[[noreturn]] void end_process(int status);

}  // namespace mv
