/*
 * Tests the formatted-output layer. format_text applies a parenthesized descriptor list to an
 * flist of values and returns the whole text with its line ends. free_line builds one
 * list-directed line without its end, and write_free and write_fmt send such lines to standard
 * output. Expected texts are exact strings, so they fix every blank, digit and asterisk. A
 * malformed format, or a value that does not suit its descriptor, writes one format-error line to
 * standard output and the stop line to standard error, then throws run_stopped; console_capture
 * holds both streams for each case so they can be compared.
 */
#include "runtime/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mv {
namespace {

// Non-finite values are edited as words (NaN, Infinity, Inf) rather than digits, and a field too
// narrow for the word is filled with asterisks, as the F cases with widths 2 and 3 show.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// One value under one format: the expected text is worked out by hand from
// the editing rules (d significant digits, 0.ddddE+ee, asterisks on overflow).
TEST(Format, SingleValueEditing) {
  struct Case {
    const char* format;
    // fitem takes a value of any kind used below: double, float, 32- or 64-bit integer, string or
    // bool.
    fitem value;
    const char* expected;
  };
  // Worked example: under g12.4, 9999.6 rounds to 10000 at four significant digits, which leaves
  // [0.1, 10^4), so it is written as 0.1000E+05 right-justified in 12 columns. 9999.4 rounds to
  // 9999. and stays fixed, in eight columns followed by four blanks. When the exponent needs three
  // digits the E is dropped, as in 0.1500+201.
  const Case cases[] = {
      // G editing: fixed point plus four blanks inside [0.1, 10^d) after rounding
      {"(g12.4)", 3.14159, "   3.142    \n"},
      {"(g12.4)", 12345.6, "  0.1235E+05\n"},
      {"(g12.4)", 0.0, "   0.000    \n"},
      {"(g12.4)", -0.0, "  -0.000    \n"},
      {"(g12.4)", -1.5e-200, " -0.1500-199\n"},
      {"(g12.4)", 1.5e200, "  0.1500+201\n"},
      {"(g12.4)", 1e100, "  0.1000+101\n"},
      {"(g12.4)", 1e-100, "  0.1000E-99\n"},
      {"(g12.4)", 0.1, "  0.1000    \n"},
      {"(g12.4)", 0.099996, "  0.1000    \n"},     // rounds up into the fixed range
      {"(g12.4)", 0.09999, "  0.9999E-01\n"},
      {"(g12.4)", 9999.4, "   9999.    \n"},
      {"(g12.4)", 9999.6, "  0.1000E+05\n"},     // rounds up out of the fixed range
      {"(g12.4)", -2.5, "  -2.500    \n"},
      {"(g12.4)", 0.125, "  0.1250    \n"},
      {"(g12.4)", 42, "          42\n"},       // an integer under G is edited as I
      {"(g12.4)", nan, "         NaN\n"},
      {"(g12.4)", inf, "    Infinity\n"},
      {"(g12.4)", -inf, "   -Infinity\n"},
      {"(g9.2)", 0.0f, "  0.0    \n"},
      {"(g13.5)", 1.0f, "   1.0000    \n"},
      {"(g12.5)", -123.456, " -123.46    \n"},
      // F editing
      {"(f12.4)", 3.14159, "      3.1416\n"},
      {"(f12.4)", 1e8, "************\n"},
      {"(f12.4)", -1234567.0, "************\n"},  // 13 characters do not fit
      {"(f12.4)", 0.0, "      0.0000\n"},
      {"(f8.4)", -0.00001, " -0.0000\n"},
      {"(f5.3)", 0.5, "0.500\n"},
      {"(f5.3)", -0.5, "-.500\n"},                // optional zero dropped to fit
      {"(f4.3)", -0.5, "****\n"},
      {"(f12.0)", 5.0, "          5.\n"},
      {"(f12.0)", 0.4, "          0.\n"},
      {"(f5.2)", 0.375, " 0.38\n"},
      {"(f5.1)", -inf, " -Inf\n"},
      {"(f3.1)", inf, "Inf\n"},
      {"(f3.1)", -inf, "***\n"},
      {"(f2.1)", nan, "**\n"},
      {"(f8.2)", 2.5f, "    2.50\n"},
      // E editing
      {"(e12.4)", 12345.6, "  0.1235E+05\n"},
      {"(e12.4)", 0.0, "  0.0000E+00\n"},
      {"(e10.4)", 12345.6, "0.1235E+05\n"},
      {"(e10.4)", -12345.6, "-.1235E+05\n"},
      {"(e9.4)", -12345.6, "*********\n"},
      // I editing
      {"(i3)", 7, "  7\n"},
      {"(i3)", -12, "-12\n"},
      {"(i3)", 1234, "***\n"},
      {"(i3)", -123, "***\n"},
      {"(i25)", std::int64_t{-9000000000}, "              -9000000000\n"},
      // A editing: Aw takes the first w characters or pads on the left
      {"(a)", std::string("abc def"), "abc def\n"},
      {"(a3)", std::string("abcdef"), "abc\n"},
      {"(a8)", std::string("abcdef"), "  abcdef\n"},
      {"(l3)", true, "  T\n"},
  };
  // Each case wraps its single value in a fresh flist, and streaming the format labels a failing
  // case.
  for (const Case& c : cases) {
    flist l;
    l.items.push_back(c.value);
    EXPECT_EQ(format_text(c.format, l), c.expected) << c.format;
  }
}

// Returns 1.0, 2.0, ..., n as doubles; n of zero or less gives an empty vector.
std::vector<double> seq(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(Format, ListsRepeatsAndReversion) {
  // Under g12.4, values 1 to 9 take three decimals ("1.000") and 10 to 15 take two ("10.00"), each
  // in eight columns followed by four blanks.
  const std::string g1 = "   1.000    ", g2 = "   2.000    ", g3 = "   3.000    ";
  std::string ten;
  for (int i = 1; i <= 9; ++i) ten += "   " + std::to_string(i) + ".000    ";
  ten += "   10.00    ";
  std::string five;
  for (int i = 11; i <= 15; ++i) five += "   " + std::to_string(i) + ".00    ";
  struct Case {
    std::string format;
    flist values;
    std::string expected;
  };
  // Worked example for (10g12.4/): three values run out before the slash and the line ends once.
  // Ten values reach the slash, which ends the row, and the end of the format gives one more line
  // end, so "\n\n" follows. Fifteen values go on after that with a second row of five.
  const Case cases[] = {
      // rows of 3, 10 and 15 values under the matrix-printing default
      {"(10g12.4/)", flist(seq(3)), g1 + g2 + g3 + "\n"},
      {"(10g12.4/)", flist(seq(10)), ten + "\n\n"},
      {"(10g12.4/)", flist(seq(15)), ten + "\n\n" + five + "\n"},
      {"(10g12.4/)", flist(), "\n"},
      {"(9g13.5)", flist(seq(2)), "   1.0000       2.0000    \n"},
      // reversion to the last outer group, with its repeat count
      {"(a,2(i2,1x))",  // a trailing X writes nothing
       flist("x", 1, 2, 3, 4, 5), "x 1  2\n 3  4\n 5\n"},
      {"(3i3)", flist(1, 2, 3, 4, 5, 6, 7), "  1  2  3\n  4  5  6\n  7\n"},
      {"(2i3,i8,f12.4)", flist(1, 2, 300, 4.5), "  1  2     300      4.5000\n"},
      {"(a26,2(1x,f5.3))", flist("variance ratio", 0.25, 0.125),
       "            variance ratio 0.250 0.125\n"},
      {"(a26,2(1x,f5.3))", flist(std::string(30, 'x'), 0.25),
       std::string(26, 'x') + " 0.250\n"},
      {"(i3,i8,2x,50g12.4)", flist(1, 2, 0.5), "  1       2    0.5000    \n"},
      {"(10i7)", flist(std::vector<std::int32_t>{1, 2, 3}), "      1      2      3\n"},
      // quoted text, slashes, tabs and blanks
      {"(/' REMARKS')", flist(), "\n REMARKS\n"},
      {"(/,'EFFECTS')", flist(), "\nEFFECTS\n"},
      {"('trait/effect level  solution')", flist(), "trait/effect level  solution\n"},
      {"(' Number of Traits',t30,i2)", flist(2), " Number of Traits             2\n"},
      {"(' Value of Missing Trait/Observation',t40,i8)", flist(0),
       " Value of Missing Trait/Observation           0\n"},
      {"(/,' Random Effect(s)',t20,20i3)", flist(2, 3), "\n Random Effect(s)    2  3\n"},
      {"(' Type of Random Effect:',t30,a,a)", flist("add_animal", " x"),
       " Type of Random Effect:      add_animal x\n"},
      {"(a,t25,a,t45,a)", flist("a", "b", "c"), "a                       b                   c\n"},
      {"(a,i3,t2,a)", flist("[", 12345, "ab"), "[ab*\n"},  // T moves back and overwrites
      {"(i3,5x)", flist(1), "  1\n"},                     // a trailing X writes nothing
      {"(i3,3x,i1)", flist(1, 2), "  1   2\n"},
      {"( ' right hand side:',10(/10f8.2))", flist(1.0, 2.0),
       " right hand side:\n    1.00    2.00\n"},
      {"( ' solution:' ,10(/10f10.4))", flist(seq(12)),
       " solution:\n    1.0000    2.0000    3.0000    4.0000    5.0000    6.0000    7.0000    8.0000"
       "    9.0000   10.0000\n   11.0000   12.0000\n"},
      {"('(i2,2x,a19,',i2,'i3,t75,i10,t90,20i3)')", flist(4), "(i2,2x,a19, 4i3,t75,i10,t90,20i3)\n"},
      {"(a,I25)", flist("n=", std::int64_t{12}), "n=                       12\n"},
      {"(a,f25.3)", flist("x=", 1.5), "x=                    1.500\n"},
      {"(f12.0)", flist(3.0), "          3.\n"},
      {"(10F12.4)", flist(1.0), "      1.0000\n"},
      {"(20f8.2)", flist(1.0, -1.0), "    1.00   -1.00\n"},
      {"(2i8,f12.4)", flist(1, 2, 3.0), "       1       2      3.0000\n"},
      {"(20g12.5)", flist(1.0), "  1.0000    \n"},
      {"(\"it's\",i2)", flist(1), "it's 1\n"},
      {"('it''s',2/i2)", flist(1), "it's\n\n 1\n"},
      // nested groups
      {"(2(i1,2(a1)))", flist(1, "a", "b", 2, "c", "d"), "1ab2cd\n"},
      {"(i1,2(i1,'-'))", flist(1, 2, 3, 4, 5), "12-3-\n4-5-\n"},
  };
  // Streaming the format names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(format_text(c.format, c.values), c.expected) << c.format;
}

TEST(Format, FreeFormatLines) {
  struct Case {
    flist values;
    std::string expected;
  };
  // A free-format line starts with one blank, and a 32-bit integer fills 12 columns. A float is
  // edited with six significant digits and a double with fifteen, both in the G manner with four
  // trailing blanks or an exponent. Bools print as T or F, and an empty list still gives the one
  // leading blank.
  const Case cases[] = {
      {flist(1, -2), "            1          -2"},
      {flist(std::int64_t{-1234567890123}), "  -1234567890123"},
      {flist(std::int64_t{123456789012}), "  123456789012"},
      {flist("rank=", 17), " rank=          17"},
      {flist(" link_hash_ija: reinitialized"), "  link_hash_ija: reinitialized"},
      {flist(1.5f), "     1.50000    "},
      {flist(0.1f), "    0.100000    "},
      {flist(0.0f), "     0.00000    "},
      {flist(-1.5e-20f), "   -0.150000E-19"},
      {flist(123456789.0f), "    0.123457E+09"},
      {flist(1.5), "     1.50000000000000    "},
      {flist(0.1), "    0.100000000000000    "},
      {flist(0.0), "     0.00000000000000    "},
      {flist(-1.5e-200), "   -0.150000000000000-199"},
      {flist(1e-3), "    0.100000000000000E-02"},
      {flist(nan), std::string(22, ' ') + "NaN"},
      {flist("read ", 10, " records in ", 2.5f, " s"),
       " read           10 records in     2.50000     s"},
      {flist(true, 1, false), " T           1 F"},
      {flist(), " "},
  };
  // free_line returns the line without its end, whereas write_free and write_fmt below append one
  // and send the line to standard output.
  for (const Case& c : cases) EXPECT_EQ(free_line(c.values), c.expected);
  console_capture cap;
  write_free("x", 1);
  write_fmt("(i2)", 5);
  EXPECT_EQ(cap.out_text(), " x           1\n 5\n");
}

TEST(Format, ErrorsStopTheRun) {
  const char* bad[] = {"i3", "(i3", "(i3))", "(q5)", "(f5)", "(g12)", "(i)", "('abc)"};
  for (const char* f : bad) {
    console_capture cap;
    EXPECT_THROW(format_text(f, flist(1)), run_stopped) << f;
    const std::string out = cap.out_text();
    // rfind from position 0 can only match at the start, so this checks that the output begins
    // with the error prefix.
    EXPECT_EQ(out.rfind(" format error: ", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with(std::string(" in ") + f + "\n")) << out;
    EXPECT_EQ(cap.err_text(), " STOP  \n");
  }
  struct Case {
    const char* format;
    flist values;
    const char* out;
  };
  // Here the format parses but the values do not match it: a value of the wrong kind for its
  // descriptor, or values left over when the format holds only quoted text, even inside a repeated
  // group.
  const Case mismatches[] = {
      {"(i3)", flist(1.5), " format error: real value for an I descriptor in (i3)\n"},
      {"(f5.1)", flist(1), " format error: integer value for a real descriptor in (f5.1)\n"},
      {"(a)", flist(1), " format error: numeric value for an A or L descriptor in (a)\n"},
      {"('x')", flist(1), " format error: no descriptor for the values in ('x')\n"},
      {"(i1,2('x'))", flist(1, 2), " format error: no descriptor for the values in (i1,2('x'))\n"},
  };
  for (const Case& c : mismatches) {
    console_capture cap;
    EXPECT_THROW(format_text(c.format, c.values), run_stopped) << c.format;
    EXPECT_EQ(cap.out_text(), c.out);
  }
}

TEST(Format, FailWritesLineThenStops) {
  console_capture cap;
  // fail writes its message to standard output after one blank, then the stop line to standard
  // error, then throws.
  EXPECT_THROW(fail("BLOCK_DENSEM: matrix not square"), run_stopped);
  EXPECT_EQ(cap.out_text(), " BLOCK_DENSEM: matrix not square\n");
  EXPECT_EQ(cap.err_text(), " STOP  \n");
}

}  // namespace
}  // namespace mv
