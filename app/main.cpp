// The program's entry point: the signals, the floating-point environment,
// then the estimation program on standard input. The exit status is 0 after a
// normal end and 1 after a stop, a failed allocation or a failed write of
// standard output.
#include <csignal>
#include <iostream>

#include "reml/run/morvelantix.h"
#include "runtime/fpenv.h"
#include "runtime/stop.h"

int main() {
  // A write beyond a file-size limit fails with EFBIG, and is reported as
  // any failed write, instead of the signal ending the run without a line.
  std::signal(SIGXFSZ, SIG_IGN);
  mv::set_fp_environment();
  const int status = mv::run_program([] { mv::MORVELANTIX(std::cin); });
  if (status != 0) mv::end_process(status);
  return status;
}
