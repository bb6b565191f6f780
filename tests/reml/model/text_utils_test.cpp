/*
 * Covers the text helpers. nums2 splits a line into words and their real values. find_option_r4
 * and find_option look up OPTION lines in the parameter file a model_dir has read, next_line_reals
 * splits a file line without dropping comments, and integers_to_text writes integers separated by
 * blanks. Each test checks both the count the helper returns and which array slots it writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reml/model/text_utils.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

TEST(Nums2, WordsAndTheirValues) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
    std::vector<float> reals;
  };
  // Following the Fortran-style forms shown, "1.5d-1" reads as 0.15 and "1+2" reads its +2 as an
  // exponent, giving 100. A word that is not a number, such as abc, "-" or "1e", gives 0.
  const Case cases[] = {
      {"12 1.5 2e3 abc", {"12", "1.5", "2e3", "abc"}, {12.0f, 1.5f, 2000.0f, 0.0f}},
      {"  -3.25   +4 1.5d-1 1+2", {"-3.25", "+4", "1.5d-1", "1+2"}, {-3.25f, 4.0f, 0.15f, 100.0f}},
      // the last word reaches the last character; a TAB separates as a blank does
      {"x\ty 7\t", {"x", "y", "7"}, {0.0f, 0.0f, 7.0f}},
      // only the first 12 characters are read
      {"1234567890123456 .5 5. - 1e", {"1234567890123456", ".5", "5.", "-", "1e"}, {123456789012.0f, 0.5f, 5.0f, 0.0f, 0.0f}},
      {"   ", {}, {}},
  };
  for (const Case& c : cases) {
    // The slots are pre-filled and count starts at -5, so the test can tell what nums2 writes; the
    // final argument 8 keeps each stored word to 8 characters.
    vec1<float> reals(6, -9.0f);
    vec1<std::string> words(6, "old");
    std::int32_t count = -5;
    nums2(c.text, count, &reals, &words, 8);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.words.size())) << c.text;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(words(static_cast<std::int64_t>(i) + 1), c.words[i].substr(0, 8)) << c.text;
      EXPECT_EQ(reals(static_cast<std::int64_t>(i) + 1), c.reals[i]) << c.text;
    }
    // slots beyond the count are not touched
    EXPECT_EQ(words(6), "old");
    EXPECT_EQ(reals(6), -9.0f);
  }
}

TEST(Nums2, TooManyWordsStop) {
  vec1<float> reals(2);
  vec1<std::string> words(2);
  std::int32_t count = 0;
  // With room for 2 values, 3 words stop, and the message names the array that is too small. With
  // both arrays null, nums2 only counts.
  auto o = test::run_captured([&] { nums2("1 2 3", count, &reals, nullptr); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.err, " STOP size of x in nums2 too small\n");
  o = test::run_captured([&] { nums2("1 2 3", count, nullptr, &words); });
  EXPECT_EQ(o.err, " STOP size of xc in nums2 too small\n");
  o = test::run_captured([&] { nums2("1 2 3", count, nullptr, nullptr); });
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(count, 3);
}

TEST(FindOption, LookupInTheParameterFile) {
  test::model_dir dir;
  // The two tol lines check that the first match is used. "OPTIONS other" is not an OPTION line,
  // so other is not found.
  ASSERT_FALSE(dir.read(test::model_text(1, "1", "", {"2 3 cross"}, "1") +
                                     "OPTION tol 1e-5 3 # remark\nOPTION tol 7\nOPTION  name_only\n"
                                     "OPTIONS other 1\n")
                   .stopped);
  struct Case {
    std::string name;
    std::int32_t count;
    std::vector<float> reals;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      // the remark's words become values ("#" reads as 0)
      {"tol", 4, {1e-5f, 3.0f, 0.0f, 0.0f, 0.0f}, {"1e-5", "3", "#", "remark", ""}},
      {"tol  ", 4, {1e-5f, 3.0f, 0.0f, 0.0f, 0.0f}, {"1e-5", "3", "#", "remark", ""}},
      {"name_only", 0, {0, 0, 0, 0, 0}, {"", "", "", "", ""}},
  };
  // Unlike nums2, slots beyond the count are reset to 0 and "". The name is compared with its
  // trailing blanks removed.
  for (const Case& c : cases) {
    vec1<float> reals(5, -1.0f);
    vec1<std::string> words(5, "x");
    std::int32_t count = 0;
    find_option_r4(dir.rs.inputs.parameter_file, c.name, count, &reals, &words);
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(reals.vec(), c.reals) << c.name;
    EXPECT_EQ(words.vec(), c.words) << c.name;
  }
  // no such option: count -1 and the arrays untouched
  for (const char* name : {"other", "missing", "OPTION"}) {
    vec1<float> reals(2, -1.0f);
    vec1<std::string> words(2, "x");
    std::int32_t count = 0;
    find_option_r4(dir.rs.inputs.parameter_file, name, count, &reals, &words);
    EXPECT_EQ(count, -1) << name;
    EXPECT_EQ(reals.vec(), (std::vector<float>{-1.0f, -1.0f}));
    EXPECT_EQ(words.vec(), (std::vector<std::string>{"x", "x"}));
  }
  vec1<double> values(2, -1.0);
  std::int32_t count = 0;
  // The double variant returns the float value widened, so the expected value is 1e-5f rather than
  // 1e-5. It fills only the 2 available slots while reporting count 4, without stopping.
  find_option(dir.rs.inputs.parameter_file, "tol", count, values, nullptr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(values.vec(), (std::vector<double>{static_cast<double>(1e-5f), 3.0}));
  values.fill(-1.0);
  find_option(dir.rs.inputs.parameter_file, "missing", count, values, nullptr);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(values.vec(), (std::vector<double>{-1.0, -1.0}));
}

TEST(NextLineReals, SplitsLinesWithoutComments) {
  test::model_dir dir;
  test::write_file("r.txt", "   1.5 # 2\n");
  text_in unit;
  ASSERT_TRUE(unit.open("r.txt"));
  vec1<float> reals(4);
  vec1<std::string> words(4);
  std::int32_t count = 0;
  // The "#" stays a word and reads as 0, so the 2 after it is the third value.
  next_line_reals(unit, reals, words, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(reals.vec(), (std::vector<float>{1.5f, 0.0f, 2.0f, 0.0f}));
  next_line_reals(unit, reals, words, count);
  EXPECT_EQ(count, -1);
}

TEST(IntegersToText, DigitsSignsAndBlanks) {
  struct Case {
    std::vector<std::int32_t> values;
    std::string text;
  };
  const Case cases[] = {
      {{12, -3, 0}, "12 -3 0"},
      {{2147483647, -2147483647}, "2147483647 -2147483647"},
      {{5}, "5"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    vec1<std::int32_t> v(static_cast<std::int64_t>(c.values.size()));
    v.vec() = c.values;
    // The buffer starts as "***" and length as -1, to show that both are set. An empty list gives
    // length 0.
    std::string text(3, '*');
    std::int32_t length = -1;
    integers_to_text(text, length, v, static_cast<std::int32_t>(c.values.size()));
    EXPECT_EQ(length, static_cast<std::int32_t>(c.text.size()));
    EXPECT_EQ(text.substr(0, static_cast<std::size_t>(length)), c.text);
  }
}

}  // namespace
}  // namespace mv
