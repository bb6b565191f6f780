/*
 * Tests conversions and copies among the symmetric storage forms: sparse_hashm hash tables,
 * sparse_ija row-compressed arrays (ia row starts, ja columns, a values, all 1-based), dense
 * densem and packed densem_packed. Hash-to-ija output is checked position by position against
 * expected_rows. That helper rebuilds the layout from the table's slots: the diagonal first in
 * each row, then the row's elements in slot order. The both-triangles option is held in settings()
 * and stays on across later calls. The low-level hashia routine and the index checks that stop
 * instead of writing outside come last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "storage_fixtures.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using test::plain_stop_output;
using test::stop_output;
using StorageConvert = test::fresh_settings;

template <class T>
std::vector<T> as_vector(const vec1<T>& v) {
  return std::vector<T>(v.begin(), v.end());
}

sparse_hashm small_table() {  // order 3: (1,1)=4, (1,3)=2, (3,3)=5
  return test::hashm_of(3, {{4.0, 1, 1}, {2.0, 1, 3}, {5.0, 3, 3}});
}

TEST_F(StorageConvert, HashToIjaUpperAndBothTriangles) {
  const sparse_hashm h = small_table();
  sparse_ija j;
  // Row 1 holds (1,1)=4 and (1,3)=2, row 2 only its zero diagonal, and row 3 (3,3)=5. So ia is 1,
  // 3, 4, 5, and nel = 4 counts the zero diagonal.
  convert_hashm_to_ija(j, h);
  EXPECT_EQ(j.n, 3);
  EXPECT_EQ(j.nel, 4);
  EXPECT_EQ(as_vector(j.ia), (std::vector<std::int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(as_vector(j.ja), (std::vector<std::int32_t>{1, 3, 2, 3}));
  EXPECT_EQ(as_vector(j.a), (std::vector<double>{4, 2, 0, 5}));

  // With both triangles, (1,3) is mirrored into row 3 after its diagonal, giving (3,1)=2. Row 3's
  // start no longer moves, but ia(4) becomes 6 and nel 5.
  convert_hashm_to_ija_opt(j, h, 1);
  EXPECT_EQ(settings().ija_both_triangles, 1);
  EXPECT_EQ(j.nel, 5);
  EXPECT_EQ(as_vector(j.ia), (std::vector<std::int64_t>{1, 3, 4, 6}));
  EXPECT_EQ(as_vector(j.ja), (std::vector<std::int32_t>{1, 3, 2, 3, 1}));
  EXPECT_EQ(as_vector(j.a), (std::vector<double>{4, 2, 0, 5, 2}));

  sparse_ija k;
  convert_hashm_to_ija(k, h);  // the switch stays on
  EXPECT_EQ(as_vector(k.ja), (std::vector<std::int32_t>{1, 3, 2, 3, 1}));
  // Passing 0 turns the option off again, back to four elements.
  convert_hashm_to_ija_opt(k, h, 0);
  EXPECT_EQ(k.nel, 4);
}

TEST_F(StorageConvert, EmptyTableGivesZeroDiagonal) {
  sparse_hashm h;
  init_hashm(h, 4);
  sparse_ija j;
  convert_hashm_to_ija(j, h);
  // An empty table still yields one zero diagonal element per row: four rows, four elements.
  EXPECT_EQ(j.nel, 4);
  EXPECT_EQ(as_vector(j.ia), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(as_vector(j.ja), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(as_vector(j.a), (std::vector<double>(4, 0.0)));
}

// Rows as the conversion must lay them out: diagonal first, then the row's
// elements in slot order (and, both triangles, the mirrored ones where their
// slot comes).
std::vector<std::vector<std::pair<int, double>>> expected_rows(const sparse_hashm& h, bool both) {
  // Entry 0 is unused, so rows are indexed 1 to n. Each row starts with its diagonal set to 0,
  // which is overwritten if the table holds it.
  std::vector<std::vector<std::pair<int, double>>> rows(h.n + 1);
  for (int i = 1; i <= h.n; ++i) rows[i].push_back({i, 0.0});
  for (std::int64_t k = 1; k <= h.hsize; ++k) {
    // Slot k keeps row, column and value in x(1,k), x(2,k) and x(3,k); row 0 marks an empty slot.
    const int i = int(h.x(1, k)), j = int(h.x(2, k));
    if (i == 0) continue;
    if (i == j) rows[i][0].second = h.x(3, k);
    if (i < j) rows[i].push_back({j, h.x(3, k)});
    if (i < j && both) rows[j].push_back({i, h.x(3, k)});
  }
  return rows;
}

TEST_F(StorageConvert, HashToIjaKeepsSlotOrderAndMatchesDense) {
  for (int both = 0; both <= 1; ++both) {
    const densem d = test::random_symmetric(60, 0.15, 11);
    sparse_hashm h = test::upper_hashm(d, 12);
    // Remove a few diagonal elements: their rows still start with a 0.
    for (int i : {5, 17}) set_element_hashm(0.0, i, i, h);
    sparse_ija j;
    convert_hashm_to_ija_opt(j, h, both);
    const auto rows = expected_rows(h, both == 1);
    std::int64_t p = 1;
    for (int i = 1; i <= h.n; ++i) {
      // p walks every position in order, so each row must start where the previous one ended and
      // list exactly the expected columns and values.
      ASSERT_EQ(j.ia(i), p);
      for (auto [c, v] : rows[i]) {
        ASSERT_EQ(j.ja(p), c) << "row " << i;
        ASSERT_EQ(j.a(p), v);
        ++p;
      }
    }
    EXPECT_EQ(j.ia(h.n + 1), j.nel + 1);
    EXPECT_EQ(p, j.nel + 1);
    // Back to dense: both triangles equal the reference.
    densem back;
    convert_ija_to_densem(back, j);
    densem ref = d;
    // The reference drops the two removed diagonals because the table no longer holds them.
    ref.x(5, 5) = ref.x(17, 17) = 0.0;
    EXPECT_EQ(back.x.vec(), ref.x.vec());
    convert_hashm_to_densem(back, h);
    EXPECT_EQ(back.x.vec(), ref.x.vec());
  }
}

TEST_F(StorageConvert, DenseToIjaAndHash) {
  densem d;
  init_densem(d, 2);
  d.x(1, 2) = d.x(2, 1) = 1.0;
  sparse_ija j;
  convert_densem_to_ija(j, d);
  // Row 1 is (1,1)=0 and (1,2)=1, and row 2 is (2,2)=0. The dense-to-ija form also keeps zero
  // diagonals.
  EXPECT_EQ(as_vector(j.ia), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(as_vector(j.ja), (std::vector<std::int32_t>{1, 2, 2}));
  EXPECT_EQ(as_vector(j.a), (std::vector<double>{0, 1, 0}));

  const densem r = test::random_symmetric(30, 0.2, 3);
  sparse_hashm h;
  convert_densem_to_hashm(h, r);
  std::int64_t upper_nonzeros = 0;
  for (int i = 1; i <= 30; ++i)
    for (int c = i; c <= 30; ++c) {
      upper_nonzeros += r.x(i, c) != 0.0;
      ASSERT_EQ(get_element_hashm(i, c, h), r.x(i, c));
    }
  // filled counts only the upper-triangle nonzeros, since zero elements get no slot.
  EXPECT_EQ(h.filled, upper_nonzeros);
  convert_densem_to_ija(j, r);
  densem back;
  convert_ija_to_densem(back, j);
  EXPECT_EQ(back.x.vec(), r.x.vec());
}

TEST_F(StorageConvert, SlotsBelowTheDiagonalAreNotPlaced) {
  // After the full-storage option a table may hold (2,1) beside (1,2): the
  // row-compressed form keeps neither a place nor a value for it.
  sparse_hashm h;
  init_hashm(h, 2);
  add_element_hashm(4.0, 2, 1, h, "full");
  add_element_hashm(3.0, 1, 2, h);
  sparse_ija j;
  convert_hashm_to_ija(j, h);
  // The (2,1) slot is dropped, so three elements remain: the two diagonals and (1,2)=3.
  EXPECT_EQ(j.nel, 3);
  EXPECT_EQ(as_vector(j.ia), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(as_vector(j.ja), (std::vector<std::int32_t>{1, 2, 2}));
  EXPECT_EQ(as_vector(j.a), (std::vector<double>{0, 3, 0}));
  convert_hashm_to_ija_opt(j, h, 1);
  // With both triangles, only (1,2) is mirrored, so row 2 gets (2,1)=3, never the stored 4.
  EXPECT_EQ(j.nel, 4);
  EXPECT_EQ(as_vector(j.ia), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_EQ(as_vector(j.ja), (std::vector<std::int32_t>{1, 2, 2, 1}));
  EXPECT_EQ(as_vector(j.a), (std::vector<double>{0, 3, 0, 3}));
}

TEST_F(StorageConvert, DenseFromLowerElementsAndMirroredSlots) {
  // A stored element below the diagonal is ignored by ija -> dense.
  const sparse_ija j = test::make_ija({1, 3, 4}, {1, 2, 1}, {1, 2, 7});
  densem d;
  convert_ija_to_densem(d, j);
  EXPECT_EQ(d.x.vec(), (std::vector<double>{1, 2, 2, 0}));
  // hash -> dense mirrors every slot: (1,2) and (2,1) add up in both places.
  sparse_hashm h;
  init_hashm(h, 2);
  add_element_hashm(3.0, 1, 2, h, "full");
  add_element_hashm(4.0, 2, 1, h);
  convert_hashm_to_densem(d, h);
  // Both slots are mirrored and added, so each off-diagonal place holds 3 + 4 = 7.
  EXPECT_EQ(d.x.vec(), (std::vector<double>{0, 7, 7, 0}));
}

TEST_F(StorageConvert, IjaToHashKeepsEveryElement) {
  const densem d = test::random_symmetric(40, 0.3, 8);
  sparse_ija j;
  convert_densem_to_ija(j, d);
  sparse_hashm h;
  convert_ija_to_hashm(h, j);
  EXPECT_EQ(h.status, 1);
  // filled equals nel, so the zero diagonals held by the ija form also get slots.
  EXPECT_EQ(h.filled, j.nel);
  for (int i = 1; i <= j.n; ++i)
    for (std::int64_t k = j.ia(i); k < j.ia(i + 1); ++k) ASSERT_EQ(get_element_hashm(i, j.ja(k), h), j.a(k));
}

TEST_F(StorageConvert, Copies) {
  const densem d = test::random_symmetric(5, 0.5, 1);
  densem d2;
  copy_densem(d2, d);
  EXPECT_EQ(d2.n, 5);
  EXPECT_EQ(d2.x.vec(), d.x.vec());

  densem_packed p, p2;
  init_densem_packed(p, 3);
  for (int k = 1; k <= 6; ++k) p.x(k) = k;  // rows (1 2 3), (4 5), (6)
  copy_densem_packed(p2, p);
  EXPECT_EQ(as_vector(p2.x), as_vector(p.x));
  densem full;
  convert_densem_packed_to_densem(full, p);
  // The packed rows are expanded symmetrically; listed column-major as 1,2,3 / 2,4,5 / 3,5,6.
  EXPECT_EQ(full.x.vec(), (std::vector<double>{1, 2, 3, 2, 4, 5, 3, 5, 6}));

  sparse_ija j, j2;
  convert_densem_to_ija(j, d);
  copy_ija(j2, j);
  EXPECT_EQ(j2.n, j.n);
  EXPECT_EQ(j2.nel, j.nel);
  EXPECT_EQ(as_vector(j2.ia), as_vector(j.ia));
  EXPECT_EQ(as_vector(j2.ja), as_vector(j.ja));
  EXPECT_EQ(as_vector(j2.a), as_vector(j.a));
}

TEST_F(StorageConvert, CopyHashByStatus) {
  const densem d = test::random_symmetric(50, 0.2, 4);
  sparse_hashm a = test::upper_hashm(d, 2);
  sparse_hashm b;
  copy_hashm(b, a);  // status 1: an identical table
  EXPECT_EQ(b.n, a.n);
  EXPECT_EQ(b.hsize, a.hsize);
  EXPECT_EQ(b.filled, a.filled);
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.x.vec(), a.x.vec());

  // status 2: packed and sorted; the copy is a fresh table in hash order.
  pack_table(a.x, a.hsize, 3, a.filled);
  sort_table_columns(a.x, a.hsize, 3, a.filled, 3, hash_sort_keys, 2);
  a.status = 2;
  sparse_hashm c;
  copy_hashm(c, a);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.hsize, 5000);
  const sparse_hashm fresh = test::upper_hashm(d, 2);
  for (int i = 1; i <= 50; ++i)
    for (int j = i; j <= 50; ++j) ASSERT_EQ(get_element_hashm(i, j, c), d.x(i, j));
  // Every diagonal element exists in the copy, as the conversion adds them.
  EXPECT_EQ(c.filled, fresh.filled);

  sparse_hashm empty;
  // An uninitialised source table stops the copy with this message.
  EXPECT_EQ(plain_stop_output([&] { copy_hashm(c, empty); }), " sparse_hashm matrix empty\n");
}

TEST_F(StorageConvert, HashiaEmptiesSlotsOverTheOrder) {
  mat1<double> x(3, 4);
  // Each slot is (row, column, value). The order is 2, so the slots (3,1) and (1,3) have an index
  // over 2.
  const double slots[4][3] = {{1, 1, 1.5}, {3, 1, 2.5}, {1, 3, 3.5}, {2, 2, 4.5}};
  for (int k = 1; k <= 4; ++k)
    for (int r = 1; r <= 3; ++r) x(r, k) = slots[k - 1][r - 1];
  vec1<std::int64_t> ia(3);
  vec1<std::int32_t> ja(4);
  vec1<double> a(4);
  console_capture cap;
  // The two out-of-range slots are emptied and their count is reported. The rows are built from
  // the rest: (1,1)=1.5 in row 1 and (2,2)=4.5 in row 2.
  hashia(x, 4, 2, ia, ja, a, 2);
  EXPECT_EQ(cap.out_text(),
            "            2 elements in HASH->IJA conversion had index(es) over            2\n");
  EXPECT_EQ(x(1, 2), 0.0);
  EXPECT_EQ(x(1, 3), 0.0);
  EXPECT_EQ(as_vector(ia), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(ja(1), 1);
  EXPECT_EQ(ja(2), 2);
  EXPECT_EQ(a(1), 1.5);
  EXPECT_EQ(a(2), 4.5);
}

TEST_F(StorageConvert, HashiaRoomForTheElements) {
  // Both triangles as they stand, in slot order: three elements.
  mat1<double> x(3, 5);
  // Slot order: (2,1)=1, an empty slot, (1,2)=2, (2,2)=3, then (1,1)=4.
  const double slots[5][3] = {{2, 1, 1}, {0, 0, 0}, {1, 2, 2}, {2, 2, 3}, {1, 1, 4}};
  for (int k = 1; k <= 5; ++k)
    for (int r = 1; r <= 3; ++r) x(r, k) = slots[k - 1][r - 1];
  vec1<std::int64_t> ia(3);
  vec1<std::int32_t> ja(4);
  vec1<double> a(4);
  // A last argument of 3 stops the call; 4 is accepted.
  EXPECT_EQ(plain_stop_output([&] { hashia(x, 5, 2, ia, ja, a, 3); }),
            " Too small parameter m in hashia:should be >            5\n");
  hashia(x, 5, 2, ia, ja, a, 4);
  // Row 1 gets (1,2)=2 then (1,1)=4, and row 2 gets (2,1)=1 then (2,2)=3. Each row is in slot
  // order, with no diagonal moved first.
  EXPECT_EQ(as_vector(ia), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_EQ(as_vector(ja), (std::vector<std::int32_t>{2, 1, 1, 2}));
  EXPECT_EQ(as_vector(a), (std::vector<double>{2, 4, 1, 3}));
}

TEST_F(StorageConvert, IndexChecksStopInsteadOfWritingOutside) {
  sparse_hashm h;
  init_hashm(h, 3);
  // Column 5 lies outside order 3. Both conversions must stop with row, column and order in the
  // message.
  add_element_hashm(1.0, 1, 5, h);
  sparse_ija j;
  EXPECT_EQ(stop_output([&] { convert_hashm_to_ija(j, h); }),
            " convert_hashm_to_ija: element outside the matrix:           1           5"
            "           3\n");
  densem d;
  EXPECT_EQ(stop_output([&] { convert_hashm_to_densem(d, h); }),
            " convert_hashm_to_densem: element outside the matrix:           1           5"
            "           3\n");
}

}  // namespace
}  // namespace mv
