// The data file is read again in every pass of every round: a file that
// changes during the run (cut, grown or one byte rewritten, between the data
// pass and the REML round's second pass or between rounds) stops the run
// with one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "runtime/stop.h"
#include "tests/app/program_dir.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// The data file without its last record.
void drop_last_record() {
  std::string data = test::read_file("data");
  data.erase(data.rfind('\n', data.size() - 2) + 1);
  test::write_file("data", data);
}

// The data file with its first record once more at its end.
void repeat_first_record() {
  const std::string data = test::read_file("data");
  test::write_file("data", data + data.substr(0, data.find('\n') + 1));
}

// The last record cut after its second value.
void cut_last_record() {
  std::string data = test::read_file("data");
  const std::size_t last = data.rfind('\n', data.size() - 2) + 1;
  const std::size_t second = data.find(' ', data.find(' ', last) + 1);
  test::write_file("data", data.substr(0, second) + "\n");
}

// One digit of the first record's observation rewritten in place: the
// same number of records, the same length of the file.
void rewrite_one_digit() {
  std::string data = test::read_file("data");
  const std::size_t last_digit = data.find('\n') - 1;
  data[last_digit] = data[last_digit] == '1' ? '2' : '1';
  test::write_file("data", data);
}

struct change {
  const char* name;
  std::function<void()> edit;
  bool between_rounds;  // else between the data pass and the second pass of round 1
  const char* line;
};

void PrintTo(const change& c, std::ostream* os) { *os << c.name; }

class DataFileChanges : public ::testing::TestWithParam<change> {};

TEST_P(DataFileChanges, StopTheRun) {
  const change& c = GetParam();
  test::scratch_dir dir;
  mv::test::shipped_example().copy_to(dir.path());
  test::fresh_state();
  test::program p(test::read_file("dialogue.txt"));
  bool stopped = false;
  try {
    p.run->rs.round = 1;
    ASSERT_TRUE(p.run->build_equations());
    if (!c.between_rounds) c.edit();
    p.run->solve_and_estimate();
    if (c.between_rounds) c.edit();
    p.round(2);
  } catch (const run_stopped&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped);
  std::string out = p.cap.out_text();
  out.pop_back();
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.line);
  EXPECT_EQ(p.cap.err_text(), " STOP  \n");
}

const change changes[] = {
    {"CutBetweenPasses", drop_last_record, false, " data file changed during the run: data"},
    {"GrownBetweenPasses", repeat_first_record, false, " data file changed during the run: data"},
    {"CutBetweenRounds", drop_last_record, true, " data file changed during the run: data"},
    {"GrownBetweenRounds", repeat_first_record, true, " data file changed during the run: data"},
    {"RecordCutBetweenPasses", cut_last_record, false, " data line 184 holds 2 values, a record reads 7: data"},
    {"OneDigitBetweenPasses", rewrite_one_digit, false, " data file changed during the run: data"},
    {"OneDigitBetweenRounds", rewrite_one_digit, true, " data file changed during the run: data"},
};

INSTANTIATE_TEST_SUITE_P(Reml, DataFileChanges, ::testing::ValuesIn(changes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv
