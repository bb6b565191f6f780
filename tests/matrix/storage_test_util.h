// Helpers of the storage tests: a failed check's streams, fresh settings.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matrix/matrix_types.h"
#include "runtime/stop.h"
#include "tests/support/captured.h"

namespace mv::test {

// Runs f, which must stop the run; returns what it wrote on standard output
// and checks the stop line on standard error.
template <class F>
std::string stop_output(F f, const std::string& expected_err = " STOP  \n") {
  const outcome o = run_captured(f);
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.err, expected_err);
  return o.out;
}

// The same for a check that ends with a plain stop (" STOP").
template <class F>
std::string plain_stop_output(F f) {
  return stop_output(f, " STOP\n");
}

// Every test starts and ends with the settings of a fresh run.
class fresh_settings : public ::testing::Test {
 protected:
  void SetUp() override { settings() = {}; }
  void TearDown() override { settings() = {}; }
};

}  // namespace mv::test

namespace mv::test {

// A row-compressed matrix given by its three arrays.
inline sparse_ija make_ija(const std::vector<std::int64_t>& ia, const std::vector<std::int32_t>& ja,
                           const std::vector<double>& a) {
  sparse_ija m;
  m.n = static_cast<std::int32_t>(ia.size()) - 1;
  m.nel = static_cast<std::int64_t>(ja.size());
  m.ia.allocate(m.n + 1);
  m.ja.allocate(m.nel);
  m.a.allocate(m.nel);
  m.ia.vec() = ia;
  m.ja.vec() = ja;
  m.a.vec() = a;
  return m;
}

}  // namespace mv::test
