#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "matrix/dense_lu_eigen.h"
#include "matrix/hashm.h"
#include "reml/equations/g_blocks.h"
#include "reml/equations/pedigree_additive.h"
#include "reml/equations/pedigree_check.h"
#include "reml/equations/random_effects.h"
#include "tests/reml/equations/group_run.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

using test::model_dir;

// One pedigree line: the animal (or sire) and two ancestors, and the
// fourth value where the kind reads one.
struct ped_line {
  int id, p1, p2, code;
};

// A of a pedigree by the tabular method: an animal gets half its sire's and
// half its dam's relationships, and 1 + F on the diagonal. For a sire
// pedigree the ancestors are the sire (1/2) and the maternal grandsire (1/4).
mat1<double> tabular_a(const std::vector<ped_line>& ped, int n, bool sire_model) {
  mat1<double> a(n, n, 0.0);
  const double w2 = sire_model ? 0.25 : 0.5;
  for (const ped_line& p : ped) {  // parents come before their progeny
    const int i = p.id;
    for (int j = 1; j < i; ++j) {
      double v = 0.0;
      if (p.p1) v += 0.5 * a(j, p.p1);
      if (p.p2) v += w2 * a(j, p.p2);
      a(i, j) = a(j, i) = v;
    }
    a(i, i) = 1.0 + (!sire_model && p.p1 && p.p2 ? 0.5 * a(p.p1, p.p2) : 0.0);
  }
  return a;
}

// A pedigree of n animals from a fixed linear congruential sequence; parents
// are earlier animals or unknown.
std::vector<ped_line> generated_pedigree(int n, unsigned seed) {
  std::vector<ped_line> ped;
  unsigned s = seed;
  auto next = [&s](int m) {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 8) % static_cast<unsigned>(m));
  };
  for (int i = 1; i <= n; ++i) {
    int p1 = i > 3 && next(5) != 0 ? 1 + next(i - 1) : 0;
    int p2 = i > 3 && next(5) != 0 ? 1 + next(i - 1) : 0;
    if (p1 == p2) p2 = 0;
    ped.push_back({i, p1, p2, 0});
  }
  return ped;
}

std::string pedigree_text(const std::vector<ped_line>& ped, bool with_code) {
  std::string t;
  for (const ped_line& p : ped)
    t += std::to_string(p.id) + " " + std::to_string(p.p1) + " " + std::to_string(p.p2) +
         (with_code ? " " + std::to_string(p.code) : "") + "\n";
  return t;
}


TEST(AdditivePedigree, AnimalModelGivesTheInverseOfTheTabularA) {
  for (unsigned seed : {1u, 7u, 42u}) {
    std::vector<ped_line> ped = generated_pedigree(14, seed);
    // Henderson's simple rules hold when the parents are not inbred.
    const mat1<double> a0 = tabular_a(ped, 14, false);
    for (ped_line& p : ped) {
      if (p.p1 && a0(p.p1, p.p1) != 1.0) p.p1 = 0;
      if (p.p2 && a0(p.p2, p.p2) != 1.0) p.p2 = 0;
    }
    mat1<double> a_inv = tabular_a(ped, 14, false);
    lu_inverse(a_inv);
    test::group_run run("add_animal", 14, pedigree_text(ped, false));
    ASSERT_FALSE(run.out.stopped) << run.out.out;
    EXPECT_EQ(run.out.out, "  read           14 additive pedigrees\n");
    EXPECT_EQ(run.rs.relationship_order(1), 14);
    for (int i = 1; i <= 14; ++i)
      for (int j = 1; j <= 14; ++j) {
        EXPECT_NEAR(run.a_inverse(i, j), a_inv(i, j), 1e-6) << seed << ": " << i << "," << j;
        EXPECT_NEAR(run.lhs(i, j), 2.0 * a_inv(i, j), 2e-6) << seed << ": " << i << "," << j;
      }
  }
}

TEST(AdditivePedigree, InbreedingFactorsFromTrueInbreeding) {
  const std::vector<ped_line> ped0 = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 2, 0}, {4, 1, 3, 0},
                                      {5, 3, 4, 0}, {6, 4, 5, 0}, {7, 0, 6, 0}, {8, 6, 7, 0}};
  std::vector<ped_line> ped = ped0;
  const mat1<double> a = tabular_a(ped, 8, false);
  for (ped_line& p : ped) {
    const double fs = p.p1 ? a(p.p1, p.p1) - 1 : 0, fd = p.p2 ? a(p.p2, p.p2) - 1 : 0;
    const double d = p.p1 && p.p2 ? 0.5 - (fs + fd) / 4 : p.p1 || p.p2 ? 0.75 - (fs + fd) / 4 : 1.0;
    p.code = static_cast<int>(std::lround(1000.0 / d));
  }
  mat1<double> a_inv = a;
  lu_inverse(a_inv);
  test::group_run run("add_an_upginb", 8, pedigree_text(ped, true));
  ASSERT_FALSE(run.out.stopped) << run.out.out;
  // k holds three decimals: the inverse agrees to about 1e-3.
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j) EXPECT_NEAR(run.a_inverse(i, j), a_inv(i, j), 3e-3) << i << "," << j;
  EXPECT_NEAR(run.a_inverse(8, 8), ped[7].code / 1000.0, 1e-15);  // 8 has no progeny
}

TEST(AdditivePedigree, SireModelGivesTheInverseOfTheTabularA) {
  // sire, its sire, its maternal grandsire; sire and grandsire unrelated
  const std::vector<ped_line> ped = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 0, 0}, {4, 0, 2, 0},
                                     {5, 3, 4, 0}, {6, 1, 2, 0}, {7, 5, 0, 0}, {8, 0, 6, 0}};
  mat1<double> a_inv = tabular_a(ped, 8, true);
  lu_inverse(a_inv);
  test::group_run run("add_sire", 8, pedigree_text(ped, false));
  ASSERT_FALSE(run.out.stopped) << run.out.out;
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j) EXPECT_NEAR(run.a_inverse(i, j), a_inv(i, j), 1e-6) << i << "," << j;
}

TEST(AdditivePedigree, LineContributionsOfEachKind) {
  const double k43 = 1.3333333730697632, k1611 = 1.454545497894287, k1615 = 1.0666667222976685;
  struct Case {
    std::string kind, ped;
    std::vector<std::array<double, 3>> elements;  // row, column, value of A^-1
  };
  const Case cases[] = {
      {"add_animal", "1 0 0\n2 0 0\n3 1 2\n",
       {{1, 1, 1.5}, {2, 2, 1.5}, {1, 2, 0.5}, {3, 3, 2}, {1, 3, -1}, {2, 3, -1}}},
      // a known parent has a line of its own: 1 on its diagonal
      {"add_animal", "1 0 0\n3 1 0\n", {{1, 1, 1 + k43 / 4}, {1, 3, -k43 / 2}, {3, 3, k43}, {2, 2, 0}, {2, 3, 0}}},
      {"add_an_upg", "5 7 8 2\n", {{5, 5, k43}, {7, 7, k43 / 4}, {8, 8, k43 / 4}, {7, 8, k43 / 4}, {5, 8, -k43 / 2}}},
      {"add_an_upg", "5 7 7 1\n", {{5, 5, 2}, {7, 7, 2}, {5, 7, -2}}},
      {"add_an_upg", "5 7 8 4\n", {{5, 5, 0}, {7, 8, 0}}},
      {"add_an_upginb", "5 1 2 2400\n", {{5, 5, 2.4}, {1, 2, 0.6}, {1, 5, -1.2}}},
      {"add_sire", "2 0 0\n4 0 2\n", {{4, 4, k1615}, {2, 2, 1 + k1615 / 16}, {2, 4, -k1615 / 4}}},
      {"add_sire", "1 0 0\n2 0 0\n4 1 2\n", {{4, 4, k1611}, {1, 2, k1611 / 8}, {1, 4, -k1611 / 2}}},
      {"add_sire", "1 0 0\n4 1 0\n", {{4, 4, k43}, {1, 1, 1 + k43 / 4}}},
  };
  for (const Case& c : cases) {
    test::group_run run(c.kind, 8, c.ped);
    ASSERT_FALSE(run.out.stopped) << c.kind << run.out.out;
    for (const auto& el : c.elements) {
      const int i = static_cast<int>(el[0]), j = static_cast<int>(el[1]);
      EXPECT_DOUBLE_EQ(run.a_inverse(i, j), el[2]) << c.kind << " " << c.ped << i << "," << j;
      EXPECT_DOUBLE_EQ(run.lhs(i, j), 2.0 * el[2]) << c.kind << " " << c.ped << i << "," << j;
    }
  }
}

TEST(AdditivePedigree, DirectMaternalGroupIsTheKroneckerProduct) {
  // G = [[2, 0.5], [0.5, 1]] for effects 1 (direct) and 2 (maternal), 3 levels
  test::group_run run("add_animal", 3, "1 0 0\n2 0 0\n3 1 2\n", "2 0.5 0.5 1", {"2 3 cross", "3 3 cross"});
  ASSERT_FALSE(run.out.stopped) << run.out.out;
  const double det = 2.0 * 1.0 - 0.25;
  const double gi[2][2] = {{1.0 / det, -0.5 / det}, {-0.5 / det, 2.0 / det}};
  const double ai[3][3] = {{1.5, 0.5, -1}, {0.5, 1.5, -1}, {-1, -1, 2}};
  for (int e1 = 0; e1 < 2; ++e1)
    for (int e2 = 0; e2 < 2; ++e2)
      for (int l1 = 1; l1 <= 3; ++l1)
        for (int l2 = 1; l2 <= 3; ++l2)
          EXPECT_NEAR(run.lhs(3 * e1 + l1, 3 * e2 + l2), gi[e1][e2] * ai[l1 - 1][l2 - 1], 1e-12);
}

TEST(AdditivePedigree, EffectAbsentForATraitGetsNoContribution) {
  // two traits; the animal effect has column 0 for trait 2
  test::group_run run("add_animal", 2, "1 0 0\n2 1 0\n", "2 0 0 3", {"2 0 2 cross"}, 2);
  ASSERT_FALSE(run.out.stopped) << run.out.out;
  EXPECT_NEAR(run.lhs(1, 1), 0.5 * (1 + 4.0 / 3 / 4), 1e-7);
  EXPECT_NEAR(run.lhs(1, 3), 0.5 * (-4.0 / 3 / 2), 1e-7);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(run.lhs(i, 2), 0.0);
    EXPECT_EQ(run.lhs(i, 4), 0.0);
  }
}

TEST(AdditivePedigree, LaterRoundsAddAgainAndLeaveTheRelationshipMatrix) {
  test::group_run run("add_animal", 3, "1 0 0\n2 0 0\n3 1 2\n");
  run.rs.round = 2;
  run.rs.inputs.random_unit(1).rewind();
  const auto r = test::run_captured([&] { add_additive_pedigree(run.rs, kind_add_animal, 1); });
  EXPECT_EQ(r.out, "");
  EXPECT_DOUBLE_EQ(run.lhs(3, 3), 8.0);
  EXPECT_EQ(run.a_inverse(3, 3), 2.0);
  EXPECT_EQ(run.rs.pedigree_records(1), 3);
}

TEST(AdditivePedigree, BadFilesStop) {
  struct Case {
    std::string kind, ped, out;
  };
  const Case cases[] = {
      {"add_animal", "", "  read            0 additive pedigrees\n Additive pedigree file for effect            1 empty\n"},
      {"add_animal", "1 0 0\n2 9 0\n", " pedigree level of effect 1 9 out of range in file ped.txt line 2\n"},
      {"add_animal", "1 -1 0\n", " pedigree level of effect 1 -1 out of range in file ped.txt line 1\n"},
      {"add_an_upg", "1 0 0 5\n", " unknown-parent-group code 5 out of range in file ped.txt line 1\n"},
      {"add_an_upg", "1 0 0 0\n", " unknown-parent-group code 0 out of range in file ped.txt line 1\n"},
      {"add_animal", "1 0 0\n2 1.5 0\n", " bad value in ped.txt line 2: 1.5\n"},
      {"user_file", "", " unimplemented random type           8\n"},
      {"user_file_inv", "", " unimplemented random type           9\n"},
  };
  for (const Case& c : cases) {
    test::group_run run(c.kind, 8, c.ped);
    EXPECT_TRUE(run.out.stopped) << c.kind << c.ped;
    EXPECT_EQ(run.out.out, c.out) << c.kind << c.ped;
    EXPECT_EQ(run.out.err, " STOP  \n");
  }
}

// A pedigree that describes no proper family tree stops round 1 with one
// line naming the file, the line and the level; unknown parent groups (levels
// named only as parents with add_an_upg and add_an_upginb) stay allowed.
struct structure_case {
  const char* name;
  std::string kind, ped, out;  // out empty: the file is read
};

void PrintTo(const structure_case& c, std::ostream* os) { *os << c.name; }

class PedigreeStructure : public ::testing::TestWithParam<structure_case> {};

TEST_P(PedigreeStructure, FaultsStopRoundOne) {
  const structure_case& c = GetParam();
  test::group_run run(c.kind, 8, c.ped);
  EXPECT_EQ(run.out.stopped, !c.out.empty());
  if (c.out.empty()) return;
  const std::string& out = run.out.out;
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.out);  // the last line
  EXPECT_EQ(run.out.err, " STOP  \n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PedigreeStructure,
    ::testing::Values(
        structure_case{"SireIsTheAnimal", "add_animal", "1 0 0\n2 2 1\n",
                       " pedigree level 2 is its own parent in file ped.txt line 2\n"},
        structure_case{"DamIsTheAnimal", "add_animal", "1 0 0\n2 1 2\n",
                       " pedigree level 2 is its own parent in file ped.txt line 2\n"},
        structure_case{"TwoAnimalsParentsOfEachOther", "add_animal", "1 2 0\n2 1 0\n",
                       " pedigree level 1 is its own ancestor in file ped.txt line 1\n"},
        structure_case{"CycleOverThreeGenerations", "add_animal", "1 0 0\n2 1 4\n3 2 0\n4 0 3\n",
                       " pedigree level 2 is its own ancestor in file ped.txt line 2\n"},
        structure_case{"SireModelCycleThroughTheGrandsire", "add_sire", "1 0 2\n2 3 0\n3 0 1\n",
                       " pedigree level 1 is its own ancestor in file ped.txt line 1\n"},
        structure_case{"GroupModelCycle", "add_an_upg", "1 2 7 1\n2 1 8 1\n",
                       " pedigree level 1 is its own ancestor in file ped.txt line 1\n"},
        structure_case{"LevelWithTwoLines", "add_animal", "1 0 0\n2 0 0\n1 0 0\n",
                       " pedigree level 1 has a second line in file ped.txt line 3\n"},
        structure_case{"GroupModelLevelWithTwoLines", "add_an_upginb", "1 7 8 1000\n1 7 8 1000\n",
                       " pedigree level 1 has a second line in file ped.txt line 2\n"},
        structure_case{"DamWithoutALine", "add_animal", "1 0 0\n3 1 2\n",
                       " pedigree level 2 named as a parent has no line of its own in file ped.txt line 2\n"},
        structure_case{"FirstLineNamingAParentWithoutOne", "add_animal", "5 0 0\n6 5 8\n3 0 4\n",
                       " pedigree level 8 named as a parent has no line of its own in file ped.txt line 2\n"},
        structure_case{"MaternalGrandsireWithoutALine", "add_sire", "1 0 0\n4 1 3\n",
                       " pedigree level 3 named as a parent has no line of its own in file ped.txt line 2\n"},
        structure_case{"FactorKZero", "add_an_upginb", "1 7 8 1000\n2 1 8 0\n",
                       " factor k of pedigree level 2 not positive in file ped.txt line 2: 0\n"},
        structure_case{"FactorKNegative", "add_an_upginb", "1 7 8 -1333\n",
                       " factor k of pedigree level 1 not positive in file ped.txt line 1: -1333\n"},
        // parents named only as parents are unknown parent groups
        structure_case{"GroupsAsParents", "add_an_upg", "1 7 8 2\n2 7 1 1\n", ""},
        structure_case{"GroupsAsParentsWithInbreeding", "add_an_upginb", "1 7 8 1000\n2 7 1 2000\n", ""},
        // parents after their progeny, and levels without records or progeny
        // that have no line, are a proper pedigree
        structure_case{"ParentsAfterProgeny", "add_animal", "3 1 2\n1 0 0\n2 0 0\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The walk up through the ancestors is iterative: a chain of a million
// generations is checked (a recursive walk would exhaust the stack), and a
// cycle closed at its far end is found.
TEST(PedigreeStructure, MillionGenerationChain) {
  constexpr std::int32_t n = 1000000;
  for (const bool closed : {false, true}) {
    // Level l's sire is level l - 1; closed, level 1's sire is level n. The
    // check takes each line's number from the file: n empty lines serve.
    std::istringstream lines(std::string(n, '\n'));
    text_in unit;
    unit.attach(lines, "chain");
    pedigree_check check(unit, n);
    std::string line;
    for (std::int32_t l = 1; unit.read_line(line); ++l) check.add_line(l, l > 1 ? l - 1 : closed ? n : 0, 0);
    vec1<vec1<std::uint8_t>> recorded(1);
    const auto r = test::run_captured([&] { check.finish(true, recorded, 1, 1); });
    EXPECT_EQ(r.stopped, closed);
    EXPECT_EQ(r.out, closed ? " pedigree level 1 is its own ancestor in file chain line 1\n" : "");
  }
}

// Pedigree and dominance files are read again every round: one that changed
// since round 1 stops the run.
TEST(PedigreeFiles, ChangedDuringTheRunStopsALaterRound) {
  struct Case {
    std::string kind, ped, changed, out;
  };
  const Case cases[] = {
      {"add_animal", "1 0 0\n2 0 0\n3 1 2\n", "1 0 0\n2 0 0\n3 2 1\n",
       " pedigree file changed during the run: ped.txt\n"},
      {"par_domin", "1 0 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0 0\n3 2 0 0 0 0 0 0 0 1\n",
       "1 0 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0 0\n3 2 0 0 0 0 0 0 0 3\n",
       " dominance file changed during the run: ped.txt\n"},
  };
  for (const Case& c : cases) {
    test::group_run run(c.kind, 8, c.ped);
    ASSERT_FALSE(run.out.stopped) << run.out.out;
    run.rs.round = 2;
    auto again = [&] {
      run.rs.inputs.random_unit(1).rewind();
      add_random_effects(run.rs);
    };
    EXPECT_FALSE(test::run_captured(again).stopped) << c.kind;
    test::write_file("ped.txt", c.changed);
    const auto r = test::run_captured(again);
    EXPECT_TRUE(r.stopped) << c.kind;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(DiagonalGroup, IdentityRelationshipAndBlockOnTheDiagonal) {
  test::group_run run("diagonal", 3, "");
  ASSERT_FALSE(run.out.stopped);
  EXPECT_EQ(run.out.out, "");
  EXPECT_EQ(run.rs.relationship_order(1), 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_DOUBLE_EQ(run.lhs(i, j), i == j ? 2.0 : 0.0);
      EXPECT_EQ(run.a_inverse(i, j), i == j ? 1.0 : 0.0);
    }
  EXPECT_EQ(run.rs.relationship_inverse_hash(1).filled, 3);
  EXPECT_EQ(run.rs.relationship_order(2), 0);  // effect 2 starts no group
}

}  // namespace
}  // namespace mv
