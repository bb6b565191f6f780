// The run's ending: a failed allocation, a failed write of standard output
// and the final check of standard output, each with its line and status 1;
// sized allocations that cannot be held fail at once, naming what they were.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <string>

#include "runtime/allocation.h"
#include "runtime/array1.h"
#include "runtime/console.h"
#include "runtime/format.h"
#include "runtime/stop.h"

namespace mv {
namespace {

constexpr std::int64_t huge = std::int64_t{1} << 40;  // 2^40 x 2^40 elements overflow any size

struct run_case {
  const char* name;
  std::function<void()> body;
  int status;
  const char* out;
  const char* err;
};

// The test runner's list shows a case by its name.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class RunProgram : public ::testing::TestWithParam<run_case> {};

TEST_P(RunProgram, StatusAndLines) {
  const run_case& c = GetParam();
  console_capture cap;
  EXPECT_EQ(run_program(c.body), c.status);
  EXPECT_EQ(cap.out_text(), c.out);
  EXPECT_EQ(cap.err_text(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgram,
    ::testing::Values(
        run_case{"NormalEnd", [] { write_free("done"); }, 0, " done\n", ""},
        run_case{"FailedCheck", [] { write_free("a"); fail("bad value"); }, 1,
                 " a\n bad value\n", " STOP  \n"},
        // 1 PB of 8-byte reals: more than any system gives, refused before allocating
        run_case{"AllocationBeyondTheSystem",
                 [] {
                   write_free("before");
                   vec1<double> v;
                   v.allocate(std::int64_t{1} << 47, 0.0, "test vector");
                 },
                 1, " before\n cannot allocate test vector (1125899906842624 bytes)\n", " STOP  \n"},
        run_case{"AllocationSizeOverflows",
                 [] {
                   mat1<float> m;
                   m.allocate(huge, huge, 0.0f, "test matrix");
                 },
                 1, " cannot allocate test matrix (4835703278458516698824704 bytes)\n", " STOP  \n"},
        run_case{"AllocationOutsideTheSizedOnes", [] { throw std::bad_alloc(); }, 1,
                 " cannot allocate memory\n", " STOP  \n"},
        // The step the run set last names what was being built.
        run_case{"AllocationOutsideTheSizedOnesInAStep",
                 [] {
                   set_run_step("reading the model");
                   set_run_step("building the equations of round 2");
                   throw std::bad_alloc();
                 },
                 1, " cannot allocate memory while building the equations of round 2\n", " STOP  \n"},
        // The write after the failure stops the run; "c" is never written.
        run_case{"StandardOutputFailsDuringTheRun",
                 [] {
                   write_free("a");
                   out().setstate(std::ios::badbit);
                   write_free("b");
                   out().clear();
                   write_free("c");
                 },
                 1, " a\n", " cannot write standard output\n STOP  \n"},
        run_case{"StandardOutputFailsAtTheEnd",
                 [] {
                   write_free("a");
                   out().setstate(std::ios::badbit);
                 },
                 1, " a\n", " cannot write standard output\n STOP  \n"}),
    [](const ::testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

// Each run starts without a step: a step of an earlier run is not named.
TEST(RunProgramStep, ARunStartsWithoutTheStepOfTheLastOne) {
  console_capture cap;
  EXPECT_EQ(run_program([] { set_run_step("writing the results"); }), 0);
  EXPECT_EQ(run_program([] { throw std::bad_alloc(); }), 1);
  EXPECT_EQ(cap.out_text(), " cannot allocate memory\n");
}

TEST(Allocation, FailureLineNamesWhatAndHowLarge) {
  EXPECT_EQ(allocation_failure_text({"information vectors", 16000000000.0L}),
            "cannot allocate information vectors (16000000000 bytes)");
  EXPECT_EQ(checked_allocation_size("small", 3, 4, 8), 96.0L);
  EXPECT_EQ(checked_allocation_size("negative counts", -3, 4, 8), 0.0L);
}

TEST(Allocation, ARefusedArrayKeepsItsContents) {
  mat1<double> m(2, 3, 1.5);
  EXPECT_THROW(m.allocate(huge, huge, 0.0, "m"), allocation_failed);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 3);
  EXPECT_EQ(m(2, 3), 1.5);
  vec1<int> v(4, 7);
  try {
    v.allocate(std::int64_t{1} << 62, 0, "v");
    FAIL() << "allocated 2^64 bytes";
  } catch (const allocation_failed& f) {
    EXPECT_EQ(f.what, "v");
    EXPECT_EQ(f.bytes, 18446744073709551616.0L);
  }
  EXPECT_EQ(v.size(), 4);
  EXPECT_EQ(v(4), 7);
}

}  // namespace
}  // namespace mv
