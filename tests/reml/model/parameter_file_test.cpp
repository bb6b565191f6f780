/*
 * Exercises read_parameter_file through test::model_dir::read, whose parameter file is named
 * param.txt, then checks the resulting model_definition fields and the group units opened in
 * dir.rs.inputs. The reader expects DATAFILE, NUMBER_OF_TRAITS, NUMBER_OF_EFFECTS, OBSERVATION(S),
 * WEIGHT(S), EFFECTS: and RANDOM_RESIDUAL in that order, followed by RANDOM_GROUP blocks that each
 * carry RANDOM_TYPE, FILE and (CO)VARIANCES. A failure writes its message to standard output after
 * the prompt and a stop line to standard error. The word-level helpers file_name_of,
 * word_to_integer and next_line_items are tested on their own as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reml/model/model_definition.h"
#include "reml/model/parameter_file.h"
#include "reml/model/words.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

using test::model_dir;

// The reader writes this first, so every expected output begins with it, even on failure.
const char* const prompt = " name of parameter file?";

// A two-trait model: a cross-classified effect, a covariable nested within
// column 6 for the second trait, and a diagonal group at effect 3.
std::string two_trait_file(const std::string& weight_lines = "\n",
                           const std::string& groups = "RANDOM_GROUP\n3\nRANDOM_TYPE\ndiagonal\n"
                                                       "FILE\nnone\n(CO)VARIANCES\n2 0.5\n0.5 3\n") {
  // The comment lines, the words after DATAFILE, the remark after the observations and the "4 5"
  // after crossclassified are all ignored. The four residual values span three lines, with a comma
  // between the first two, and the word after the fourth value is not read.
  return "# a model\nDATAFILE extra words\ndata.txt\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n3\n"
         "OBSERVATION(S)\n2 3 # the two traits\nWEIGHT(S)\n" +
         weight_lines +
         "EFFECTS:\n4 4 3 cross\n  # comment between effects\n5 0 120 cov 0 6\n7 7 10 crossclassified 4 5\n"
         "RANDOM_RESIDUAL\n4, 1\n1\n9 ignored\n" +
         groups;
}

TEST(ParameterFile, ReadsEveryFieldOfATwoTraitModel) {
  model_dir dir;
  const auto r = dir.read(two_trait_file());
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(r.out, prompt);
  const model_definition& m = dir.md;
  EXPECT_EQ(m.parameter_file_name, "param.txt");
  EXPECT_EQ(m.data_file_name, "data.txt");
  EXPECT_EQ(m.trait_count, 2);
  EXPECT_EQ(m.effect_count, 3);
  EXPECT_EQ(m.observation_column.vec(), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(m.weight_column, 0);
  // Entries are stored effect-fastest: the first three are the effects' columns for trait 1 and
  // the last three for trait 2. So (effect 2, trait 2) is the 0 at index 5.
  EXPECT_EQ(m.effect_column.vec(), (std::vector<std::int32_t>{4, 5, 7, 4, 0, 7}));
  EXPECT_EQ(m.effect_levels.vec(), (std::vector<std::int32_t>{3, 120, 10}));
  // Both cross and crossclassified give kind 0; cov gives 1.
  EXPECT_EQ(m.effect_kind.vec(), (std::vector<std::int32_t>{0, 1, 0}));
  EXPECT_EQ(m.nested_column.vec(), (std::vector<std::int32_t>{0, 0, 0, 0, 6, 0}));
  // Effects outside any group keep kind 1, and diagonal gives 2. The group's size is stored at its
  // first effect, here 3.
  EXPECT_EQ(m.random_kind.vec(), (std::vector<std::int32_t>{1, 1, 2}));
  EXPECT_EQ(m.group_size.vec(), (std::vector<std::int32_t>{0, 0, 1}));
  EXPECT_EQ(m.random_file_name(3), "none");
  // The residual is stored column by column, so "4, 1 / 1 / 9" becomes the symmetric matrix
  // [[4,1],[1,9]].
  EXPECT_EQ(m.residual_covariance.vec(), (std::vector<double>{4, 1, 1, 9}));
  EXPECT_EQ(m.random_covariance(3, 1, 1), 2.0);
  EXPECT_EQ(m.random_covariance(3, 2, 1), 0.5);
  EXPECT_EQ(m.random_covariance(3, 1, 2), 0.5);
  EXPECT_EQ(m.random_covariance(3, 2, 2), 3.0);
  // Entries outside the group's order read as 0, and effect 1, which belongs to no group, has an
  // all-zero block.
  EXPECT_EQ(m.random_covariance(3, 3, 3), 0.0);
  EXPECT_EQ(m.random_covariance(1, 1, 1), 0.0);
}

TEST(ParameterFile, WeightLineBlankOrAfterAComment) {
  struct Case {
    std::string lines;
    std::int32_t weight;
  };
  // A blank line gives weight 0. A comment line is skipped and the number is read from the next
  // line, and a remark after the number is ignored.
  const Case cases[] = {{"\n", 0}, {"# no line of its own\n8\n", 8}, {"  5   # remark\n", 5}};
  for (const Case& c : cases) {
    model_dir dir;
    const auto r = dir.read(two_trait_file(c.lines));
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(dir.md.weight_column, c.weight) << c.lines;
  }
}

TEST(ParameterFile, RandomGroupsKindsSizesAndBlocks) {
  struct Case {
    std::string groups;
    std::vector<std::int32_t> kinds, sizes;
  };
  const std::string block4 = "(CO)VARIANCES\n" + std::string(36, ' ') + "\n";
  // A name that begins with add_an_upginb or user_file_inv is accepted as that type, even with
  // more letters after it, while diagonals is rejected in FailuresStopWithTheirMessages. An OPTION
  // line ends the group section, so the RANDOM_GROUP after it is not read and no stop follows,
  // although it lacks RANDOM_TYPE.
  const Case cases[] = {
      // end of file right after the residual values; an OPTION line
      {"", {1, 1, 1}, {0, 0, 0}},
      {"OPTION something 1 2\nRANDOM_GROUP\n3\n", {1, 1, 1}, {0, 0, 0}},
      {"RANDOM_GROUP\n1 2 3\nRANDOM_TYPE\nadd_an_upginb_more\nFILE\nped.txt\n(CO)VARIANCES\n" +
           std::string("1 ") + std::string("0 0 0 0 0 0 1 ") + "0 0 0 0 0 0 1 " + "0 0 0 0 0 0 1 " +
           "0 0 0 0 0 0 1 " + "0 0 0 0 0 0 1\n",
       {5, 1, 1}, {3, 0, 0}},
      {"RANDOM_GROUP\n2\nRANDOM_TYPE\nuser_file_inverted\nFILE\nped.txt\n(CO)VARIANCES\n1 0 0 1\n"
       "RANDOM_GROUP\n3\nRANDOM_TYPE\npar_domin\nFILE\nped.txt\n(CO)VARIANCES\n1 0 0 1\n",
       {1, 9, 7}, {0, 1, 1}},
      {"RANDOM_GROUP\n1\nRANDOM_TYPE\nadd_an_upg\nFILE\nped.txt\n(CO)VARIANCES\n1 0 0 1\n", {4, 1, 1}, {1, 0, 0}},
      {"RANDOM_GROUP\n1\nRANDOM_TYPE\nadd_animal\nFILE\nped.txt\n(CO)VARIANCES\n1 0 0 1\n", {3, 1, 1}, {1, 0, 0}},
      {"RANDOM_GROUP\n1\nRANDOM_TYPE\nadd_sire\nFILE\nped.txt\n(CO)VARIANCES\n1 0 0 1\n", {6, 1, 1}, {1, 0, 0}},
      {"RANDOM_GROUP\n1\nRANDOM_TYPE\nuser_file\nFILE\nped.txt\n(CO)VARIANCES\n1 0 0 1\n", {8, 1, 1}, {1, 0, 0}},
  };
  // ped.txt is written fresh in each case's directory, because the pedigree-based kinds open it
  // and stop when it is missing.
  for (const Case& c : cases) {
    model_dir dir;
    test::write_file("ped.txt", "1 0 0\n");
    const auto r = dir.read(two_trait_file("\n", c.groups));
    ASSERT_FALSE(r.stopped) << c.groups << r.out;
    EXPECT_EQ(dir.md.random_kind.vec(), c.kinds) << c.groups;
    EXPECT_EQ(dir.md.group_size.vec(), c.sizes) << c.groups;
  }
  // The group of three effects with two traits has order 6 (36 values).
  model_dir dir;
  test::write_file("ped.txt", "1 0 0\n");
  // The case with three effects is read again to check its order-6 block. Each run of "0 0 0 0 0 0
  // 1" places the next 1 on the diagonal, giving the identity.
  ASSERT_FALSE(dir.read(two_trait_file("\n", cases[2].groups)).stopped);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(dir.md.random_covariance(1, i, j), i == j ? 1.0 : 0.0);
  // The group that named ped.txt leaves unit 1 open; unit 2 is not opened.
  EXPECT_TRUE(dir.rs.inputs.random_unit(1).is_open());
  EXPECT_FALSE(dir.rs.inputs.random_unit(2).is_open());
}

TEST(ParameterFile, EffectLinesAndNestedCovariables) {
  struct Case {
    std::string line;
    std::vector<std::int32_t> columns, nested;
    std::int32_t levels, kind;
    std::string out;
  };
  // Nested columns are kept only for cov. A bare covariable gets zeros, and the words after
  // crossclassified are dropped. An unknown kind prints a message and gets effect_kind_unknown,
  // but the read goes on.
  const Case cases[] = {
      {"3 0 120 cov 0 5", {3, 0}, {0, 5}, 120, 1, ""},
      {"3 0 120 covariable", {3, 0}, {0, 0}, 120, 1, ""},
      {"3 0 120 crossclassified 4 5", {3, 0}, {0, 0}, 120, 0, ""},
      {"3 4 7 fancy", {3, 4}, {0, 0}, 7, effect_kind_unknown, " Unknown type of effect: fancy\n"},
  };
  for (const Case& c : cases) {
    model_dir dir;
    const auto r = dir.read(
        "DATAFILE\nd\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n1 2\nWEIGHT(S)\n\n"
        "EFFECTS:\n" + c.line + "\nRANDOM_RESIDUAL\n1 0 0 1\n");
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(r.out, prompt + c.out) << c.line;
    EXPECT_EQ(dir.md.effect_column.vec(), c.columns) << c.line;
    EXPECT_EQ(dir.md.nested_column.vec(), c.nested) << c.line;
    EXPECT_EQ(dir.md.effect_levels(1), c.levels) << c.line;
    EXPECT_EQ(dir.md.effect_kind(1), c.kind) << c.line;
  }
}

// Every failure message of the reader: standard output after the prompt,
// then the stop line.
TEST(ParameterFile, FailuresStopWithTheirMessages) {
  // The keywords must match exactly, including case and punctuation: datafile, DATAFILE:,
  // NUMBER_OF_EFFECT, OBSERVATIONS and RANDOM_RESIDUALS all fail. A blank line where a keyword is
  // expected fails the same way.
  const std::string head = "DATAFILE\nd\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n3\n";
  const std::string obs = "OBSERVATION(S)\n1 2\nWEIGHT(S)\n\n";
  const std::string effects = "EFFECTS:\n3 3 5 cross\n4 4 5 cross\n5 5 5 cross\n";
  const std::string resid = "RANDOM_RESIDUAL\n1 0 0 1\n";
  const std::string body = head + obs + effects + resid;
  std::string words41;
  for (int i = 0; i < 41; ++i) words41 += " 7";
  struct Case {
    std::string text, out, err;
  };
  const std::string blank_stop = " STOP  \n";
  const Case cases[] = {
      {"", " INPUT FILE EMPTY\n", blank_stop},
      {"# only a comment\n", " INPUT FILE EMPTY\n", blank_stop},
      {"datafile\n", " DATAFILE not found\n", blank_stop},
      {"DATAFILE:\nd\n", " DATAFILE not found\n", blank_stop},
      {"DATAFILE\nd\n\nNUMBER_OF_TRAITS\n", " NUMBER_OF_TRAITS not found\n", blank_stop},
      {"DATAFILE\nd\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECT\n", " NUMBER_OF_EFFECTS not found\n", blank_stop},
      // the end of the file where a number is needed
      {"DATAFILE\nd\nNUMBER_OF_TRAITS\n", " unexpected end of param.txt after line 3\n", blank_stop},
      {head + "OBSERVATIONS\n", "  OBSERVATION(S) not found\n", blank_stop},
      {head + "OBSERVATION(S)\n1 2 3\n", "            2 numbers expected after OBSERVATION(S)\n", blank_stop},
      {head + "OBSERVATION(S)\n", "            2 numbers expected after OBSERVATION(S)\n", blank_stop},
      {head + "OBSERVATION(S)\n1 2\nWEIGHT\n", "  WEIGHT(S) not found\n", blank_stop},
      {head + "OBSERVATION(S)\n1 2\nWEIGHT(S)\n1 2\n", "            2 Only one number for WEIGHT\n", blank_stop},
      {head + obs + "EFFECTS\n", "  EFFECTS: not found\n", blank_stop},
      {head + obs + "EFFECTS:\n3 3 5 cross\n4 4 5 cross 1\n",
       " too few or too many numbers for effect            2. Was            5\n", blank_stop},
      {head + obs + "EFFECTS:\n3 3 5 cross\n",
       " too few or too many numbers for effect            2. Was           -1\n", blank_stop},
      {head + obs + effects + "RANDOM_RESIDUALS\n", "  RANDOM_RESIDUAL not found\n", blank_stop},
      {head + obs + effects + "RANDOM_RESIDUAL\n1 0\n0 x\n", " bad value in param.txt line 17: x\n", blank_stop},
      {head + obs + effects + "RANDOM_RESIDUAL\n1 0\n", " error reading RANDOM_RESIDUAL variances\n", blank_stop},
      {body + "RANDOM_GROUP\n\n", " line after RANDOM_GROUP has too few or too many numbers\n", blank_stop},
      {body + "RANDOM_GROUP\n1 2 3 4\n", " line after RANDOM_GROUP has too few or too many numbers\n", blank_stop},
      {body + "RANDOM_GROUP\n3 4\n", " number            3           4 after RANDOM_GROUP out of range\n", blank_stop},
      {body + "RANDOM_GROUP\n0\n", " number            0 after RANDOM_GROUP out of range\n", blank_stop},
      {body + "RANDOM_GROUP\n1 3\n", "  correlated effects:           1           3 should be consecutive\n", blank_stop},
      {body + "RANDOM_GROUP\n2 2\n", "  correlated effects:           2           2 should be consecutive\n", blank_stop},
      {body + "RANDOM_GROUP\n2\nRANDOM\n", "  RANDOM_TYPE not found\n", blank_stop},
      {body + "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonals\n",
       " unknown RANDOM-TYPE: diagonals\n  Should be diagonal, add_animal, add_sire add_an_upg, add_an_upginb\n"
       "     user_file, user_file_inv, or par_domin\n",
       blank_stop},
      {body + "RANDOM_GROUP\n2\nRANDOM_TYPE\nAdd_animal\n",
       " unknown RANDOM-TYPE: Add_animal\n  Should be diagonal, add_animal, add_sire add_an_upg, add_an_upginb\n"
       "     user_file, user_file_inv, or par_domin\n",
       blank_stop},
      {body + "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILES\n",
       "  FILE for random effect            2 not found\n", blank_stop},
      {body + "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\nx\nCOVARIANCES\n", "  (CO)VARIANCES not found\n",
       blank_stop},
      {body + "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n1 0 0\n",
       " error reading variances for effect            2\n", blank_stop},
      {body + "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\nmissing.ped\n",
       " cannot open file: missing.ped\n", blank_stop},
      {"DATAFILE\n" + words41 + "\n", "", " STOP n>m in nums\n"},
  };
  for (const Case& c : cases) {
    model_dir dir;
    const auto r = dir.read(c.text);
    EXPECT_TRUE(r.stopped) << c.text;
    EXPECT_EQ(r.out, prompt + c.out) << c.text;
    EXPECT_EQ(r.err, c.err) << c.text;
  }
}

// The order of a group is the number of traits times its number of effects, here 26×2 = 52. This
// exceeds the limit of 50 and stops before the block is read. "676*0" gives the 26² residual
// values as a repeat count.
TEST(ParameterFile, BlockOrderAboveFiftyStops) {
  // 26 traits: a group of two effects has order 52.
  std::string columns, effect;
  for (int t = 1; t <= 26; ++t) columns += " 1";
  model_dir dir;
  const auto r = dir.read("DATAFILE\nd\nNUMBER_OF_TRAITS\n26\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n" +
                                 columns + "\nWEIGHT(S)\n\nEFFECTS:\n" + columns + " 4 cross\n" + columns +
                                 " 4 cross\nRANDOM_RESIDUAL\n676*0\nRANDOM_GROUP\n1 2\nRANDOM_TYPE\ndiagonal\n"
                                 "FILE\nx\n(CO)VARIANCES\n");
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, std::string(prompt) + " maxcorr should be increased to at least           52\n");
}

TEST(ParameterFile, BlockOrderOfFiftyIsRead) {
  // 25 traits: a group of two effects has order 50, the largest a slab holds;
  // element (i, j) of the block is i + j / 100, read column by column.
  std::string columns, block;
  for (int t = 1; t <= 25; ++t) columns += " 1";
  // The block is written column by column with j as the column, so entry (50,1) is the 50th value,
  // "50.01", and (1,50) is "1.50".
  for (int j = 1; j <= 50; ++j)
    for (int i = 1; i <= 50; ++i) block += std::to_string(i) + "." + (j < 10 ? "0" : "") + std::to_string(j) + " ";
  model_dir dir;
  const auto r = dir.read("DATAFILE\nd\nNUMBER_OF_TRAITS\n25\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n" +
                                 columns + "\nWEIGHT(S)\n\nEFFECTS:\n" + columns + " 4 cross\n" + columns +
                                 " 4 cross\nRANDOM_RESIDUAL\n625*0\nRANDOM_GROUP\n1 2\nRANDOM_TYPE\ndiagonal\n"
                                 "FILE\nx\n(CO)VARIANCES\n" + block + "\n");
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(dir.md.group_size(1), 2);
  EXPECT_EQ(dir.md.random_covariance(1, 1, 1), 1.01);
  EXPECT_EQ(dir.md.random_covariance(1, 50, 1), 50.01);
  EXPECT_EQ(dir.md.random_covariance(1, 1, 50), 1.50);
  EXPECT_EQ(dir.md.random_covariance(1, 50, 50), 50.50);
}

TEST(ParameterFile, MissingParameterFileStops) {
  model_dir dir;
  // The blanks around the answer are trimmed, and the trimmed name is stored in
  // parameter_file_name even though opening it fails.
  std::istringstream answer("   absent.par   \n");
  text_in console;
  console.attach(answer, "standard input");
  const auto r = test::run_captured([&] { read_parameter_file(console, dir.md, dir.rs.inputs); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, std::string(prompt) + " cannot open file: absent.par\n");
  EXPECT_EQ(dir.md.parameter_file_name, "absent.par");
}

// Integer words are read whole and within the 4-byte range: anything else
// where the reader takes a number stops with the file, the line and the
// text, instead of the digits it begins with, a wrapped value, or the value
// an earlier line left.
TEST(ParameterFile, IntegerWordsReadWholeOrStop) {
  struct Case {
    const char* name;
    std::string traits, effects, effect_line, group_line;
    std::string out;  // after the prompt; empty when the file is read
  };
  // The lines are numbered 4 for traits, 6 for effects, 12 for the effect line and 17 for the
  // group line. Leading zeros and a plus sign are accepted. An extra word after cross is not
  // parsed, so "3x" does not stop. 4294967496 is 2^32 + 200 and would otherwise wrap to 200.
  const Case cases[] = {
      {"eleven_characters_read_whole", "00000000001", "00000000002", "1 2 cross", "1", ""},
      {"plus_sign", "+1", "2", "1 +2 cross", "1", ""},
      {"cross_ignores_its_further_words", "1", "2", "1 2 cross 3x", "1", ""},
      {"eleven_digits_beyond_the_range", "1", "12345678901", "1 2 cross", "1",
       " bad value in param.txt line 6: 12345678901\n"},
      {"levels_that_wrap_in_32_bits", "1", "2", "2 4294967496 cross", "1",
       " bad value in param.txt line 12: 4294967496\n"},
      {"digits_then_letters", "1", "2", "1 200abc cross", "1", " bad value in param.txt line 12: 200abc\n"},
      {"exponent", "1", "2e2", "1 2 cross", "1", " bad value in param.txt line 6: 2e2\n"},
      {"real", "1.0", "2", "1 2 cross", "1", " bad value in param.txt line 4: 1.0\n"},
      {"blank_traits_line", "", "2", "1 2 cross", "1", " bad value in param.txt line 4: \n"},
      {"nested_column", "1", "2", "1 2 cov 5a", "1", " bad value in param.txt line 12: 5a\n"},
      {"group_effect", "1", "2", "1 2 cross", "1x", " bad value in param.txt line 17: 1x\n"},
  };
  for (const Case& c : cases) {
    model_dir dir;
    const auto r = dir.read("DATAFILE\nd\nNUMBER_OF_TRAITS\n" + c.traits + "\nNUMBER_OF_EFFECTS\n" +
                                   c.effects + "\nOBSERVATION(S)\n1\nWEIGHT(S)\n\nEFFECTS:\n" +
                                   c.effect_line + "\n3 2 cross\nRANDOM_RESIDUAL\n1\nRANDOM_GROUP\n" +
                                   c.group_line + "\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n1\n");
    // Whether the read stops follows from whether a message is expected.
    EXPECT_EQ(r.stopped, !c.out.empty()) << c.name;
    EXPECT_EQ(r.out, prompt + c.out) << c.name;
    if (c.out.empty()) {
      EXPECT_EQ(dir.md.trait_count, 1) << c.name;
      EXPECT_EQ(dir.md.effect_count, 2) << c.name;
      EXPECT_EQ(dir.md.effect_levels(1), 2) << c.name;
      EXPECT_EQ(dir.md.group_size(1), 1) << c.name;
    }
  }
}

// Starting (co)variances must be finite numbers, off-diagonals included: a
// value that is none stops with the file, the line and the text.
TEST(ParameterFile, CovariancesThatAreNotFiniteStop) {
  struct Case {
    const char* name;
    std::string residual, block, out;
  };
  const Case cases[] = {
      {"residual_nan", "nan 0 0 1", "1 0 0 1", " bad value in param.txt line 14: nan\n"},
      {"residual_covariance_inf", "1 inf\ninf 1", "1 0 0 1", " bad value in param.txt line 14: inf\n"},
      {"g_variance_minus_infinity", "1 0 0 1", "1 0\n0 -Infinity", " bad value in param.txt line 24: -Infinity\n"},
      {"g_covariance_nan", "1 0 0 1", "1 NaN NaN 1", " bad value in param.txt line 23: NaN\n"},
      {"g_beyond_the_8_byte_range", "1 0 0 1", "1 0 0 1e400", " bad value in param.txt line 23: 1e400\n"},
  };
  for (const Case& c : cases) {
    model_dir dir;
    const auto r = dir.read(
        "DATAFILE\nd\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n1 2\nWEIGHT(S)\n\n"
        "EFFECTS:\n3 3 5 cross\nRANDOM_RESIDUAL\n" + c.residual + "\nRANDOM_GROUP\n1\nRANDOM_TYPE\ndiagonal\n"
        "FILE\nx\n# the block\n(CO)VARIANCES\n" + c.block + "\n");
    EXPECT_TRUE(r.stopped) << c.name;
    EXPECT_EQ(r.out, prompt + c.out) << c.name;
    EXPECT_EQ(r.err, " STOP  \n") << c.name;
  }
}

// File names of any length are used whole: the parameter file's, the data
// file's and a group's (beyond the 40 characters of a word slot and the 400
// of a line of the old reader).
TEST(ParameterFile, FileNamesOfAnyLengthUsedWhole) {
  model_dir dir;
  // These names are 450, 49 and 64 characters long.
  const std::string data(450, 'd');
  const std::string group = std::string(45, 'g') + ".ped";
  const std::string par = std::string(60, 'p') + ".par";
  test::write_file(group, "1 0 0\n");
  test::write_file(par, "DATAFILE\n" + data + "\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n1\n"
                   "WEIGHT(S)\n\nEFFECTS:\n2 2 cross\nRANDOM_RESIDUAL\n1\nRANDOM_GROUP\n1\nRANDOM_TYPE\n"
                   "add_animal\nFILE\n" + group + "\n(CO)VARIANCES\n1\n");
  std::istringstream answer("  " + par + "  \n");
  text_in console;
  console.attach(answer, "standard input");
  const auto r = test::run_captured([&] { read_parameter_file(console, dir.md, dir.rs.inputs); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(dir.md.parameter_file_name, par);
  EXPECT_EQ(dir.md.data_file_name, data);
  EXPECT_EQ(dir.md.random_file_name(1), group);
  EXPECT_TRUE(dir.rs.inputs.random_unit(1).is_open());
}

// A file name is its whole line: blanks and TABs around it dropped, blanks
// inside kept, quotes around it dropped (a doubled quote inside is one).
TEST(ParameterFile, FileNamesAreWholeLines) {
  struct Case {
    const char* line;
    const char* name;
  };
  const Case cases[] = {
      {"data", "data"},
      {"  my data file \t ", "my data file"},
      {"\tmy\tdata\t", "my\tdata"},
      {"'my data file'", "my data file"},
      {" \"my data file\"\t", "my data file"},
      {"'it''s'", "it's"},
      {"\"a \"\"b\"\"\"", "a \"b\""},
      {"'x\"", "'x\""},          // not the same quote: no quotes
      {"'", "'"},
      {"''", ""},
      {"'a' 'b'", "a' 'b"},      // one name between the outer quotes
      {" \t ", ""},
  };
  // An unmatched or lone quote stays in the name, two quotes alone give the empty name, and blank
  // or TAB-only lines give "".
  for (const Case& c : cases) EXPECT_EQ(file_name_of(c.line), c.name) << c.line;
}

TEST(ParameterFile, WordToInteger) {
  struct Case {
    const char* word;
    std::int32_t length, value;
  };
  // word_to_integer reads only the first length characters. It takes a leading minus but not a
  // plus, stops at the first non-digit and wraps in 32 bits. The reader's whole-word and range
  // checks in IntegerWordsReadWholeOrStop are separate from it, which is why "+7" gives 0 here but
  // is accepted there.
  const Case cases[] = {
      {"123", 3, 123},     {"-45", 3, -45},     {"+7", 2, 0},         {"12ab", 4, 12},
      {"abc", 3, 0},       {"3.9", 3, 3},       {"-", 1, 0},          {"", 0, 0},
      {"98765", 3, 987},   {"2147483647", 10, 2147483647},
      {"4294967297", 10, 1},  // formed in 32-bit arithmetic: 2^32 + 1 wraps to 1
  };
  for (const Case& c : cases) EXPECT_EQ(word_to_integer(c.word, c.length), c.value) << c.word;
}

TEST(ParameterFile, LineSplitting) {
  model_dir dir;
  test::write_file("lines.txt", "   # comment\n  7 -3 abc # rest\n\n#x\tword\n");
  text_in unit;
  ASSERT_TRUE(unit.open("lines.txt"));
  // Slots start at 99 to show which ones each call writes: the first call sets all three, with 0
  // for "abc".
  vec1<std::int32_t> ints(3, 99);
  vec1<std::string> words(3);
  std::int32_t count = 0;
  // The call skips the comment-only line and reads "7 -3 abc". The text from # on is dropped.
  next_line_items(unit, ints, words, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ints.vec(), (std::vector<std::int32_t>{7, -3, 0}));
  EXPECT_EQ(words.vec(), (std::vector<std::string>{"7", "-3", "abc"}));
  next_line_items(unit, ints, words, count);  // a blank line is not skipped
  EXPECT_EQ(count, 0);
  EXPECT_EQ(words.vec(), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(ints.vec(), (std::vector<std::int32_t>{7, -3, 0}));
  // raw: "#" is a character of the word; a TAB separates as a blank does
  next_line_items_raw(unit, ints, words, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(words.vec(), (std::vector<std::string>{"#x", "word", ""}));
  // At the end of the file the count is -1, and the word slots keep what the raw call put there.
  next_line_items(unit, ints, words, count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(words(1), "#x");
}

}  // namespace
}  // namespace mv
