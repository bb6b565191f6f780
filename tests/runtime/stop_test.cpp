/*
 * Checks stop_run. With no text it writes " STOP" to standard error; with text it writes " STOP "
 * followed by that text. It writes nothing to standard output and, in every case, throws
 * run_stopped with status 1.
 */
#include "runtime/stop.h"

#include <gtest/gtest.h>

#include "runtime/console.h"

namespace mv {
namespace {

TEST(Stop, WritesStopLineAndEndsWithStatusOne) {
  struct Case {
    bool with_text;
    const char* text;
    const char* expected_err;
  };
  const Case cases[] = {
      {false, "", " STOP\n"},
      {true, " ", " STOP  \n"},
      {true, "Warning !!! this is an upper-triangular matrix",
       " STOP Warning !!! this is an upper-triangular matrix\n"},
  };
  for (const Case& c : cases) {
    console_capture cap;
    try {
      if (c.with_text) stop_run(c.text); else stop_run();
      FAIL() << "stop returned";
    } catch (const run_stopped& s) {
      EXPECT_EQ(s.status, 1);
    }
    EXPECT_EQ(cap.err_text(), c.expected_err);
    EXPECT_EQ(cap.out_text(), "");
  }
}

}  // namespace
}  // namespace mv
