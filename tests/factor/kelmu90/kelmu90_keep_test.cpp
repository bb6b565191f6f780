// KELMU90 keeps the factor across "inverse" and hands it back to a later step
// only when the matrix is the one it factorises, bit for bit: a REML round's
// per-parameter solves on the equations rebuilt after the inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "factor/kelmu90/kelmu90.h"
#include "runtime/console.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv {
namespace {

using test::dense;

std::vector<double> rhs(int n) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = std::sin(1.0 + i);
  return b;
}

std::vector<double> solve(kelmu90_state& s, sparse_ija& a, const std::vector<double>& b,
                          std::int64_t* rank = nullptr) {
  std::vector<double> x(b.size());
  KELMU90(s, "solve", a,
          {.rank = rank,
           .rs8 = vec_arg<const double>(b.data(), static_cast<std::int64_t>(b.size())),
           .sol8 = vec_arg<double>(x.data(), static_cast<std::int64_t>(x.size()))});
  return x;
}

// A round's calls up to the solves: factorize, solve, ldet, inverse.
void round_until_inverse(kelmu90_state& s, sparse_ija& a, int n) {
  std::int64_t rank = 0;
  KELMU90(s, "factorize", a);
  solve(s, a, rhs(n), &rank);
  double ldet = 0;
  KELMU90(s, "ldet", a, {.det = &ldet});
  KELMU90(s, "inverse", a);
}

// What happens to the matrix between the inverse and the next solve.
struct keep_case {
  const char* name;
  std::function<void(sparse_ija& a, const sparse_ija& original, kelmu90_state& s)> change;
  bool reused;
};
// The test runner's list shows a case by its name.
void PrintTo(const keep_case& c, std::ostream* os) { *os << c.name; }

// The matrix that the solve should see afterwards, densely.
dense as_dense(const sparse_ija& m) {
  dense d(m.n, std::vector<double>(m.n, 0.0));
  for (std::int32_t i = 1; i <= m.n; ++i)
    for (std::int64_t k = m.ia(i); k < m.ia(i + 1); ++k) {
      d[i - 1][m.ja(k) - 1] = m.a(k);
      d[m.ja(k) - 1][i - 1] = m.a(k);
    }
  return d;
}

class KeptFactor : public testing::TestWithParam<keep_case> {};

// A matrix whose factor has sparse columns, supernodes and a dense block.
TEST_P(KeptFactor, SolveSeesTheMatrixItIsGiven) {
  const int n = 150;
  const sparse_ija original = test::upper_ija(test::random_spd(n, 5, 0.08));
  sparse_ija a = original;
  kelmu90_state s;
  round_until_inverse(s, a, n);
  GetParam().change(a, original, s);
  const std::vector<double> x = solve(s, a, rhs(n));
  EXPECT_EQ(s.factor_reuses(), GetParam().reused ? 1 : 0);
  const dense m = as_dense(a);
  const std::vector<double> expected = test::dense_mult(test::dense_inverse(m), rhs(n));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], expected[i], 1e-10) << "row " << i + 1;
}

const keep_case keep_cases[] = {
    {"RebuiltIdentical", [](sparse_ija& a, const sparse_ija& o, kelmu90_state&) { a = o; }, true},
    {"InverseElementsLeftInPlace", [](sparse_ija&, const sparse_ija&, kelmu90_state&) {}, false},
    {"OneValueChanged",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state&) {
       a = o;
       a.a(2) += 0.25;
     },
     false},
    {"LastBitOfADiagonalChanged",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state&) {
       a = o;
       a.a(a.ia(a.n)) = std::nextafter(a.a(a.ia(a.n)), 1e300);
     },
     false},
    {"EntriesOfARowInAnotherOrder",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state&) {
       a = o;
       std::int32_t i = 1;
       while (a.ia(i + 1) - a.ia(i) < 3) ++i;
       const std::int64_t k = a.ia(i) + 1;
       std::swap(a.ja(k), a.ja(k + 1));
       std::swap(a.a(k), a.a(k + 1));
     },
     false},
    {"ResetBetween",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state& s) {
       a = o;
       KELMU90(s, "reset", a);
     },
     true},
    // Round 1: the relationship matrices are factorised between the inverse
    // and the solves, with resets around them.
    {"ResetAnotherMatrixResetBetween",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state& s) {
       sparse_ija other = test::upper_ija(test::random_spd(20, 9));
       KELMU90(s, "reset", other);
       double d = 0;
       KELMU90(s, "ldet", other, {.det = &d});
       a = o;
       KELMU90(s, "reset", a);
     },
     true},
    {"AnotherMatrixOfTheSameOrderBetween",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state& s) {
       sparse_ija other = o;
       other.a(1) *= 2.0;
       double d = 0;
       KELMU90(s, "reset", other);
       KELMU90(s, "ldet", other, {.det = &d});
       a = o;
       KELMU90(s, "factorize", a);
     },
     true},
    {"ResetThenOneValueChanged",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state& s) {
       a = o;
       KELMU90(s, "reset", a);
       a.a(3) *= 1.5;
     },
     false},
    {"AnotherMatrixBetween",
     [](sparse_ija& a, const sparse_ija& o, kelmu90_state& s) {
       sparse_ija other = test::upper_ija(test::random_spd(20, 9));
       double d = 0;
       KELMU90(s, "ldet", other, {.det = &d});
       a = o;
     },
     true},
};


INSTANTIATE_TEST_SUITE_P(Cases, KeptFactor, testing::ValuesIn(keep_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The kept factor of a singular matrix: the same solution and rank as a
// factorisation made afresh, and the statistics count it as a factorisation.
TEST(KeptFactor, SingularMatrixSameAsAFreshFactorisation) {
  const int n = 120;
  const sparse_ija original = test::upper_ija(test::random_rank(n, 100, 3));
  sparse_ija a = original;
  kelmu90_state s;
  round_until_inverse(s, a, n);
  a = original;
  std::int64_t rank = -1;
  const std::vector<double> x = solve(s, a, rhs(n), &rank);
  EXPECT_EQ(s.factor_reuses(), 1);

  kelmu90_state fresh;
  sparse_ija f = original;
  std::int64_t fresh_rank = -2;
  KELMU90(fresh, "factorize", f);
  const std::vector<double> y = solve(fresh, f, rhs(n), &fresh_rank);
  EXPECT_EQ(rank, fresh_rank);
  EXPECT_EQ(rank, 100);
  EXPECT_EQ(x, y);  // the same factor, so the same digits

  console_capture cap;
  KELMU90(s, "statistics", a);
  EXPECT_NE(cap.out_text().find("      NO. OF CALLS NUM FACT   =                        2\n"),
            std::string::npos)
      << cap.out_text();
}

// Two rounds in a row: every round's solves after the inverse reuse its
// factor, and the second round's new values are factorised.
TEST(KeptFactor, EveryRoundReusesItsOwnFactor) {
  const int n = 100;
  const dense m1 = test::random_spd(n, 11, 0.1);
  dense m2 = m1;
  for (int i = 0; i < n; ++i) m2[i][i] *= 1.5;
  kelmu90_state s;
  for (const dense* m : {&m1, static_cast<const dense*>(&m2)}) {
    sparse_ija a = test::upper_ija(*m);
    const sparse_ija original = a;
    round_until_inverse(s, a, n);
    a = original;
    const std::vector<double> x = solve(s, a, rhs(n));
    const std::vector<double> expected = test::dense_mult(test::dense_inverse(*m), rhs(n));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], expected[i], 1e-10);
  }
  EXPECT_EQ(s.factor_reuses(), 2);
}

// An inverse taken on a factor that was itself taken back keeps it again,
// with the matrix it factorises: the next solve reuses it a second time.
TEST(KeptFactor, InverseOnATakenBackFactorKeepsItAgain) {
  const int n = 90;
  const dense m = test::random_spd(n, 13, 0.1);
  const sparse_ija original = test::upper_ija(m);
  sparse_ija a = original;
  kelmu90_state s;
  round_until_inverse(s, a, n);
  a = original;
  KELMU90(s, "inverse", a);
  a = original;
  const std::vector<double> x = solve(s, a, rhs(n));
  EXPECT_EQ(s.factor_reuses(), 2);
  const std::vector<double> expected = test::dense_mult(test::dense_inverse(m), rhs(n));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], expected[i], 1e-10);
}

}  // namespace
}  // namespace mv
