// The start of the program: the residual-variance dialogue, the information
// vectors, the starting parameters and the sizes of the run.
#include <gtest/gtest.h>

#include <sstream>

#include "reml/run/morvelantix.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::scratch_dir;
using test::write_file;

// One trait, a fixed effect of 2 levels in column 1, the observation in
// column 2; key in column 3, class in column 4.
void write_model_files() {
  write_file("parameters",
             "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n2\n"
             "WEIGHT(S)\n\nEFFECTS:\n1 2 cross\nRANDOM_RESIDUAL\n1.0\n");
  write_file("data", "1 3.5 3 1\n2 4.5 4 2\n");
}

TEST(MainDialogue, PromptsInformationVectorsAndStartingParameters) {
  scratch_dir dir;
  test::fresh_state();
  write_model_files();
  // Keys 3 .. 4 with two values each: a vector may continue on the next line
  // and values after the last one of a read are skipped.
  write_file("iv", "1.0\n0.5 99\n1.0 -0.5\n7 7\n");
  std::istringstream in("3 extra\n3 4\n2\n4\n2\n'iv'\n0.1\n0.2\n0.3 0.4 9\nparameters\n");
  console_capture cap;
  morvelantix_run run(in);
  run.start();
  const auto& rs = run.rs;
  EXPECT_EQ(rs.key_column, 3);
  EXPECT_EQ(rs.key_first, 3);
  EXPECT_EQ(rs.key_last, 4);
  EXPECT_EQ(rs.lactation_count, 2);
  EXPECT_EQ(rs.lactation_column, 4);
  EXPECT_EQ(rs.residual_parameter_count, 2);
  EXPECT_EQ(rs.info_vector_file_name, "iv");
  ASSERT_EQ(rs.info_vectors.cols(), 4);
  EXPECT_EQ(rs.info_vectors(1, 3), 1.0);
  EXPECT_EQ(rs.info_vectors(2, 3), 0.5);
  EXPECT_EQ(rs.info_vectors(1, 4), 1.0);
  EXPECT_EQ(rs.info_vectors(2, 4), -0.5);
  // Class 1 reads 0.1 and continues on the next line; class 2 takes 0.3 0.4.
  const double expected[] = {0.1, 0.2, 0.3, 0.4};
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(rs.point.residual_parameters(s), expected[s - 1]);
  EXPECT_EQ(rs.equation_count, 2);
  EXPECT_EQ(rs.convergence, 10.0);
  EXPECT_EQ(rs.delta_convergence, 10.0);

  const std::string prompts =
      free_line(flist("give position for key covariable for residual variance ::")) + "\n" +
      free_line(flist("give starting point and end point for residual variance (t1 and t2)::")) + "\n" +
      free_line(flist("give number of different residual variances (lactations) ::")) + "\n" +
      free_line(flist("give column for different residual variance (lactation number) ::")) + "\n" +
      free_line(flist("give number of parameters for residual variance (for each) ::")) + "\n" +
      free_line(flist("give name of file with information vectors for residual variance ::")) + "\n" +
      free_line(flist("give params ::")) + "\n";
  EXPECT_EQ(cap.out_text().substr(0, prompts.size()), prompts);
  // Decisions on the record: key and class columns are part of it.
  EXPECT_NE(cap.out_text().find(free_line(flist("Data record length = ", 4)) + "\n"),
            std::string::npos);
}

TEST(MainDialogue, OneKeyReadsOneLineIntoItsColumn) {
  scratch_dir dir;
  test::fresh_state();
  write_model_files();
  write_file("iv", "2.5\n9.0\n");
  std::istringstream in("3\n3 3\n1\n4\n1\niv\n0.0\nparameters\n");
  console_capture cap;
  morvelantix_run run(in);
  run.start();
  EXPECT_EQ(run.rs.info_vectors(1, 3), 2.5);
}

struct stop_case {
  const char* name;
  const char* dialogue;
  const char* info_file;     // nullptr: not written
  const char* message;       // expected last line of standard output
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class MainDialogueStop : public ::testing::TestWithParam<stop_case> {};

TEST_P(MainDialogueStop, BadInputStopsWithOneLine) {
  scratch_dir dir;
  test::fresh_state();
  write_model_files();
  if (GetParam().info_file) write_file("iv", GetParam().info_file);
  std::istringstream in(GetParam().dialogue);
  console_capture cap;
  morvelantix_run run(in);
  EXPECT_THROW(run.start(), run_stopped);
  const std::string out = cap.out_text();
  const auto last = out.rfind('\n', out.size() - 2);
  EXPECT_EQ(out.substr(last + 1), std::string(GetParam().message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogueStop,
    ::testing::Values(
        stop_case{"InformationVectorFileMissing", "3\n1 2\n1\n4\n1\nnone\n", nullptr, " cannot open file: none"},
        stop_case{"T1Below1", "3\n0 2\n1\n4\n1\niv\n", "1\n1\n1\n", " t1 0 out of range in file standard input line 2"},
        stop_case{"InformationVectorText", "3\n1 2\n1\n4\n1\niv\n", "1\nx\n",
                  " bad value in iv line 2: x"},
        stop_case{"InformationVectorsCut", "3\n1 2\n1\n4\n2\niv\n", "1 1\n1\n", " unexpected end of iv after line 2"},
        // starting parameters and counts must be finite numbers, integers whole
        stop_case{"StartingParameterNan", "3\n1 2\n1\n4\n1\niv\nnan\n", "1\n1\n", " bad value in standard input line 7: nan"},
        stop_case{"StartingParameterMinusInf", "3\n1 2\n1\n4\n1\niv\n-inf\n", "1\n1\n", " bad value in standard input line 7: -inf"},
        stop_case{"KeyColumnWithAnExponent", "3e0\n1 2\n1\n4\n1\niv\n0\n", "1\n1\n", " bad value in standard input line 1: 3e0"},
        // the name of the information-vector file is used whole
        stop_case{"LongInformationVectorFileName", "3\n1 2\n1\n4\n1\ninformation_vectors_of_2026\n", nullptr,
                  " cannot open file: information_vectors_of_2026"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv
