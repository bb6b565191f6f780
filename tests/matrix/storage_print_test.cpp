/*
 * Checks the exact text the print routines write to captured standard output. Dense forms print as
 * a table of 12-character fields with four decimals, ten fields to a line, and a symmetric form is
 * shown with its lower triangle mirrored from the stored upper one. The sparse forms print as an
 * element list only when the option asks for it. Each test builds a small matrix, prints it
 * through `printed` and compares the whole string.
 */
#include <gtest/gtest.h>

#include <string>

#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "matrix/print_types.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using StoragePrint = test::fresh_settings;

// The capture is opened before `f` runs and read while still open, so the returned string holds
// only what `f` wrote.
template <class F>
std::string printed(F f) {
  console_capture cap;
  f();
  return cap.out_text();
}

sparse_hashm two_by_two() {  // (1,1) = 2.5, (1,2) = -1
  sparse_hashm h;
  // With fresh settings and no size given, the hash gets the default slot count.
  init_hashm(h, 2);
  add_element_hashm(2.5, 1, 1, h);
  add_element_hashm(-1.0, 1, 2, h);
  return h;
}

// Each row prints ten fields on one line and the last two on a second line, so twelve rows give 24
// lines.
TEST_F(StoragePrint, DensemOfOrderTwelveTakesTwoLinesARow) {
  densem a;
  init_densem(a, 12);
  for (int j = 1; j <= 12; ++j) a.x(1, j) = j;
  // -0.12345 rounds to four decimals and prints as -0.1235, the last field of row 2.
  a.x(2, 12) = -0.12345;
  const std::string text = printed([&] { print_densem(a); });
  const std::string row1 =
      "      1.0000      2.0000      3.0000      4.0000      5.0000      6.0000      7.0000"
      "      8.0000      9.0000     10.0000\n"
      "     11.0000     12.0000\n";
  std::string row2;
  for (int k = 0; k < 10; ++k) row2 += "      0.0000";
  row2 += "\n      0.0000     -0.1235\n";
  // Checking that the text is longer first shows that more rows follow the two compared here.
  ASSERT_GT(text.size(), row1.size() + row2.size());
  EXPECT_EQ(text.substr(0, row1.size() + row2.size()), row1 + row2);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 24u);
}

TEST_F(StoragePrint, HashAsDenseTableAndAsElementList) {
  const sparse_hashm h = two_by_two();
  // Only (1,1) and (1,2) are stored, but the table shows -1 at (2,1) as well because the upper
  // triangle is mirrored.
  EXPECT_EQ(printed([&] { print_hashm(h); }),
            "      2.5000     -1.0000\n"
            "     -1.0000      0.0000\n");
  // Slot order: (1,1) in slot 1473 comes before (1,2) in slot 2512.
  EXPECT_EQ(printed([&] { print_hashm(h, "int"); }),
            "       1       1      2.5000\n"
            "       1       2     -1.0000\n");
  // "in" does not hold the whole "int", so it prints the table just like the call with no option.
  EXPECT_EQ(printed([&] { print_hashm(h, "in"); }), printed([&] { print_hashm(h); }));
}

TEST_F(StoragePrint, IjaListOnlyForAnOptionStartingWithInt) {
  sparse_ija j;
  convert_hashm_to_ija(j, two_by_two());
  // The converted form holds a (2,2) entry of zero that the hash never had, so the list has three
  // lines.
  const std::string list =
      "       1       1      2.5000\n"
      "       1       2     -1.0000\n"
      "       2       2      0.0000\n";
  const std::string table =
      "      2.5000     -1.0000\n"
      "     -1.0000      0.0000\n";
  const struct { const char* option; const std::string& want; } cases[] = {
      {"int", list}, {"internal", list}, {"INT", table}, {"", table}, {"dense", table}};
  for (const auto& c : cases) EXPECT_EQ(printed([&] { print_ija(j, c.option); }), c.want) << c.option;
}

TEST_F(StoragePrint, PackedAndEmptyMatrices) {
  densem_packed p;
  init_densem_packed(p, 2);
  // The three packed values fill the upper triangle row by row: (1,1), (1,2), (2,2).
  p.x(1) = 1, p.x(2) = 2, p.x(3) = 3;
  EXPECT_EQ(printed([&] { print_densem_packed(p); }),
            "      1.0000      2.0000\n"
            "      2.0000      3.0000\n");
  densem d;
  init_densem(d, 0);
  sparse_hashm h;
  init_hashm(h, 0);
  // A matrix of order 0 prints nothing at all, not even a newline.
  EXPECT_EQ(printed([&] { print_densem(d); }), "");
  EXPECT_EQ(printed([&] { print_hashm(h); }), "");
  EXPECT_EQ(printed([&] { print_hashm(h, "int"); }), "");
}

// Each column of the 21-by-2 array prints as its own group of 8-character fields with two
// decimals, twenty to a line.
TEST_F(StoragePrint, Real4ArrayOneRecordAColumn) {
  mat1<float> x(21, 2);
  for (int r = 1; r <= 21; ++r) x(r, 1) = static_cast<float>(r), x(r, 2) = -0.5f;
  std::string want;
  for (int r = 1; r <= 20; ++r) {
    const std::string v = std::to_string(r) + ".00";
    // Right-aligns each value in 8 characters; "1.00" gets four leading spaces and "10.00" three.
    want += std::string(8 - v.size(), ' ') + v;
  }
  want += "\n   21.00\n";
  for (int r = 1; r <= 20; ++r) want += "   -0.50";
  want += "\n   -0.50\n";
  EXPECT_EQ(printed([&] { print_real4_array(x); }), want);
}

}  // namespace
}  // namespace mv
