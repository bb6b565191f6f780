// The program's entry point: the floating-point environment, then the
// estimation program on standard input. A stopped run exits with its status.
#include <iostream>

#include "reml/morvelantix.h"
#include "runtime/console.h"
#include "runtime/fpenv.h"
#include "runtime/stop.h"

int main() {
  mv::set_fp_environment();
  try {
    mv::MORVELANTIX(std::cin);
  } catch (const mv::run_stopped& stop) {
    mv::out().flush();
    return stop.status;
  }
  mv::out().flush();
  return 0;
}
