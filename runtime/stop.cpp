#include "runtime/stop.h"

#include "runtime/console.h"

namespace mv {

void stop_run() {
  out().flush();
  err() << " STOP\n";
  err().flush();
  throw run_stopped{1};
}

void stop_run(std::string_view text) {
  out().flush();
  err() << " STOP " << text << '\n';
  err().flush();
  throw run_stopped{1};
}

}  // namespace mv
