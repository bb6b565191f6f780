#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "matrix/hashm.h"
#include "reml/equations/g_blocks.h"
#include "reml/equations/pedigree_dominance.h"
#include "tests/reml/equations/group_run.h"
#include "tests/reml/model_test_support.h"

namespace mv {
namespace {

TEST(DominanceTable, FactorsOfThePatterns) {
  std::array<double, 256> t;
  t.fill(-1.0);
  dominance_inverse_table(t);
  EXPECT_EQ(t[0], 1.0);
  EXPECT_DOUBLE_EQ(t[1], 4.0 / 3.0);       // one sire-side ancestor: q = 1/4
  EXPECT_DOUBLE_EQ(t[3], 2.0);             // two unrelated: q = 1/2
  EXPECT_DOUBLE_EQ(t[16], 1.0 / (1.0 - 0.0625));
  EXPECT_DOUBLE_EQ(t[255], 4.0);           // q = 3/4
  EXPECT_EQ(t[15], 0.0);                   // q = 3/2
  EXPECT_EQ(std::count(t.begin(), t.end(), 0.0), 15);
  for (double v : t) EXPECT_TRUE(v == 0.0 || v >= 1.0);
}

// One trait; the dominance effect is effect 1 with 10 subclasses, G = 0.5
// (inverse 2).

// Subclasses 1, 2, 3 and 6 have lines of code 0 (each adds 1 on its own
// diagonal) besides what the three lines below add.
TEST(DominancePedigree, LineContributionsAndUndescribedSubclasses) {
  test::group_run run("par_domin", 10,
                      "1 0 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0 0\n3 0 0 0 0 0 0 0 0 0\n6 0 0 0 0 0 0 0 0 0\n"
                      "5 2 0 0 0 0 0 0 0 1\n4 0 0 0 0 0 0 0 0 0\n7 0 3 0 0 6 0 0 0 255\n");
  ASSERT_FALSE(run.out.stopped) << run.out.out;
  EXPECT_EQ(run.out.out, "  read            7 dominance pedigrees\n");
  EXPECT_EQ(run.rs.relationship_order(1), 10);
  EXPECT_EQ(run.rs.pedigree_records(1), 7);
  const double f1 = 4.0 / 3.0;
  struct Case {
    int i, j;
    double a_inv;
  };
  const Case cases[] = {
      {5, 5, f1},        {2, 2, 1 + f1 * 0.25},  {2, 5, -f1 * 0.5},  // code 1
      {4, 4, 1.0},                                                 // code 0
      {7, 7, 4.0},       {3, 3, 1 + 4 * 0.25},   {6, 6, 1 + 4 * 0.0625}, {3, 7, -4 * 0.5}, {6, 7, 4 * 0.25},
      {3, 6, -4 * 0.125},                                          // code 255, zeros add nothing
      {8, 8, 1.0},       {9, 9, 1.0},            {10, 10, 1.0},      // beyond the highest subclass 7
      {1, 1, 1.0},       {8, 9, 0.0},            {1, 2, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(run.a_inverse(c.i, c.j), c.a_inv) << c.i << "," << c.j;
    EXPECT_DOUBLE_EQ(run.lhs(c.i, c.j), 2.0 * c.a_inv) << c.i << "," << c.j;
  }
}

TEST(DominancePedigree, EffectAbsentForATraitStillGetsItsContribution) {
  // Two traits, the dominance effect has column 0 for trait 2; G = diag(2, 3)
  // (inverse diag(0.5, 1/3)); subclasses 1 and 3 are described with
  // f = T(0) = 1, subclass 2 (its line written last) too.
  test::group_run run("par_domin", 3, "3 0 0 0 0 0 0 0 0 0\n1 0 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0 0\n",
                      "2 0 0 3", {"2 0 3 cross"}, 2);
  ASSERT_FALSE(run.out.stopped) << run.out.out;
  for (int l = 1; l <= 3; ++l) {
    EXPECT_DOUBLE_EQ(run.lhs(2 * l - 1, 2 * l - 1), 0.5) << l;
    EXPECT_DOUBLE_EQ(run.lhs(2 * l, 2 * l), 1.0 / 3.0) << l;
    EXPECT_EQ(run.lhs(2 * l - 1, 2 * l), 0.0) << l;
    EXPECT_EQ(run.a_inverse(l, l), 1.0) << l;
  }
}

TEST(DominancePedigree, BadFilesStop) {
  struct Case {
    std::string file, out;
  };
  const Case cases[] = {
      {"", "  read            0 dominance pedigrees\n Dominance pedigree file empty\n"},
      {"4 0 0 0 0 0 0 0 0 256\n", " dominance pattern code 256 out of range in file ped.txt line 1\n"},
      {"4 0 0 0 0 0 0 0 0 -1\n", " dominance pattern code -1 out of range in file ped.txt line 1\n"},
      {"4 0 0 0 0 0 0 0 11 0\n", " dominance level of effect 1 11 out of range in file ped.txt line 1\n"},
      {"4 0 0 0 0 0 0 0 0 x\n", " bad value in ped.txt line 1: x\n"},
  };
  for (const Case& c : cases) {
    test::group_run run("par_domin", 10, c.file);
    EXPECT_TRUE(run.out.stopped) << c.file;
    EXPECT_EQ(run.out.out, c.out) << c.file;
  }
}

// A dominance file whose subclass is its own ancestral subclass (directly,
// through a cycle of any of the eight positions) or has two lines stops round
// 1 with the file, the line and the subclass; so does a line that holds fewer
// than ten values (with both counts) and a subclass below the highest
// described that has no line. Ancestral subclasses beyond the highest
// described need no line (they are unrelated), and values after the ten on
// a line are ignored.
TEST(DominancePedigree, StructureFaultsStopRoundOne) {
  struct Case {
    const char* name;
    std::string file, last_line;  // last_line empty: the file is read
  };
  const Case cases[] = {
      {"OwnAncestralSubclass", "4 0 0 0 0 0 0 0 4 128\n",
       " dominance subclass 4 is its own ancestral subclass in file ped.txt line 1"},
      {"PairOfEachOthers", "1 0 0 0 0 0 0 0 0 0\n2 3 0 0 0 0 0 0 0 1\n3 0 2 0 0 0 0 0 0 2\n",
       " dominance subclass 2 is its own ancestral subclass in file ped.txt line 2"},
      {"CycleOverFourSubclasses",
       "1 0 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0 0\n3 0 0 0 0 0 0 0 0 0\n4 0 0 0 0 0 0 0 0 0\n"
       "5 0 0 0 0 6 0 0 0 16\n6 0 0 0 0 0 7 0 0 32\n7 0 0 0 8 0 0 0 0 8\n8 0 0 0 0 0 0 0 5 128\n",
       " dominance subclass 5 is its own ancestral subclass in file ped.txt line 5"},
      {"TwoLines", "3 0 0 0 0 0 0 0 0 0\n5 3 0 0 0 0 0 0 0 1\n3 1 0 0 0 0 0 0 0 1\n",
       " dominance subclass 3 has a second line in file ped.txt line 3"},
      {"AncestorsBeyondTheLinesAndRepeatedAncestors",
       "1 0 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0 0\n3 0 0 0 0 0 0 0 0 0\n4 0 0 0 0 0 0 0 0 0\n"
       "5 2 2 9 0 1 1 0 0 15\n6 5 0 0 0 2 0 0 0 17\n", ""},
      {"WholeReals", "1 0 0 0 0 0 0 0 0 0\n2.0 1 0 0 0 0 0 0 0 1.0\n", ""},
      {"ValuesAfterTheTen", "1 0 0 0 0 0 0 0 0 0 7 x\n", ""},
      {"NineValues", "1 0 0 0 0 0 0 0 0\n2 0 0 0 0 0 0 0 0 0\n",
       " dominance line 1 holds 9 values, a record reads 10: ped.txt"},
      {"LineCutByTheEnd", "1 0 0 0 0 0 0 0 0 0\n2 0 0", " dominance line 2 holds 3 values, a record reads 10: ped.txt"},
      {"SubclassWithoutALine", "1 0 0 0 0 0 0 0 0 0\n3 1 0 0 0 0 0 0 0 1\n",
       " dominance subclass 2 has no line of its own in file ped.txt"},
      {"OnlyTheHighest", "5 0 0 0 0 0 0 0 0 0\n", " dominance subclass 1 has no line of its own in file ped.txt"},
      {"HalfASubclass", "5.5 2 0 0 0 0 0 0 0 1\n", " bad value in ped.txt line 1: 5.5"},
  };
  for (const Case& c : cases) {
    test::group_run run("par_domin", 10, c.file);
    EXPECT_EQ(run.out.stopped, !c.last_line.empty()) << c.name << run.out.out;
    if (c.last_line.empty()) continue;
    const std::string& out = run.out.out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.last_line + "\n") << c.name;
    EXPECT_EQ(run.out.err, " STOP  \n") << c.name;
  }
}

}  // namespace
}  // namespace mv
