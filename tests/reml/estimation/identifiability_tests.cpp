// The cores of the checks of what the data inform: the rank of a class's
// information vectors against hand-worked values, the data's information on
// a random group's rows against a dense computation of tr(A Z_r' P Z_c), and
// the tally of the records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reml/estimation/identifiability.h"
#include "tests/reml/round_dense_reference.h"

namespace mv {
namespace {

using test::dense_ref::dmat;
using test::dense_ref::multiply;
using test::dense_ref::spd_inverse;
using test::dense_ref::transpose;

// Rows: parameters; columns: the vectors of the keys.
mat1<double> vectors(const std::vector<std::vector<double>>& rows) {
  mat1<double> x(static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(rows.empty() ? 0 : rows[0].size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      x(static_cast<std::int64_t>(i) + 1, static_cast<std::int64_t>(j) + 1) = rows[i][j];
  return x;
}

struct rank_case {
  const char* name;
  std::vector<std::vector<double>> rows;
  std::int32_t rank;
};

void PrintTo(const rank_case& c, std::ostream* os) { *os << c.name; }

class InformationRank : public ::testing::TestWithParam<rank_case> {};

TEST_P(InformationRank, IsTheNumberOfIndependentDirections) {
  EXPECT_EQ(information_rank(vectors(GetParam().rows)), GetParam().rank);
}

const rank_case rank_cases[] = {
    {"AllZero", {{0, 0, 0}, {0, 0, 0}}, 0},
    // x_key = (1, 2) at every key: theta_1 + 2 theta_2 alone is seen.
    {"OneDirection", {{1, 1, 1}, {2, 2, 2}}, 1},
    {"SecondParameterZero", {{1, 1, 1}, {0, 0, 0}}, 1},
    {"Full", {{1, 1, 1}, {-1, 0, 1}}, 2},
    // One key of a class: one direction, whatever the parameters.
    {"OneKey", {{1}, {0.5}}, 1},
    // Three parameters, two keys.
    {"FewerKeysThanParameters", {{1, 1}, {-1, 1}, {1, 1}}, 2},
    // Legendre polynomials of degree 0..2 at 10 keys.
    {"Legendre",
     {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {-1, -7.0 / 9, -5.0 / 9, -3.0 / 9, -1.0 / 9, 1.0 / 9, 3.0 / 9, 5.0 / 9, 7.0 / 9, 1},
      {1, 0.62963, 0.25926, -0.03704, -0.21481, -0.21481, -0.03704, 0.25926, 0.62963, 1}},
     3},
    // The scale of a parameter does not decide: rows of 1e300 and 1e-300.
    {"ScaleFree", {{1e300, 2e300, 3e300}, {1e-300, 0, 0}}, 2},
    // A row that differs from a multiple of another by rounding is no
    // direction of its own; by 1e-6 of its length it is.
    {"DependentToRounding", {{1, 2, 3}, {2, 4, 6 * (1 + 1e-14)}}, 1},
    {"IndependentBy1eMinus6", {{1, 2, 3}, {2, 4, 6 * (1 + 1e-6)}}, 2},
    // Sum of two rows equals the third.
    {"ThirdIsTheSum", {{1, 0, 2, 1}, {0, 1, 1, 3}, {1, 1, 3, 4}}, 2},
};

INSTANTIATE_TEST_SUITE_P(Vectors, InformationRank, ::testing::ValuesIn(rank_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Incidence of records on levels: level[i] (1-based, 0 none) of record i.
dmat incidence(const std::vector<int>& level, int levels) {
  dmat z(static_cast<int>(level.size()), levels);
  for (std::size_t i = 0; i < level.size(); ++i)
    if (level[i] > 0) z(static_cast<int>(i), level[i] - 1) = 1.0;
  return z;
}

dmat add(const dmat& a, const dmat& b, double f = 1.0) {
  dmat c = a;
  for (std::size_t i = 0; i < c.v.size(); ++i) c.v[i] += f * b.v[i];
  return c;
}

dmat scaled(const dmat& a, double f) {
  dmat c = a;
  for (double& v : c.v) v *= f;
  return c;
}

double trace(const dmat& a) {
  double t = 0.0;
  for (int i = 0; i < a.rows; ++i) t += a(i, i);
  return t;
}

// A group of two block rows (two effects of one trait) on `levels` levels
// related by a, fixed effects x, residual variance s2e: K from the traces of
// the mixed-model equations' inverse, and the same from P directly.
struct group_model {
  dmat x, a;
  std::vector<dmat> z;  // per block row
  double g[2][2];
  double s2e;

  // C = W'W / s2e + blockdiag(0, G^-1 x A^-1), equations fixed, then row 1's
  // levels, then row 2's; S(r, c) = tr(A^-1 C^(r,c)); K by the check's core.
  mat1<double> k_from_equations() const {
    const int p = x.cols, q = a.rows, n = x.rows;
    dmat w(n, p + 2 * q);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < p; ++j) w(i, j) = x(i, j);
      for (int b = 0; b < 2; ++b)
        for (int l = 0; l < q; ++l) w(i, p + b * q + l) = z[static_cast<std::size_t>(b)](i, l);
    }
    dmat c = scaled(multiply(transpose(w), w), 1.0 / s2e);
    const dmat ainv = spd_inverse(a);
    const double det = g[0][0] * g[1][1] - g[0][1] * g[1][0];
    const double gi[2][2] = {{g[1][1] / det, -g[0][1] / det}, {-g[1][0] / det, g[0][0] / det}};
    for (int b = 0; b < 2; ++b)
      for (int d = 0; d < 2; ++d)
        for (int l = 0; l < q; ++l)
          for (int m = 0; m < q; ++m) c(p + b * q + l, p + d * q + m) += gi[b][d] * ainv(l, m);
    const dmat cinv = spd_inverse(c);
    mat1<double> ginv(2, 2), s(2, 2);
    for (int b = 0; b < 2; ++b)
      for (int d = 0; d < 2; ++d) {
        ginv(b + 1, d + 1) = gi[b][d];
        double t = 0.0;
        for (int l = 0; l < q; ++l)
          for (int m = 0; m < q; ++m) t += ainv(l, m) * cinv(p + d * q + m, p + b * q + l);
        s(b + 1, d + 1) = t;
      }
    return fixed_space_information(ginv, s, q);
  }

  // tr(A Z_r' P Z_c), P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,
  // V = sum of G(r, c) Z_r A Z_c' + s2e I.
  double k_from_p(int r, int c) const {
    const int n = x.rows;
    dmat v(n, n);
    for (int i = 0; i < n; ++i) v(i, i) = s2e;
    for (int b = 0; b < 2; ++b)
      for (int d = 0; d < 2; ++d)
        v = add(v, multiply(multiply(z[static_cast<std::size_t>(b)], a), transpose(z[static_cast<std::size_t>(d)])),
                g[b][d]);
    const dmat vi = spd_inverse(v);
    const dmat vix = multiply(vi, x);
    const dmat pm = add(vi, multiply(multiply(vix, spd_inverse(multiply(transpose(x), vix))), transpose(vix)), -1.0);
    return trace(multiply(multiply(multiply(a, transpose(z[static_cast<std::size_t>(r)])), pm),
                          z[static_cast<std::size_t>(c)]));
  }
};

// Ten records, a fixed factor of two levels (as its two indicators), two
// random effects of four levels related as two sires' sons.
group_model informed_model() {
  group_model m;
  const std::vector<int> fixed = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  m.x = incidence(fixed, 2);
  m.a = test::dense_ref::additive_relationship({0, 0, 0, 1, 2}, {0, 0, 0, 0, 0});
  m.z = {incidence({1, 2, 3, 4, 1, 2, 3, 4, 3, 4}, 4), incidence({2, 1, 4, 3, 3, 3, 1, 2, 0, 1}, 4)};
  m.g[0][0] = 1.0, m.g[0][1] = m.g[1][0] = 0.3, m.g[1][1] = 0.8;
  m.s2e = 1.5;
  return m;
}

TEST(FixedSpaceInformation, IsTraceOfAZPZOfEveryElement) {
  const group_model m = informed_model();
  const mat1<double> k = m.k_from_equations();
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) {
      const double want = m.k_from_p(r - 1, c - 1);
      EXPECT_NEAR(k(r, c), want, 1e-10 * std::fabs(m.k_from_p(r - 1, r - 1))) << r << "," << c;
    }
  EXPECT_GT(k(1, 1), 0.1);
  EXPECT_GT(k(2, 2), 0.1);
}

// Row 1's levels are the fixed factor's: P Z_1 = 0, so its row of K is 0,
// while row 2 keeps the information of the direct computation.
TEST(FixedSpaceInformation, IsZeroForARowInTheFixedSpace) {
  group_model m = informed_model();
  const std::vector<int> fixed = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  m.a = test::dense_ref::additive_relationship({0, 0, 0}, {0, 0, 0});
  m.z = {incidence(fixed, 2), incidence({1, 2, 1, 2, 2, 1, 1, 2, 2, 2}, 2)};
  const mat1<double> k = m.k_from_equations();
  // The scale of a row's information: n G^-1(r, r), here 2 x 1.09.
  EXPECT_NEAR(k(1, 1), 0.0, 1e-13);
  EXPECT_NEAR(k(1, 2), 0.0, 1e-13);
  EXPECT_NEAR(k(2, 2), m.k_from_p(1, 1), 1e-12);
  EXPECT_GT(k(2, 2), 0.1);
}

struct pencil_case {
  const char* name;
  std::vector<std::vector<double>> k, prior;
  double share;
  std::vector<double> direction;  // up to its sign and length; empty: not checked
};

void PrintTo(const pencil_case& c, std::ostream* os) { *os << c.name; }

class SmallestShare : public ::testing::TestWithParam<pencil_case> {};

TEST_P(SmallestShare, IsTheSmallestEigenvalueOfThePencil) {
  const pencil_case& c = GetParam();
  vec1<double> v;
  EXPECT_NEAR(smallest_share(vectors(c.k), vectors(c.prior), v), c.share, 1e-12);
  if (c.direction.empty()) return;
  // Parallel to the expected direction: |v . d| = |v| |d|.
  double vd = 0.0, vv = 0.0, dd = 0.0;
  for (std::size_t r = 0; r < c.direction.size(); ++r) {
    vd += v(static_cast<std::int64_t>(r) + 1) * c.direction[r];
    vv += v(static_cast<std::int64_t>(r) + 1) * v(static_cast<std::int64_t>(r) + 1);
    dd += c.direction[r] * c.direction[r];
  }
  EXPECT_NEAR(std::fabs(vd), std::sqrt(vv * dd), 1e-12 * std::sqrt(vv * dd));
}

const pencil_case pencil_cases[] = {
    // Two rows whose columns are the same: v = (1, -1) informs nothing.
    {"SameColumns", {{1, 1}, {1, 1}}, {{1, 0}, {0, 1}}, 0.0, {1, -1}},
    {"SecondRowLeast", {{0.5, 0}, {0, 0.25}}, {{1, 0}, {0, 1}}, 0.25, {0, 1}},
    {"EverythingInformed", {{2, 1}, {1, 3}}, {{2, 1}, {1, 3}}, 1.0, {}},
    // Rows of very different scale: the share does not depend on it, and
    // the direction is given in rows scaled to unit prior.
    {"ScaleFree", {{2, 0}, {0, 0.25e-6}}, {{4, 0}, {0, 1e-6}}, 0.25, {0, 1}},
    // Along (1, -1) v'K v = 0.5 of v'prior v = 2: share 0.25; along (1, 1)
    // both are 6.
    {"Coupled", {{1.625, 1.375}, {1.375, 1.625}}, {{2, 1}, {1, 2}}, 0.25, {1, -1}},
};

INSTANTIATE_TEST_SUITE_P(Pencils, SmallestShare, ::testing::ValuesIn(pencil_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two effects of a group read from one column: every row is informed, but
// their difference is the zero vector, which any space holds.
TEST(FixedSpaceInformation, HasANullDirectionForTwoEffectsOfOneColumn) {
  group_model m = informed_model();
  m.z[1] = m.z[0];
  const mat1<double> k = m.k_from_equations();
  mat1<double> prior(2, 2);
  const double det = m.g[0][0] * m.g[1][1] - m.g[0][1] * m.g[1][0];
  prior(1, 1) = 4 * m.g[1][1] / det, prior(2, 2) = 4 * m.g[0][0] / det;
  prior(1, 2) = prior(2, 1) = -4 * m.g[0][1] / det;
  vec1<double> v;
  EXPECT_GT(k(1, 1) / prior(1, 1), 0.01);
  EXPECT_LT(smallest_share(k, prior, v), 1e-12);
  const group_model informed = informed_model();
  EXPECT_GT(smallest_share(informed.k_from_equations(), prior, v), 0.01);
}

// A record counts for its traits and class when its weight is positive and
// it holds an observed value.
TEST(DataCoverage, CountsObservedValuesOfPositiveWeight) {
  data_coverage coverage(2, 3, true);
  data_record rec;
  rec.allocate(1, 1, 2);
  struct record {
    float weight, y1, y2;
    std::int32_t residual_class, key;
  };
  const record records[] = {
      {1.0f, 5.0f, 0.0f, 1, 4},  // trait 1 in class 1 at key 4
      {1.0f, 2.0f, 3.0f, 1, 2},  // both traits, class 1 at key 2
      {1.0f, 1.0f, 0.0f, 1, 4},  // key 4 again
      {0.0f, 1.0f, 1.0f, 2, 1},  // weight 0: nothing
      {1.0f, 0.0f, 0.0f, 3, 1},  // no observed value: nothing
  };
  for (const record& r : records) {
    rec.weight = r.weight;
    rec.observations(1) = r.y1;
    rec.observations(2) = r.y2;
    rec.residual_class = r.residual_class;
    rec.key = r.key;
    coverage.add(rec, 0.0f);
  }
  EXPECT_EQ(coverage.observed_values(), 4);
  EXPECT_EQ(coverage.trait_observed(1), 3);
  EXPECT_EQ(coverage.trait_observed(2), 1);
  EXPECT_TRUE(coverage.class_recorded(1));
  EXPECT_FALSE(coverage.class_recorded(2));
  EXPECT_FALSE(coverage.class_recorded(3));
  EXPECT_EQ(coverage.class_keys(1), (std::vector<std::int32_t>{2, 4}));
  EXPECT_TRUE(coverage.class_keys(2).empty());
}

}  // namespace
}  // namespace mv
