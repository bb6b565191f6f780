// The program's entry point: the floating-point environment, then the
// estimation program on standard input. The exit status is 0 after a normal
// end and 1 after a stop, a failed allocation or a failed write of standard
// output.
#include <iostream>

#include "reml/morvelantix.h"
#include "runtime/fpenv.h"
#include "runtime/stop.h"

int main() {
  mv::set_fp_environment();
  return mv::run_program([] { mv::MORVELANTIX(std::cin); });
}
