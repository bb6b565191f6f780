/*
 * Checks the model summary printed after a parameter file is read. Each test builds model text
 * with test::model_text, reads it through a test::model_dir, captures standard output, standard
 * error and the stop flag, and compares the output with text assembled from head, padded and
 * remarks. Some tests edit the read model_definition first, setting the residual matrix or a
 * random kind code directly, to reach checks the reader alone would not trigger. The expected
 * layouts depend on exact columns, so the padded widths 69, 74 and 89 must match the printer's
 * field positions.
 */
#include <gtest/gtest.h>

#include <string>

#include "reml/model/model_definition.h"
#include "reml/model/model_echo.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

// s followed by blanks up to width columns.
std::string padded(const std::string& s, std::size_t width) { return s + std::string(width - s.size(), ' '); }

// The closing block of every summary that does not stop. It follows the last group's
// (co)variances, or the residual matrix when there are no groups.
const std::string remarks =
    "\n REMARKS\n"
    "  (1) Weight position 0 means no weights utilized\n"
    "  (2) Effect positions of 0 for some effects and traits means that such\n"
    "      effects are missing for specified traits\n"
    " \n";

// The arguments are already-formatted fixed-width fields: counts take 2 columns and each column
// position takes 3, so two observation columns are passed as "  1  2". File lines are padded to 69
// columns, which is 29 for the label plus a 40-character name field.
std::string head(const std::string& traits, const std::string& effects, const std::string& observations,
                 const std::string& weight) {
  return "     MORVELANTIX\n"
         "\n" +
         padded(" Parameter file:             param.txt", 69) + "\n" +
         padded(" Data file:                  data.txt", 69) + "\n" +
         " Number of Traits            " + traits + "\n" +
         " Number of Effects           " + effects + "\n" +
         " Position of Observations    " + observations + "\n" +
         " Position of Weight (1)      " + weight + "\n" +
         " Value of Missing Trait/Observation           0\n"
         "\n"
         "EFFECTS\n"
         " #  type                position (2)        levels   [positions for nested]\n";
}

// The reader's stop is only an expectation failure, so the summary still runs and its output shows
// where the model differs. The program name passed here becomes the banner's first line.
test::outcome echo_of(test::test_model& dir, const std::string& model_file) {
  const auto r = dir.read(model_file);
  EXPECT_FALSE(r.stopped) << r.out;
  // The summary is captured apart from the read, so the reader's prompt never appears in the
  // returned output.
  return test::run_captured([&] { print_model_summary(dir.md, "MORVELANTIX"); });
}

TEST(ModelEcho, OneTraitAnimalModel) {
  test::model_dir dir;
  test::write_file("ped.txt", "1 0 0\n");
  // Two cross-classified effects sit at columns 2 and 3 with 2 and 8 levels. The residual variance
  // is 40, and effect 2 forms an additive animal group with pedigree ped.txt and variance 20.
  const auto o = echo_of(dir, test::model_text(1, "1", "", {"2 2 cross", "3 8 cross"}, "40",
                                          "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\nped.txt\n"
                                          "(CO)VARIANCES\n20\n"));
  EXPECT_FALSE(o.stopped);
  // Each effect row runs to column 74, followed by its levels right-aligned in 10 columns.
  // Residual values show five significant digits (40.000), while group (co)variances show four
  // (20.00).
  EXPECT_EQ(o.out, head(" 1", " 2", "  1", "  0") +
                       padded(" 1  cross-classified     2", 74) + "         2\n" +
                       padded(" 2  cross-classified     3", 74) + "         8\n"
                       "\n"
                       " Residual (co)variance Matrix\n"
                       "  40.000    \n"
                       "\n"
                       " Random Effect(s)    2\n"
                       " Type of Random Effect:      additive animal\n" +
                       padded(" Pedigree File:              ped.txt", 69) + "\n" +
                       " trait   effect    (CO)VARIANCES\n"
                       "  1       2     20.00    \n" +
                       remarks);
}

TEST(ModelEcho, TwoTraitsNestedCovariableAndDirectMaternalGroup) {
  test::model_dir dir;
  test::write_file("ped.txt", "1 0 0\n");
  // Effects 4 and 5 form one correlated group over two traits, so the block has order 4. Effect 3
  // is given nested columns 0 and 6.
  const auto o = echo_of(dir, test::model_text(
      2, "1 2", "9", {"3 3 4 cross", "4 4 2 cov 5 6", "8 0 1 cov 0 6", "6 6 10 cross", "7 0 10 cross"},
      "40 10\n10 30",
      "RANDOM_GROUP\n4 5\nRANDOM_TYPE\nadd_an_upg\nFILE\nped.txt\n(CO)VARIANCES\n"
      "20 1 2 0.5\n1 30 0.5 3\n2 0.5 10 1\n0.5 3 1 15\n"));
  EXPECT_FALSE(o.stopped);
  // Effect 2's nested columns 5 and 6 follow column 89, 3 columns each, but effect 3's row lists
  // none. Block rows cycle the trait fastest within each effect: (1,4), (2,4), (1,5), (2,5).
  EXPECT_EQ(o.out, head(" 2", " 5", "  1  2", "  9") +
                       padded(" 1  cross-classified     3  3", 74) + "         4\n" +
                       padded(padded(" 2  covariable           4  4", 74) + "         2", 89) + "  5  6\n" +
                       padded(" 3  covariable           8  0", 74) + "         1\n" +
                       padded(" 4  cross-classified     6  6", 74) + "        10\n" +
                       padded(" 5  cross-classified     7  0", 74) + "        10\n"
                       "\n"
                       " Residual (co)variance Matrix\n"
                       "  40.000      10.000    \n"
                       "  10.000      30.000    \n"
                       "\n"
                       " correlated random effects     4  5\n"
                       " Type of Random Effect:      additive animal with unknown parent groups\n" +
                       padded(" Pedigree File:              ped.txt", 69) + "\n" +
                       " trait   effect    (CO)VARIANCES\n"
                       "  1       4     20.00       1.000       2.000      0.5000    \n"
                       "  2       4     1.000       30.00      0.5000       3.000    \n"
                       "  1       5     2.000      0.5000       10.00       1.000    \n"
                       "  2       5    0.5000       3.000       1.000       15.00    \n" +
                       remarks);
}

TEST(ModelEcho, UnknownEffectKindAndNoGroups) {
  test::model_dir dir;
  const auto o = echo_of(dir, test::model_text(1, "1", "", {"2 3 fancy"}, "1"));
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(o.out, head(" 1", " 1", "  1", "  0") + padded(" 1  ???                  2", 74) + "         3\n" +
                       "\n Residual (co)variance Matrix\n  1.0000    \n" + remarks);
}

// Every kind except diagonal prints the pedigree file line. Only the group section is searched, so
// the rest of each summary is not checked here.
TEST(ModelEcho, KindsOfGroupsAndTheirFiles) {
  struct Case {
    std::string kind, lines;
  };
  const std::string file = padded(" Pedigree File:              ped.txt", 69) + "\n";
  const Case cases[] = {
      {"diagonal", " Type of Random Effect:      diagonal\n"},
      {"add_an_upginb", " Type of Random Effect:      additive animal with unknown parent groups and inbreeding\n" + file},
      {"add_sire", " Type of Random Effect:      additive sire\n" + file},
      {"par_domin", " Type of Random Effect:      parental dominance\n" + file},
      {"user_file", " Type of Random Effect:      user defined from file\n" + file},
      {"user_file_inv", " Type of Random Effect:      user defined from file and inverted\n" + file},
  };
  for (const Case& c : cases) {
    test::model_dir dir;
    test::write_file("ped.txt", "1 0 0\n");
    const auto o = echo_of(dir, test::model_text(1, "1", "", {"2 3 cross"}, "1",
                                            "RANDOM_GROUP\n1\nRANDOM_TYPE\n" + c.kind +
                                                "\nFILE\nped.txt\n(CO)VARIANCES\n2\n"));
    const std::string expected = "\n Random Effect(s)    1\n" + c.lines + " trait   effect    (CO)VARIANCES\n";
    EXPECT_NE(o.out.find(expected), std::string::npos) << c.kind << "\n" << o.out;
  }
}

TEST(ModelEcho, MatricesThatAreNotPositiveDefiniteStop) {
  struct Case {
    std::string residual, g, tail;
  };
  // Each residual string holds a 2×2 R. Its first character is the one value the one-trait reader
  // needs, and the whole matrix is written over the read model afterwards.
  const Case cases[] = {
      // eigenvalues 3 and -1
      {"1 2 2 1", "1", " R  Matrix not positive definite\n"},
      // positive definite with an eigenvalue below 1e-4
      {"1 0 0 5e-5", "1", " R  Matrix not positive definite\n"},
      {"1 0 0 1", "1 2 2 1",
       "  1.0000      0.0000    \n  0.0000      1.0000    \n\n correlated random effects     1  2\n"
       " Type of Random Effect:      diagonal\n G  Matrix not positive definite\n"},
  };
  for (const Case& c : cases) {
    test::model_dir dir;
    // When g is "1", the block becomes "1 0 0 1", the identity for the two-effect group, so only R
    // can fail. "1 2 2 1" gives G eigenvalues 3 and -1.
    ASSERT_FALSE(dir.read(test::model_text(1, "1", "", {"2 3 cross", "3 3 cross"}, c.residual.substr(0, 1),
                                                        "RANDOM_GROUP\n1 2\nRANDOM_TYPE\ndiagonal\nFILE\nx\n"
                                                        "(CO)VARIANCES\n" + c.g + (c.g == "1" ? " 0 0 1" : "") + "\n"))
                     .stopped);
    // two traits are not needed: R is set directly
    dir.md.residual_covariance.allocate(2, 2);
    std::istringstream values(c.residual);
    // The values fill vec() in storage order; every case here is symmetric, so the order cannot
    // change the result.
    for (double& v : dir.md.residual_covariance.vec()) values >> v;
    const auto o = test::run_captured([&] { print_model_summary(dir.md, "MORVELANTIX"); });
    EXPECT_TRUE(o.stopped) << c.residual << c.g;
    // Taking the minimum keeps substr in range when the output is shorter than the expected tail;
    // the whole output is then compared.
    EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), c.tail.size())), c.tail) << o.out;
    EXPECT_EQ(o.err, " STOP  \n");
  }
}

// An all-zero R does not stop, although the nonzero R with one eigenvalue of 5e-5 does.
TEST(ModelEcho, ZeroResidualMatrixPasses) {
  test::model_dir dir;
  const auto o = echo_of(dir, test::model_text(1, "1", "", {"2 3 cross"}, "0"));
  EXPECT_FALSE(o.stopped);
}

TEST(ModelEcho, UnknownRandomKindCodeStops) {
  test::model_dir dir;
  ASSERT_FALSE(dir.read(test::model_text(1, "1", "", {"2 3 cross"}, "1",
                                                      "RANDOM_GROUP\n1\nRANDOM_TYPE\ndiagonal\nFILE\nx\n"
                                                      "(CO)VARIANCES\n1\n"))
                   .stopped);
  // The reader assigns kind codes only from RANDOM_TYPE names, so the code 12 is set directly to
  // reach the printer's own unknown-kind branch.
  dir.md.random_kind(1) = 12;
  const auto o = test::run_captured([&] { print_model_summary(dir.md, "T"); });
  EXPECT_TRUE(o.stopped);
  const std::string tail = "\n Random Effect(s)    1\n unknown RANDOM-TYPE\n";
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
}

// Names longer than the 40-character field are printed whole, from the
// field's column.
TEST(ModelEcho, LongFileNamesPrintedWhole) {
  test::model_dir dir;
  // At 58 characters, this name is longer than the 40-character field.
  const std::string data = "data_of_the_herd_book_from_1990_to_2026_all_lactations.txt";
  const std::string ped = "pedigree_of_the_herd_book_from_1990_to_2026.txt";
  test::write_file(ped, "1 0 0\n");
  std::string text = test::model_text(1, "1", "", {"2 3 cross"}, "1",
                                      "RANDOM_GROUP\n1\nRANDOM_TYPE\nadd_animal\nFILE\n" + ped +
                                          "\n(CO)VARIANCES\n1\n");
  // The 8 is the length of "data.txt", the name model_text puts in the generated text.
  text.replace(text.find("data.txt"), 8, data);
  const auto o = echo_of(dir, text);
  ASSERT_FALSE(o.stopped);
  // Ending the expected line with a newline right after the name checks that the name is neither
  // cut nor padded.
  EXPECT_NE(o.out.find("\n Data file:                  " + data + "\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\n Pedigree File:              " + ped + "\n"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace mv
