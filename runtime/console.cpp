#include "runtime/console.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace mv {
namespace {
std::ostream* g_out = &std::cout;
std::ostream* g_err = &std::cerr;
bool g_out_failure_told = false;  // the line on standard error is written once
}  // namespace

std::ostream& out() { return *g_out; }
std::ostream& err() { return *g_err; }

bool out_failed() {
  if (out()) return false;
  if (!g_out_failure_told) {
    // errno still holds the reason when the failed write was the last call.
    const int reason = errno;
    err() << " cannot write standard output";
    if (reason != 0) err() << ": " << std::strerror(reason);
    err() << '\n';
    g_out_failure_told = true;
  }
  return true;
}

console_capture::console_capture()
    : saved_out_(g_out), saved_err_(g_err), saved_told_(g_out_failure_told) {
  g_out = &out_;
  g_err = &err_;
  g_out_failure_told = false;
}

console_capture::~console_capture() {
  g_out = saved_out_;
  g_err = saved_err_;
  g_out_failure_told = saved_told_;
}

}  // namespace mv
