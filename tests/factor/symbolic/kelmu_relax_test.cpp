// Relaxed supernodes, forced on for small matrices: the blocks are chains of
// the supernodal elimination tree whose lower members' rows lie in the
// block. (The factorisation and the inverse by relaxed blocks are checked
// with the supernodal ones in kelmu_supernode_test and kelmu_inverse_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "factor/symbolic/relax.h"
#include "factor/numeric/supernodal.h"
#include "factor/symbolic/supernodes.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

const dense three_traits = {{2, 0.5, 0.3}, {0.5, 1.5, 0.2}, {0.3, 0.2, 1}};

struct relax_case {
  const char* name;
  std::function<dense()> matrix;
};

const relax_case relax_cases[] = {
    {"AnimalModel", [] { return animal_model(6, 300, 21); }},
    {"ThreeTraitAnimalModel", [] { return per_trait(animal_model(4, 120, 22), three_traits); }},
    // The second trait repeats the first: a zeroed pivot in every supernode,
    // inside the merged blocks too.
    {"TwoEqualTraits", [] { return per_trait(animal_model(4, 100, 23), {{1, 1}, {1, 1}}); }},
    {"RandomRankDeficient", [] { return random_rank(150, 130, 24); }},
    {"DenseTail", [] { return per_trait(animal_model(3, 90, 25), {{2, 1}, {1, 2}}); }},
};

// The factor's structure of a matrix after ordering and symbolic steps.
struct structure {
  kelmu_run r;
  factor_reader f;
  std::vector<std::int32_t> first;

  explicit structure(const dense& m) : r(upper_ija(m)) {
    EXPECT_EQ(r.call(10), 0);
    EXPECT_EQ(r.call(20), 0);
    f = view_of_factor(r.n(), r.work);
    first = find_supernodes(f);
  }
  // Rows of column j below its diagonal.
  std::vector<int> rows(int j) const {
    std::vector<int> out;
    for (std::int64_t p = f.col_start[j]; p < f.col_start[j + 1]; ++p) out.push_back(f.rows_of(j)[p]);
    return out;
  }
  int supernode_of(int j) const {
    return static_cast<int>(std::upper_bound(first.begin(), first.end(), j) - first.begin()) - 1;
  }
};

class RelaxedBlocks : public testing::TestWithParam<int> {};

TEST_P(RelaxedBlocks, ChainsWhoseRowsLieInTheBlock) {
  const structure st(relax_cases[GetParam()].matrix());
  const relaxed_supernodes b = relax_supernodes(st.f, st.first,
                                                  relaxation::always);
  const int ns = static_cast<int>(st.first.size()) - 1;
  // Every supernode once; blocks in the order of their tops.
  std::vector<int> seen(ns, 0);
  for (int k = 0; k < b.count(); ++k) {
    if (k > 0) {
      EXPECT_LT(b.top(k - 1), b.top(k));
    }
    for (int x = b.start[k]; x < b.start[k + 1]; ++x) ++seen[b.members[x]];
  }
  EXPECT_EQ(seen, std::vector<int>(ns, 1));
  EXPECT_LT(b.count(), ns) << "no supernodes merged";
  for (int k = 0; k < b.count(); ++k) {
    std::vector<std::int32_t> cols;
    b.columns(k, st.first, cols);
    const std::vector<int> below = st.rows(st.first[b.top(k) + 1] - 1);
    for (int x = b.start[k]; x + 1 < b.start[k + 1]; ++x) {
      const int s = b.members[x], last = st.first[s + 1] - 1;
      // The next member is the parent: it holds the first row below.
      const std::vector<int> rows = st.rows(last);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(st.supernode_of(rows[0]), b.members[x + 1]);
      // Every row below lies among the block's columns or its rows below.
      for (const int i : rows)
        EXPECT_TRUE(std::binary_search(cols.begin(), cols.end(), i) ||
                    std::binary_search(below.begin(), below.end(), i))
            << "row " << i << " of column " << last;
    }
  }
  // Small factors keep their supernodes.
  EXPECT_EQ(relax_supernodes(st.f, st.first).count(), ns);
  EXPECT_EQ(relax_supernodes(st.f, st.first, relaxation::never).count(), ns);
}

// A zeroed pivot inside a merged block: the factorisation and the inverse
// tests (kelmu_supernode_test, kelmu_inverse_test) take these matrices by
// relaxed blocks, and their zeroed pivots must meet the padded panels.
TEST(RelaxedBlocks, EqualTraitsPutZeroedPivotsInsideMergedBlocks) {
  for (const dense& m : {per_trait(animal_model(4, 100, 23), {{1, 1}, {1, 1}}),
                         per_trait(animal_model(4, 50, 9), {{1, 1}, {1, 1}})}) {
    structure st(m);
    ASSERT_EQ(st.r.call(40), 0);
    const relaxed_supernodes b = relax_supernodes(st.f, st.first,
                                                  relaxation::always);
    int inside = 0;
    std::vector<std::int32_t> cols;
    for (int k = 0; k < b.count(); ++k) {
      if (!b.merged(k)) continue;
      b.columns(k, st.first, cols);
      for (const int j : cols) inside += st.r.work.diagonal(j) == 0.0;
    }
    EXPECT_GT(inside, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaxedBlocks,
                         testing::Range(0, static_cast<int>(std::size(relax_cases))),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(relax_cases[info.param].name);
                         });

}  // namespace
}  // namespace mv::test
