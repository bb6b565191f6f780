/*
 * Checks the run settings a fresh run starts with, and how each storage form is set up, indexed,
 * reset and rejected. The dense, hash, packed, row-compressed and linked-list forms are each
 * covered. Bad requests stop the run, and `stop_output` or `plain_stop_output` checks the standard
 * output and the stop line on standard error.
 */
#include <gtest/gtest.h>

#include "matrix/matrix_types.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using test::plain_stop_output;
using test::stop_output;
using StorageTypes = test::fresh_settings;

TEST_F(StorageTypes, SettingsStartWithTheRunValues) {
  const matrix_settings& s = settings();
  // Both sides are compared as doubles, so the expected constants are the exact values the fields
  // hold once widened.
  EXPECT_EQ(static_cast<double>(s.conv_criterion), 1.00000001335143196e-10);
  EXPECT_EQ(s.max_rounds, 1000);
  EXPECT_EQ(s.relax_factor, 1.0f);
  EXPECT_EQ(s.zero_start, 1);
  EXPECT_EQ(s.default_hash_size, 5000);
  EXPECT_EQ(s.hash_growth_factor, 1.5f);
  EXPECT_EQ(static_cast<double>(s.hash_fill_limit), 0.89999997615814209);
  EXPECT_EQ(s.solver_print_level, 2);
  EXPECT_EQ(s.upper_only, 1);
  EXPECT_EQ(s.ija_both_triangles, 0);
}

TEST_F(StorageTypes, InitDensemKeepsOrReallocatesAndAlwaysZeroes) {
  densem a;
  EXPECT_EQ(a.n, 0);
  EXPECT_FALSE(a.x.allocated());
  init_densem(a, 3);
  // Set then add on the same entry gives 7.0+1.5=8.5.
  set_element_densem(7.0, 2, 3, a);
  add_element_densem(1.5, 2, 3, a);
  EXPECT_EQ(get_element_densem(2, 3, a), 8.5);
  const double* before = a.x.data();
  init_densem(a, 3);
  EXPECT_EQ(a.x.data(), before);  // same order: kept
  // Re-initialising at the same order keeps the buffer but zeroes every entry.
  EXPECT_EQ(get_element_densem(2, 3, a), 0.0);
  init_densem(a, 4);
  // Growing to 4 and shrinking back to 3 must still leave a 3-by-3 array of zeros.
  init_densem(a, 3);
  EXPECT_EQ(a.n, 3);
  EXPECT_EQ(a.x.rows(), 3);
  EXPECT_EQ(a.x.cols(), 3);
  for (double v : a.x.vec()) EXPECT_EQ(v, 0.0);
  reset_densem(a);
  EXPECT_EQ(a.n, 0);
  EXPECT_FALSE(a.x.allocated());
}

TEST_F(StorageTypes, InitHashmSizes) {
  sparse_hashm a;
  init_hashm(a, 10);
  // With no size given, the slot count comes from the default hash size in the settings.
  EXPECT_EQ(a.hsize, 5000);
  EXPECT_EQ(a.filled, 0);
  EXPECT_EQ(a.status, 1);
  // Each slot is a column of three rows; the scaling test keeps rows 1 and 2 and zeroes row 3 as
  // the value.
  EXPECT_EQ(a.x.rows(), 3);
  EXPECT_EQ(a.x.cols(), 5000);
  for (double v : a.x.vec()) EXPECT_EQ(v, 0.0);

  sparse_hashm b;
  init_hashm(b, 10, 7);
  EXPECT_EQ(b.x.cols(), 7);
  init_hashm(b, 10);  // keeps its own size
  EXPECT_EQ(b.hsize, 7);
  EXPECT_EQ(b.x.cols(), 7);

  // An explicit size replaces the 5000 slots the hash already had.
  init_hashm(a, 10, 9000);
  EXPECT_EQ(a.hsize, 9000);
  EXPECT_EQ(a.x.cols(), 9000);

  reset_hashm(a);
  EXPECT_EQ(a.n, 0);
  EXPECT_EQ(a.hsize, 0);
  EXPECT_EQ(a.status, 0);
  EXPECT_FALSE(a.x.allocated());
  // After a reset the hash has no size of its own, so the default applies again.
  init_hashm(a, 10);
  EXPECT_EQ(a.hsize, 5000);
}

TEST_F(StorageTypes, InitHashmRejectsASizeBelowOne) {
  sparse_hashm a;
  EXPECT_EQ(stop_output([&] { init_hashm(a, 4, 0); }),
            " init_hashm: hash size below 1:           0\n");
}

TEST_F(StorageTypes, PackedIndexBothOrders) {
  densem_packed a;
  init_densem_packed(a, 4);
  // Order 4 packs 4*5/2 = 10 upper-triangle entries.
  EXPECT_EQ(a.x.size(), 10);
  const struct { int i, j; std::int64_t pos; } cases[] = {
      {1, 1, 1}, {1, 4, 4}, {2, 2, 5}, {3, 4, 9}, {4, 4, 10}, {4, 3, 9}, {2, 3, 6}};
  for (const auto& c : cases) EXPECT_EQ(index_densem_packed(c.i, c.j, a), c.pos) << c.i << c.j;
  set_element_densem_packed(2.0, 3, 4, a);
  add_element_densem_packed(0.5, 3, 4, a);
  EXPECT_EQ(get_element_densem_packed(3, 4, a), 2.5);
  EXPECT_EQ(a.x(9), 2.5);
}

TEST_F(StorageTypes, PackedAccessBelowTheDiagonalStops) {
  densem_packed a;
  init_densem_packed(a, 3);
  const std::string err = " STOP Warning !!! this is an upper-triangular matrix\n";
  // The index function swaps a lower pair, but the element accessors stop instead, and they write
  // nothing on standard output.
  EXPECT_EQ(stop_output([&] { get_element_densem_packed(2, 1, a); }, err), "");
  EXPECT_EQ(stop_output([&] { set_element_densem_packed(1.0, 3, 1, a); }, err), "");
  EXPECT_EQ(stop_output([&] { add_element_densem_packed(1.0, 3, 2, a); }, err), "");
}

TEST_F(StorageTypes, GetElementIjaScansTheRow) {
  // row 1: (1,1)=1, (1,3)=2, (1,3)=9 (a repeat); row 2 empty; row 3: (3,3)=4
  sparse_ija a = test::make_ija({1, 4, 4, 5}, {1, 3, 3, 3}, {1, 2, 9, 4});
  EXPECT_EQ(get_element_ija(1, 3, a), 2.0);  // the first of the repeats
  EXPECT_EQ(get_element_ija(2, 2, a), 0.0);  // empty row
  EXPECT_EQ(get_element_ija(3, 1, a), 0.0);  // no exchange of indices
  EXPECT_EQ(get_element_ija(3, 3, a), 4.0);
  reset_ija(a);
  EXPECT_FALSE(a.ia.allocated() || a.ja.allocated() || a.a.allocated());
  // Clearing a matrix that was already reset is allowed, and leaves the element count at zero.
  clear_ija(a);  // nothing to release
  EXPECT_EQ(a.nel, 0);
}

TEST_F(StorageTypes, InitLlZeroesOrStops) {
  sparse_ll a;
  init_ll(a, 3);
  ASSERT_EQ(a.rows.size(), 3);
  ll_node extra;
  extra.val = 5.0f;
  a.rows(2).val = 3.0f;
  a.rows(2).next = &extra;
  // Re-initialising at the same order walks each row's chain and zeroes every node, including the
  // one linked in by hand.
  init_ll(a, 3);
  EXPECT_EQ(a.rows(2).val, 0.0f);
  EXPECT_EQ(extra.val, 0.0f);  // the whole list is walked
  // A new order is refused with a plain stop.
  EXPECT_EQ(plain_stop_output([&] { init_ll(a, 4); }), " reset in sparse_ll not yet implemented\n");
}

}  // namespace
}  // namespace mv
