#include "runtime/stop.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "runtime/allocation.h"
#include "runtime/console.h"
#include "runtime/format.h"

namespace mv {
namespace {

// Standard output flushed before the stop line, so that the lines come in
// their order; a failure of it is reported on standard error.
void flush_before_stop() {
  out().flush();
  out_failed();
}

// The step of the run that a failed allocation of unknown size names.
std::string g_run_step;

}  // namespace

void stop_run() {
  flush_before_stop();
  err() << " STOP\n";
  err().flush();
  throw run_stopped{1};
}

void stop_run(std::string_view text) {
  flush_before_stop();
  err() << " STOP " << text << '\n';
  err().flush();
  throw run_stopped{1};
}

void check_standard_output() {
  if (out_failed()) stop_run(" ");
}

void set_run_step(std::string step) { g_run_step = std::move(step); }

int run_program(const std::function<void()>& body) {
  g_run_step.clear();
  try {
    try {
      body();
    } catch (const allocation_failed& failure) {
      fail(allocation_failure_text(failure));
    } catch (const std::bad_alloc&) {
      // An allocation outside the sized ones: its size is not known here,
      // the step of the run is.
      if (g_run_step.empty()) fail("cannot allocate memory");
      fail("cannot allocate memory while ", g_run_step);
    }
    flush_out();
    return 0;
  } catch (const run_stopped& stop) {
    return stop.status;
  }
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check that the sanitizer makes at exit, which _exit skips.
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace mv
