#include "runtime/stop.h"

#include <new>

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

int run_program(const std::function<void()>& body) {
  try {
    try {
      body();
    } catch (const allocation_failed& failure) {
      fail(allocation_failure_text(failure));
    } catch (const std::bad_alloc&) {
      // An allocation outside the sized ones: its size is not known here.
      fail("cannot allocate memory");
    }
    flush_out();
    return 0;
  } catch (const run_stopped& stop) {
    return stop.status;
  }
}

}  // namespace mv
