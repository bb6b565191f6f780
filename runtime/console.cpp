#include "runtime/console.h"

#include <iostream>

namespace mv {
namespace {
std::ostream* g_out = &std::cout;
std::ostream* g_err = &std::cerr;
}  // namespace

std::ostream& out() { return *g_out; }
std::ostream& err() { return *g_err; }

console_capture::console_capture() : saved_out_(g_out), saved_err_(g_err) {
  g_out = &out_;
  g_err = &err_;
}

console_capture::~console_capture() {
  g_out = saved_out_;
  g_err = saved_err_;
}

}  // namespace mv
