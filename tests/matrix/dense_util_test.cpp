/*
 * Tests the dense helpers: packed upper-triangle indexing and the order lookup from a packed
 * length, packing and unpacking of symmetric matrices, Kronecker products, and the identity and
 * diagonal builders. The print_matrix tests capture console output and compare it with exact
 * strings. rows_text builds the expected layout of a constant matrix, so that line wrapping at the
 * format's field count can be checked for several orders. It also checks the empty line the
 * default format adds after each full group.
 */
#include "matrix/dense_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/console.h"
#include "tests/matrix/dense_testing.h"

namespace mv {
namespace {

using namespace test;

TEST(PackedIndex, MatchesRowWiseCountOfTheUpperTriangle) {
  // The row-wise count of the upper triangle of order 3 is (1,1)=1, (1,2)=2, (1,3)=3, (2,2)=4,
  // (2,3)=5, (3,3)=6. The lower index (2,1) maps to the same place as (1,2).
  EXPECT_EQ(packed_index(2, 1, 3), 2);
  EXPECT_EQ(packed_index(1, 2, 3), 2);
  EXPECT_EQ(packed_index(3, 3, 3), 6);
  for (std::int32_t n : {1, 4, 7, 50}) {
    std::int32_t pos = 0;
    for (std::int32_t i = 1; i <= n; ++i)
      for (std::int32_t j = i; j <= n; ++j) {
        ++pos;
        EXPECT_EQ(packed_index(i, j, n), pos);
        EXPECT_EQ(packed_index(j, i, n), pos);
      }
    // After the loops pos is n(n+1)/2, for example 10 for n = 4. packed_order must give 4 for both
    // 10 and 14, since 14 is one short of 15, the length for order 5.
    EXPECT_EQ(packed_order(pos), n);
    EXPECT_EQ(packed_order(pos + n), n);  // one short of the next order
  }
}

TEST(PackSymmetric, KeepsLowerTriangleAndRoundTrips) {
  const mat1<double> a = rows_of({{1, -7, -8}, {2, 3, -9}, {4, 5, 6}});
  vec1<double> p(6);
  // Only the lower triangle is read, so the upper values -7, -8 and -9 never reach the packed
  // vector. Column by column the lower triangle gives 1, 2, 4, then 3, 5, then 6.
  pack_symmetric(a, p);
  EXPECT_EQ(max_abs_diff(p, vec_of({1, 2, 4, 3, 5, 6})), 0.0);
  // The 99.0 fill shows that unpacking overwrites every element of both triangles.
  mat1<double> u(3, 3, 99.0);
  unpack_symmetric(p, u);
  EXPECT_EQ(max_abs_diff(u, rows_of({{1, 2, 4}, {2, 3, 5}, {4, 5, 6}})), 0.0);
  vec1<double> q(6);
  pack_symmetric(u, q);
  EXPECT_EQ(max_abs_diff(q, p), 0.0);

  // The float overloads use the same layout: three packed values make an order-2 matrix.
  vec1<float> p4 = vec_of<float>({1, 2, 3});
  mat1<float> u4(2, 2);
  unpack_symmetric(p4, u4);
  EXPECT_EQ(max_abs_diff(u4, rows_of<float>({{1, 2}, {2, 3}})), 0.0);
}

TEST(DenseUtilities, KroneckerIdentityDiagonals) {
  // B is the outer factor: blocks B(1,1) A and B(1,2) A.
  EXPECT_EQ(max_abs_diff(kronecker_product(rows_of({{1, 2}}), rows_of({{1, 10}})),
                         rows_of({{1, 2, 10, 20}})),
            0.0);
  // A is 2 x 2 and the outer factor B is the column (1, -1), so the result stacks A over -A.
  const mat1<double> k = kronecker_product(rows_of({{1, 2}, {3, 4}}), rows_of({{1}, {-1}}));
  EXPECT_EQ(max_abs_diff(k, rows_of({{1, 2}, {3, 4}, {-1, -2}, {-3, -4}})), 0.0);
  EXPECT_EQ(max_abs_diff(kronecker_product(rows_of<float>({{2}}), rows_of<float>({{3, 4}})),
                         rows_of<float>({{6, 8}})),
            0.0);

  // A 3 x 1 argument yields the order-3 identity.
  EXPECT_EQ(max_abs_diff(identity_matrix(mat1<double>(3, 1)), test::identity(3)), 0.0);
  EXPECT_EQ(max_abs_diff(matrix_diagonal(rows_of({{1, 2}, {3, 4}})), vec_of({1, 4})), 0.0);
  EXPECT_EQ(max_abs_diff(diagonal_matrix(vec_of<float>({5, 6})), rows_of<float>({{5, 0}, {0, 6}})),
            0.0);
}

// The text of n values all equal to one formatted field, as the format lays
// them out: per line at most per_line fields; with a slash-ended group an
// empty line after every complete group.
std::string rows_text(int n, const std::string& field, int per_line, bool slash) {
  // Each of the n rows writes n copies of field. A line ends after every per_line fields, and with
  // slash an empty line follows. A partial last group gets its own line end. For n = 15 and
  // per_line 10 with slash, a row is ten fields, a newline, an empty line, five fields and a
  // newline.
  std::string s;
  for (int i = 0; i < n; ++i) {
    for (int j = 1; j <= n; ++j) {
      s += field;
      if (j % per_line == 0) {
        s += '\n';
        if (slash) s += '\n';
      }
    }
    if (n % per_line != 0) s += '\n';
  }
  return s;
}

TEST(PrintMatrix, FormatsInUse) {
  struct Case {
    const char* name;
    int n;
    double value;
    const char* format;  // nullptr: the default
    std::string expect;
  };
  // The default layout is ten 12-character fields per line, with an empty line after each full
  // line. The explicit formats (9g13.5) and (20g12.5) give 9 and 20 fields per line with no empty
  // lines.
  const Case cases[] = {
      {"default, 3 values a row", 3, 1.25, nullptr, rows_text(3, "   1.250    ", 10, true)},
      {"default, 10 values: each row followed by an empty line", 10, 1.25, nullptr,
       rows_text(10, "   1.250    ", 10, true)},
      {"default, 15 values: 10, empty, 5", 15, 1.25, nullptr,
       rows_text(15, "   1.250    ", 10, true)},
      {"9g13.5", 10, 2.5, "(9g13.5)", rows_text(10, "   2.5000    ", 9, false)},
      {"20g12.5", 21, -1.5, "(20g12.5)", rows_text(21, " -1.5000    ", 20, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_capture cap;
    const mat1<double> a(c.n, c.n, c.value);
    if (c.format) {
      print_matrix(a, "T", c.format);
    } else {
      print_matrix(a, "T");
    }
    // On the console the title is printed with a leading blank, before the rows.
    EXPECT_EQ(cap.out_text(), " T\n" + c.expect);
  }
  // the layouts the helper builds, counted by hand
  std::string fifteen, ten9;
  // These strings are written out by hand, so the helper is itself checked against known layouts.
  for (int i = 0; i < 15; ++i) fifteen += "xxxxxxxxxx\n\nxxxxx\n";
  for (int i = 0; i < 10; ++i) ten9 += "xxxxxxxxx\nx\n";
  EXPECT_EQ(rows_text(15, "x", 10, true), fifteen);
  EXPECT_EQ(rows_text(10, "x", 9, false), ten9);
  EXPECT_EQ(rows_text(2, "x", 10, true), "xx\nxx\n");
}

TEST(PrintMatrix, GeneralEditingOfMixedValues) {
  console_capture cap;
  // General editing keeps four significant digits. Moderate magnitudes print in fixed form
  // (3.14159 as 3.142, 1234.4 as 1234.), while 12345.6 and 0.001 switch to exponent form.
  print_matrix(rows_of({{1.5, -2.25, 3.14159}, {0.5, 1234.4, 12345.6}, {0.001, -0.25, 7}}));
  EXPECT_EQ(cap.out_text(),
            "   1.500      -2.250       3.142    \n"
            "  0.5000       1234.      0.1235E+05\n"
            "  0.1000E-02 -0.2500       7.000    \n");
}

TEST(PrintMatrix, TitleUnitPackedAndFourByte) {
  {
    console_capture cap;
    // An empty matrix prints only its title.
    print_matrix(mat1<double>(0, 0), "Empty");
    EXPECT_EQ(cap.out_text(), " Empty\n");
  }
  {
    console_capture cap;
    std::ostringstream unit;
    // With a stream given, all output goes to that stream instead of the console, and there the
    // title has no leading blank.
    print_matrix(rows_of({{4}}), "on a unit", "(9g13.5)", &unit);
    EXPECT_EQ(unit.str(), "on a unit\n   4.0000    \n");
    EXPECT_EQ(cap.out_text(), "");
  }
  {
    console_capture cap;
    // A vector argument prints as a packed symmetric matrix: (4, 2, 5) becomes the order-2 matrix
    // with rows (4, 2) and (2, 5). The float overloads follow the same rules.
    print_matrix(vec_of({4, 2, 5}));
    print_matrix(vec_of<float>({0.1f}), "P4");
    print_matrix(rows_of<float>({{0.1f}}));
    EXPECT_EQ(cap.out_text(),
              "   4.000       2.000    \n   2.000       5.000    \n"
              " P4\n  0.1000    \n"
              "  0.1000    \n");
  }
  {
    // only the first 40 characters of the format count
    console_capture cap;
    // The 8-character (2g12.4) plus 32 blanks fills exactly 40 characters, so the trailing text
    // falls outside the part that is read.
    const std::string fmt = "(2g12.4)" + std::string(32, ' ') + "rubbish";
    print_matrix(rows_of({{1, 2}, {3, 4}}), std::nullopt, fmt);
    EXPECT_EQ(cap.out_text(), "   1.000       2.000    \n   3.000       4.000    \n");
  }
}

}  // namespace
}  // namespace mv
