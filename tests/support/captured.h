// Running a piece of the program whose console output a test checks, and
// which may stop the run.
#pragma once
#include <functional>
#include <string>

#include "runtime/console.h"
#include "runtime/stop.h"

namespace mv::test {

// What a call wrote on standard output and standard error, and whether it
// stopped the run.
struct outcome {
  std::string out, err;
  bool stopped = false;
};

inline outcome run_captured(const std::function<void()>& f) {
  console_capture cap;
  outcome r;
  try {
    f();
  } catch (const run_stopped&) {
    r.stopped = true;
  }
  r.out = cap.out_text();
  r.err = cap.err_text();
  return r;
}

}  // namespace mv::test
