// The ordering (mode 10), the ordering file and its read-back (mode 70).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "factor/ordering/ordering.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

dense tridiagonal(int n) {
  dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    m[i][i] = 4.0;
    if (i + 1 < n) m[i][i + 1] = m[i + 1][i] = -1.0;
  }
  return m;
}

std::vector<int> perm_of(const kelmu_run& r) {
  std::vector<int> p;
  for (int k = 1; k <= r.n(); ++k) p.push_back(r.perm(k));
  return p;
}

TEST(KelmuOrdering, DiagonalMatrixIsNumberedBackwards) {
  kelmu_run r(upper_ija(diagonal({1, 2, 3, 4, 5})));
  ASSERT_EQ(r.call(10), 0);
  EXPECT_EQ(perm_of(r), (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(r.pkg.stats.subscript_count, 0);
}

TEST(KelmuOrdering, ArrowHubIsEliminatedLast) {
  // Hub at every position of an arrow pattern.
  for (int hub = 0; hub < 6; ++hub) {
    dense m = diagonal({5, 5, 5, 5, 5, 5});
    for (int j = 0; j < 6; ++j)
      if (j != hub) m[hub][j] = m[j][hub] = 1.0;
    kelmu_run r(upper_ija(m));
    ASSERT_EQ(r.call(10), 0);
    EXPECT_EQ(r.perm(6), hub + 1) << "hub " << hub;
  }
}

TEST(KelmuOrdering, PermutationAndInverseOnRandomPatterns) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const int n = 5 + static_cast<int>(seed * 13 % 150);
    kelmu_run r(upper_ija(seed % 2 ? random_spd(n, seed, 0.05) : animal_model(3, n, seed)));
    ASSERT_EQ(r.call(10), 0);
    std::vector<int> seen(r.n() + 1, 0);
    for (int k = 1; k <= r.n(); ++k) {
      ASSERT_GE(r.perm(k), 1);
      ASSERT_LE(r.perm(k), r.n());
      ++seen[r.perm(k)];
      EXPECT_EQ(r.inv_perm(r.perm(k)), k);
    }
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), r.n()) << "seed " << seed;
  }
}

TEST(KelmuOrdering, TridiagonalOfThreeAndItsFile) {
  kelmu_run r(upper_ija(tridiagonal(3)));
  ASSERT_EQ(r.call(10), 0);
  EXPECT_EQ(perm_of(r), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(r.pkg.stats.subscript_count, 2);
  EXPECT_EQ(r.ord.str(),
            "            3           2\n"
            "      3      1      2      2      3      1\n");
}

TEST(KelmuOrdering, FileOfTwelveHoldsLinesOfTenTenAndFour) {
  std::vector<double> d(12, 1.0);
  kelmu_run r(upper_ija(diagonal(d)));
  ASSERT_EQ(r.call(10), 0);
  EXPECT_EQ(r.ord.str(),
            "           12           0\n"
            "     12     11     10      9      8      7      6      5      4      3\n"
            "      2      1     12     11     10      9      8      7      6      5\n"
            "      4      3      2      1\n");
}

TEST(KelmuOrdering, RewritesTheFileFromItsStart) {
  kelmu_run r(upper_ija(tridiagonal(3)));
  r.ord << "old content that is longer than the new ordering file......................\n";
  r.ord.seekp(0);
  ASSERT_EQ(r.call(10), 0);
  EXPECT_EQ(r.ord.str().substr(0, 26), "            3           2\n");
}

TEST(KelmuOrdering, EntriesOutsideTheMatrixAreIgnored) {
  sparse_ija s = upper_ija(tridiagonal(3));
  sparse_ija t = s;
  // Column 0 and column 4 in place of the couplings: a diagonal pattern.
  t.ja(2) = 0;
  t.ja(4) = 4;
  kelmu_run r(t);
  ASSERT_EQ(r.call(10), 0);
  EXPECT_EQ(perm_of(r), (std::vector<int>{3, 2, 1}));
}

TEST(KelmuOrdering, StorageNeedOfTheOrdering) {
  // n = 3, nze = 5: 7n + 2nze + 2 = 33 words.
  struct Case {
    std::int64_t free_words;
    std::int32_t flag;
  };
  for (const Case c : {Case{33, 0}, Case{32, 1001}}) {
    kelmu_run r(upper_ija(tridiagonal(3)));
    r.free_words = c.free_words;
    EXPECT_EQ(r.call(10), c.flag);
    EXPECT_EQ(r.needed, 33);
    EXPECT_EQ(r.pkg.stats.max_needed, 33);
    EXPECT_EQ(r.ord.str().empty(), c.flag != 0);
  }
}

TEST(KelmuOrdering, ReadBackRestoresPermutationAndBound) {
  kelmu_run r(upper_ija(animal_model(4, 40, 7)));
  ASSERT_EQ(r.call(10), 0);
  const auto perm = perm_of(r);
  const auto nsub = r.pkg.stats.subscript_count;
  kelmu_run back(r.m);
  back.ord.str(r.ord.str());
  ASSERT_EQ(back.call(70), 0);
  EXPECT_EQ(perm_of(back), perm);
  EXPECT_EQ(back.pkg.stats.subscript_count, nsub);
  for (int k = 1; k <= back.n(); ++k) EXPECT_EQ(back.inv_perm(back.perm(k)), k);
  EXPECT_EQ(back.messages.str(), "");
}

TEST(KelmuOrdering, ReadBackOfAnotherOrder) {
  struct Case {
    const char* file;
    std::int32_t flag;
    const char* messages;
  };
  const Case cases[] = {
      {"            4           0\n      1      2      3      4      1      2      3      4\n", -1,
       " incorrect size of permutation vector\n"
       " size            4 found; size            3 required\n"},
      {"            0           0\n", -1, ""},
      {"            3           0\n      1      2\n", -2, " error in unit IOOR \n"},
      {"            3           0\n      1      1      2      1      2      3\n", -2,
       " error in unit IOOR \n"},
  };
  for (const Case& c : cases) {
    kelmu_run r(upper_ija(tridiagonal(3)));
    r.ord.str(c.file);
    EXPECT_EQ(r.call(70), c.flag) << c.file;
    EXPECT_EQ(r.messages.str(), c.messages);
  }
}

TEST(KelmuOrdering, FieldsWideEnoughForLargeOrders) {
  // Seven columns up to 9,999,999; beyond, one more than the digits.
  struct Case {
    std::int64_t n;
    int width;
  };
  for (const Case c : {Case{3, 7}, Case{9999999, 7}, Case{10000000, 9}, Case{123456789, 10}})
    EXPECT_EQ(ordering_field_width(c.n), c.width) << c.n;
}

TEST(KelmuOrdering, MarkerLimitStaysAboveTheTags) {
  // The marker limit stays above every tag of a large graph.
  EXPECT_EQ(mmd_maxint(1000), 9999999);
  EXPECT_GT(mmd_maxint(20000000), 2 * 20000000);
}

// What mode 10 leaves: permutation, inverse, bound and file.
struct ordering_result {
  std::vector<int> perm, inv_perm;
  std::int64_t nsub = 0;
  std::string file;
  bool operator==(const ordering_result&) const = default;
};

ordering_result order_with(kelmu_run& r, const sparse_ija& s) {
  r.m = s;
  r.ord.str("");
  EXPECT_EQ(r.call(10), 0);
  ordering_result o;
  o.perm = perm_of(r);
  for (int k = 1; k <= r.n(); ++k) o.inv_perm.push_back(r.inv_perm(k));
  o.nsub = r.pkg.stats.subscript_count;
  o.file = r.ord.str();
  return o;
}

ordering_result fresh_ordering(const sparse_ija& s) {
  kelmu_run r(s);
  return order_with(r, s);
}

// The pattern of s with the first off-diagonal entry of row `row` moved to a
// column that the row does not hold: same order and count, another pattern.
sparse_ija moved_entry(sparse_ija s, int row) {
  std::vector<int> held;
  for (std::int64_t k = s.ia(row); k < s.ia(row + 1); ++k) held.push_back(s.ja(k));
  for (std::int64_t k = s.ia(row); k < s.ia(row + 1); ++k) {
    if (s.ja(k) == row) continue;
    for (int col = s.n; col > row; --col)
      if (std::find(held.begin(), held.end(), col) == held.end()) {
        s.ja(k) = col;
        return s;
      }
  }
  ADD_FAILURE() << "row " << row << " has no entry to move";
  return s;
}

TEST(KelmuOrdering, APatternOrderedAgainGetsTheSameOrdering) {
  // One package orders several patterns in turn, some of them again (as the
  // equations are ordered again after the relationship matrices); each
  // result is that of a package that meets the pattern for the first time.
  const sparse_ija a = upper_ija(animal_model(4, 60, 3));
  const sparse_ija b = upper_ija(random_spd(50, 2, 0.08));
  sparse_ija values = a;  // the same pattern with other values
  for (std::int64_t k = 1; k <= values.nel; ++k) values.a(k) += 1.0;
  const sparse_ija moved = moved_entry(a, 2);
  ASSERT_NE(fresh_ordering(moved), fresh_ordering(a));
  std::vector<sparse_ija> more;
  for (unsigned seed = 10; seed < 14; ++seed) more.push_back(upper_ija(random_spd(40, seed, 0.1)));

  kelmu_run r(a);
  const std::vector<std::pair<std::string, const sparse_ija*>> sequence = {
      {"a", &a},           {"b", &b},           {"a again", &a},     {"a's pattern", &values},
      {"a moved", &moved}, {"a", &a},           {"c", &more[0]},     {"d", &more[1]},
      {"e", &more[2]},     {"f", &more[3]},     {"a after four others", &a}};
  for (const auto& [name, s] : sequence) EXPECT_EQ(order_with(r, *s), fresh_ordering(*s)) << name;
  EXPECT_LE(r.pkg.orderings.size(), 4u);
}

TEST(KelmuOrdering, AnOrderingMadeAheadIsTheOrderingOfItsPattern) {
  // Patterns ordered ahead on other threads (one of them twice, one never
  // asked for), then ordered in another sequence: each result, with its
  // file, is that of a package that meets the pattern for the first time.
  const sparse_ija a = upper_ija(animal_model(4, 80, 5));
  const sparse_ija b = upper_ija(random_spd(60, 4, 0.08));
  const sparse_ija unused = upper_ija(random_spd(30, 6, 0.1));
  kelmu_run r(a);
  kelmu_order_ahead(r.pkg, a.n, a.ia, a.ja);
  kelmu_order_ahead(r.pkg, b.n, b.ia, b.ja);
  kelmu_order_ahead(r.pkg, a.n, a.ia, a.ja);
  kelmu_order_ahead(r.pkg, unused.n, unused.ia, unused.ja);
  EXPECT_EQ(r.pkg.ahead.size(), 3u);
  for (const sparse_ija* s : {&b, &a, &b}) EXPECT_EQ(order_with(r, *s), fresh_ordering(*s));
  EXPECT_EQ(r.pkg.ahead.size(), 1u);
}

// The factor's structure as mode 20 leaves it, with its counts.
struct structure_result {
  std::vector<std::int64_t> col_start, sub_start;
  std::vector<std::int32_t> subscripts;
  std::int64_t nnzl = 0, nsub = 0;
  bool operator==(const structure_result&) const = default;
};

structure_result structure_of(kelmu_run& r) {
  EXPECT_EQ(r.call(20), 0);
  return {r.work.col_start.vec(), r.work.sub_start.vec(), r.work.subscripts.vec(),
          r.pkg.stats.factor_nonzeros, r.pkg.stats.subscript_count};
}

// Mode 10 (or 70 reading `file`) and mode 20 for the pattern of s.
structure_result order_and_structure(kelmu_run& r, const sparse_ija& s, const std::string& file = "") {
  r.m = s;
  if (file.empty()) {
    order_with(r, s);
  } else {
    r.ord.str(file);
    r.ord.clear();
    EXPECT_EQ(r.call(70), 0);
  }
  return structure_of(r);
}

structure_result fresh_structure(const sparse_ija& s, const std::string& file = "") {
  kelmu_run r(s);
  return order_and_structure(r, s, file);
}

TEST(KelmuOrdering, APatternOrderedAgainGetsTheSameStructure) {
  // The symbolic step of a pattern met again takes back the structure made
  // before; one read with another elimination order (an ordering file of
  // another pattern of the same order) is made afresh. Each result, with
  // its counts, is that of a package that meets the pattern first.
  const sparse_ija a = upper_ija(animal_model(4, 60, 3));
  const sparse_ija b = upper_ija(random_spd(50, 2, 0.08));
  const sparse_ija moved = moved_entry(a, 2);
  const std::string moved_file = fresh_ordering(moved).file;
  ASSERT_NE(fresh_structure(a, moved_file), fresh_structure(a));
  kelmu_run r(a);
  struct step {
    std::string name;
    const sparse_ija* s;
    std::string file;
  };
  const std::vector<step> sequence = {{"a", &a, ""},
                                      {"b", &b, ""},
                                      {"a again", &a, ""},
                                      {"a under moved's order", &a, moved_file},
                                      {"moved", &moved, ""},
                                      {"a after the others", &a, ""}};
  for (const auto& [name, s, file] : sequence)
    EXPECT_EQ(order_and_structure(r, *s, file), fresh_structure(*s, file)) << name;
}

TEST(KelmuOrdering, AStructureMadeAheadIsTheStructureOfItsPattern) {
  // The ordering made ahead brings the symbolic step's structure with it;
  // the pattern met later gets that of a package meeting it first, also
  // when another ordering is read for it.
  const sparse_ija a = upper_ija(animal_model(3, 70, 9));
  const sparse_ija b = upper_ija(random_spd(60, 7, 0.08));
  const std::string moved_file = fresh_ordering(moved_entry(a, 3)).file;
  kelmu_run r(a);
  kelmu_order_ahead(r.pkg, a.n, a.ia, a.ja);
  kelmu_order_ahead(r.pkg, b.n, b.ia, b.ja);
  EXPECT_EQ(order_and_structure(r, b), fresh_structure(b));
  EXPECT_EQ(order_and_structure(r, a, moved_file), fresh_structure(a, moved_file));
  EXPECT_EQ(order_and_structure(r, a), fresh_structure(a));
}

}  // namespace
}  // namespace mv::test
