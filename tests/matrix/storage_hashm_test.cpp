/*
 * Tests the open-addressed table of sparse_hashm, whose columns are slots holding row, column and
 * value, with row 0 marking an empty slot. Keys start at an address from the weighted sum of their
 * entries and probe 17 slots on after a collision. hash_search either looks up a key, returns
 * where it would go or inserts it, and element set/get must land in the slots it picks.
 * add_element_hashm grows the table by half once it is 0.9 full, or when probing fails,
 * reinserting slots in order; set_element_hashm stops instead. pack_table and sort_table_columns,
 * used when solving, are tested directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "matrix/hashm.h"
#include "storage_test_util.h"

namespace mv {
namespace {

using test::plain_stop_output;
using test::stop_output;
using StorageHashm = test::fresh_settings;

// Slot of (i,j) in a's table, found by scanning every slot (0 when absent).
std::int64_t slot_of(const sparse_hashm& a, int i, int j) {
  for (std::int64_t k = 1; k <= a.hsize; ++k)
    if (a.x(1, k) == i && a.x(2, k) == j) return k;
  return 0;
}

// Counts the slots whose row is nonzero.
std::int64_t occupied(const sparse_hashm& a) {
  std::int64_t n = 0;
  for (std::int64_t k = 1; k <= a.hsize; ++k) n += a.x(1, k) != 0.0;
  return n;
}

// Order 1000 still gets 5000 slots; e.g. (1,1): 433 + 1039 = 1472, slot 1473, and (2,3): 3983,
// slot 3984.
TEST_F(StorageHashm, StartSlotsOfMatrixKeys) {
  // start = (433 i + 1039 j) mod 5000 + 1
  const struct { int i, j; std::int64_t slot; } cases[] = {
      {1, 1, 1473}, {2, 3, 3984}, {5, 5, 2361}, {1000, 1000, 2001}};
  for (const auto& c : cases) {
    sparse_hashm a;
    init_hashm(a, 1000);
    add_element_hashm(1.0, c.i, c.j, a);
    EXPECT_EQ(slot_of(a, c.i, c.j), c.slot) << c.i << "," << c.j;
  }
}

TEST_F(StorageHashm, CollisionProbesSeventeenSlotsOn) {
  // Another key whose address is also 1472 mod 5000: 433 i + 1039 j = 1472 + 5000 t.
  int ci = 0, cj = 0;
  // Searches for a second upper-triangle key whose address is also 1472.
  for (int i = 1; i < 200 && ci == 0; ++i)
    for (int j = i; j < 5000; ++j)
      if ((433 * i + 1039 * j) % 5000 == 1472 && !(i == 1 && j == 1)) {
        ci = i;
        cj = j;
        break;
      }
  ASSERT_NE(ci, 0);
  sparse_hashm a;
  init_hashm(a, 5000);
  add_element_hashm(1.0, ci, cj, a);
  // The first key takes 1473, so (1,1) probes to 1473 + 17 = 1490.
  add_element_hashm(2.0, 1, 1, a);
  EXPECT_EQ(slot_of(a, ci, cj), 1473);
  EXPECT_EQ(slot_of(a, 1, 1), 1490);
  EXPECT_EQ(get_element_hashm(1, 1, a), 2.0);
}

TEST_F(StorageHashm, HashSearchModes) {
  sparse_hashm a;
  init_hashm(a, 10);
  const double key[2] = {2, 3};
  // Mode 0 looks a key up and returns 0 when it is absent.
  EXPECT_EQ(hash_search(key, 2, a.x, a.hsize, 3, 0, a.filled), 0);  // absent
  EXPECT_EQ(a.filled, 0);
  // Mode 2 returns the free slot without writing to it or counting it.
  EXPECT_EQ(hash_search(key, 2, a.x, a.hsize, 3, 2, a.filled), 3984);  // where it would go
  EXPECT_EQ(a.filled, 0);
  EXPECT_EQ(a.x(1, 3984), 0.0);
  // Mode 1 writes the key into rows 1 and 2 and counts it.
  EXPECT_EQ(hash_search(key, 2, a.x, a.hsize, 3, 1, a.filled), 3984);  // inserted
  EXPECT_EQ(a.filled, 1);
  EXPECT_EQ(a.x(1, 3984), 2.0);
  EXPECT_EQ(a.x(2, 3984), 3.0);
  EXPECT_EQ(hash_search(key, 2, a.x, a.hsize, 3, 0, a.filled), 3984);  // present
  // A general key of three entries: address 433*1 + 1039*2 + 53*3 = 2670.
  mat1<double> t(4, 100);
  std::int64_t filled = 0;
  const double k3[3] = {1, 2, 3};
  // Slot 2670 mod 100 + 1 = 71; the three key entries take rows 1 to 3 of the 4.
  EXPECT_EQ(hash_search(k3, 3, t, 100, 4, 1, filled), 2670 % 100 + 1);
  EXPECT_EQ(t(3, 71), 3.0);
}

TEST_F(StorageHashm, MatrixElementsGoWhereTheGeneralSearchPutsThem) {
  // set/get of elements against hash_search with the key (i, j) on a twin
  // table: the same slots, also for indices whose address passes 2^32,
  // tables smaller than the probe step and probes that wrap past the end.
  std::mt19937 rng(17);
  const std::int32_t top = 2147483647;
  for (std::int64_t size : {1, 5, 16, 17, 18, 34, 101, 5000}) {
    for (std::int32_t range : {50, top}) {
      std::uniform_int_distribution<std::int32_t> idx(1, range);
      sparse_hashm a, twin;
      init_hashm(a, 100, size);
      init_hashm(twin, 100, size);
      std::vector<std::pair<std::int32_t, std::int32_t>> stored;
      // Up to three keys per slot overfill the small tables, so failed inserts (-1) are also
      // covered.
      for (int k = 0; k < 3 * size && k < 400; ++k) {
        std::int32_t i = idx(rng), j = idx(rng);
        if (j < i) std::swap(i, j);
        const double key[2] = {double(i), double(j)};
        const std::int64_t slot = hash_search(key, 2, twin.x, twin.hsize, 3, 1, twin.filled);
        if (slot == -1) {
          // set_element_hashm stops where hash_search fails; it never grows the table.
          EXPECT_EQ(plain_stop_output([&] { set_element_hashm(1.0, i, j, a); }),
                    " hash matrix too small\n");
          continue;
        }
        // Row 3 of the twin holds the value, as in the tested table.
        twin.x(3, slot) = k + 1.0;
        set_element_hashm(k + 1.0, i, j, a);
        stored.emplace_back(i, j);
      }
      ASSERT_EQ(a.x.vec(), twin.x.vec()) << size << " " << range;
      EXPECT_EQ(a.filled, twin.filled);
      for (auto [i, j] : stored) {
        const double key[2] = {double(i), double(j)};
        ASSERT_EQ(get_element_hashm(i, j, a),
                  twin.x(3, hash_search(key, 2, twin.x, twin.hsize, 3, 0, twin.filled)));
      }
    }
  }
  // A large pair: 1472 x (2^31 - 1) = 3161095928384, 3384 mod 5000.
  sparse_hashm a;
  init_hashm(a, 10);
  set_element_hashm(2.0, top, top, a);
  // Slot 3384 + 1.
  EXPECT_EQ(slot_of(a, top, top), 3385);
  EXPECT_EQ(get_element_hashm(top, top, a), 2.0);
}

TEST_F(StorageHashm, ProbeLimitOnACycleOfTakenSlots) {
  // With 17 slots the step 17 comes back to the same slot: one key fills the
  // cycle and every other key with the same start fails after 5000 probes.
  sparse_hashm a;
  init_hashm(a, 100, 17);
  add_element_hashm(1.0, 1, 1, a);  // address 1472, start 1472 mod 17 + 1 = 11
  int ci = 0, cj = 0;
  for (int j = 2; j < 100 && ci == 0; ++j)
    if ((433 + 1039 * j) % 17 == 1472 % 17) ci = 1, cj = j;
  ASSERT_NE(ci, 0);
  const double key[2] = {static_cast<double>(ci), static_cast<double>(cj)};
  // Fails, and the failed insert is not counted.
  EXPECT_EQ(hash_search(key, 2, a.x, a.hsize, 3, 1, a.filled), -1);
  EXPECT_EQ(a.filled, 1);
  EXPECT_EQ(plain_stop_output([&] { set_element_hashm(1.0, ci, cj, a); }), " hash matrix too small\n");
  // add grows instead (the fill test would not: 2/17 < 0.9).
  console_capture cap;
  // Grows from 17 to 25 (17 times 1.5, rounded down), and the new key is placed in the larger
  // table.
  add_element_hashm(4.0, ci, cj, a);
  EXPECT_EQ(cap.out_text(), " hash matrix increased from           17 to           25\n");
  EXPECT_EQ(a.hsize, 25);
  EXPECT_EQ(get_element_hashm(ci, cj, a), 4.0);
  EXPECT_EQ(get_element_hashm(1, 1, a), 1.0);
}

// Add sums into an existing key, makes a slot even for zero, and drops lower-triangle keys.
TEST_F(StorageHashm, AddSumsKeepsZerosAndDropsTheLowerTriangle) {
  sparse_hashm a;
  init_hashm(a, 10);
  add_element_hashm(1.0, 2, 5, a);
  add_element_hashm(2.0, 2, 5, a);
  EXPECT_EQ(a.filled, 1);
  EXPECT_EQ(get_element_hashm(2, 5, a), 3.0);
  add_element_hashm(0.0, 4, 4, a);  // a zero still makes its slot
  EXPECT_EQ(a.filled, 2);
  EXPECT_NE(slot_of(a, 4, 4), 0);
  add_element_hashm(2.5, 3, 1, a);
  EXPECT_EQ(a.filled, 2);
  // A lower-triangle get answers 0.
  EXPECT_EQ(get_element_hashm(4, 2, a), 0.0);
  set_element_hashm(7.0, 3, 1, a);  // ignored below the diagonal
  EXPECT_EQ(a.filled, 2);
  set_element_hashm(7.0, 2, 5, a);
  // Set also inserts a new upper key, so filled rises to 3.
  set_element_hashm(6.0, 1, 2, a);
  EXPECT_EQ(get_element_hashm(2, 5, a), 7.0);
  EXPECT_EQ(get_element_hashm(1, 2, a), 6.0);
  EXPECT_EQ(a.filled, 3);
}

TEST_F(StorageHashm, FullStorageOptionHoldsForTheRestOfTheRun) {
  sparse_hashm a, b;
  init_hashm(a, 10);
  init_hashm(b, 10);
  // The "fu" option switches the upper-only setting off for every table until settings are reset.
  add_element_hashm(2.5, 3, 1, a, "fu");
  EXPECT_EQ(settings().upper_only, 0);
  EXPECT_NE(slot_of(a, 3, 1), 0);
  add_element_hashm(1.5, 4, 2, b);  // another table, no option
  EXPECT_NE(slot_of(b, 4, 2), 0);
  add_element_hashm(1.0, 5, 2, b, "Full");  // 'F' is not 'f', but the switch stays off
  EXPECT_EQ(settings().upper_only, 0);
  // get still answers 0 below the diagonal, though the slot exists.
  EXPECT_EQ(get_element_hashm(3, 1, a), 0.0);  // get still answers 0 below the diagonal
}

TEST_F(StorageHashm, GrowthAt4500And6750Elements) {
  sparse_hashm a;
  init_hashm(a, 200);
  std::vector<std::pair<int, int>> keys;
  // The first 6750 upper keys of order 200, row by row.
  for (int i = 1; i <= 200 && keys.size() < 6750; ++i)
    for (int j = i; j <= 200 && keys.size() < 6750; ++j) keys.emplace_back(i, j);
  console_capture cap;
  for (std::size_t k = 0; k < 4499; ++k) add_element_hashm(k + 1.0, keys[k].first, keys[k].second, a);
  EXPECT_EQ(a.hsize, 5000);
  EXPECT_EQ(cap.out_text(), "");
  // 4500 of 5000 slots reaches 0.9, so the 4500th add grows the table; 4499 did not.
  add_element_hashm(4500.0, keys[4499].first, keys[4499].second, a);
  EXPECT_EQ(cap.out_text(), " hash matrix increased from         5000 to         7500\n");
  EXPECT_EQ(a.hsize, 7500);
  EXPECT_EQ(a.x.cols(), 7500);
  EXPECT_EQ(a.filled, 4500);
  EXPECT_EQ(a.status, 1);
  cap.clear();
  for (std::size_t k = 4500; k < 6749; ++k) add_element_hashm(k + 1.0, keys[k].first, keys[k].second, a);
  EXPECT_EQ(a.hsize, 7500);
  // 6750 of 7500 is again 0.9.
  add_element_hashm(6750.0, keys[6749].first, keys[6749].second, a);
  EXPECT_EQ(cap.out_text(), " hash matrix increased from         7500 to        11250\n");
  EXPECT_EQ(a.hsize, 11250);
  EXPECT_EQ(a.filled, 6750);
  EXPECT_EQ(occupied(a), 6750);
  // Every key keeps its value across both growths.
  for (std::size_t k = 0; k < keys.size(); ++k)
    ASSERT_EQ(get_element_hashm(keys[k].first, keys[k].second, a), k + 1.0);
}

TEST_F(StorageHashm, GrowthReinsertsInSlotOrder) {
  // A 40-slot table grows on its 36th key (36/40 > 0.899999976). The grown
  // table must equal a 60-slot table filled from the old one slot by slot.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> idx(1, 300);
  std::vector<std::pair<int, int>> keys;
  while (keys.size() < 36) {
    int i = idx(rng), j = idx(rng);
    if (i > j) std::swap(i, j);
    if (std::find(keys.begin(), keys.end(), std::make_pair(i, j)) == keys.end()) keys.emplace_back(i, j);
  }
  sparse_hashm old, ref, a;
  init_hashm(old, 300, 40);
  init_hashm(ref, 300, 60);
  init_hashm(a, 300, 40);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const double key[2] = {double(keys[k].first), double(keys[k].second)};
    old.x(3, hash_search(key, 2, old.x, old.hsize, 3, 1, old.filled)) = k + 1.0;
  }
  // Reinserts old's slots in slot order; &old.x(1, s) reads rows 1 and 2 of slot s as the key,
  // since a slot's rows lie next to each other.
  for (std::int64_t s = 1; s <= old.hsize; ++s)
    if (old.x(1, s) != 0.0)
      ref.x(3, hash_search(&old.x(1, s), 2, ref.x, ref.hsize, 3, 1, ref.filled)) = old.x(3, s);
  console_capture cap;
  for (std::size_t k = 0; k < keys.size(); ++k) add_element_hashm(k + 1.0, keys[k].first, keys[k].second, a);
  EXPECT_EQ(cap.out_text(), " hash matrix increased from           40 to           60\n");
  EXPECT_EQ(a.hsize, 60);
  EXPECT_EQ(a.filled, 36);
  // Equal tables mean growth reinserts from slot 1 upward.
  EXPECT_EQ(a.x.vec(), ref.x.vec());
}

TEST_F(StorageHashm, TinyTablesStillGrow) {
  sparse_hashm a;
  // One slot: each add grows the table by one, since 1.5 times rounds down too low.
  init_hashm(a, 5, 1);
  console_capture cap;
  add_element_hashm(1.0, 1, 1, a);
  add_element_hashm(2.0, 1, 2, a);
  add_element_hashm(3.0, 2, 2, a);
  EXPECT_EQ(cap.out_text(),
            " hash matrix increased from            1 to            2\n"
            " hash matrix increased from            2 to            3\n"
            " hash matrix increased from            3 to            4\n");
  EXPECT_EQ(get_element_hashm(1, 1, a), 1.0);
  EXPECT_EQ(get_element_hashm(1, 2, a), 2.0);
  EXPECT_EQ(get_element_hashm(2, 2, a), 3.0);
}

TEST_F(StorageHashm, RandomInsertionsMatchAMapAcrossGrowths) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> idx(1, 400);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  std::map<std::pair<int, int>, double> ref;
  sparse_hashm a;
  init_hashm(a, 400);
  console_capture cap;
  // Lower-triangle pairs are passed too; add drops them, so ref records only i <= j.
  for (int k = 0; k < 60000; ++k) {
    const int i = idx(rng), j = idx(rng);
    const double v = val(rng);
    add_element_hashm(v, i, j, a);
    if (i <= j) ref[{i, j}] += v;
    // Every seventh upper pair is added twice to check summing on repeats.
    if (k % 7 == 0 && i <= j) {  // a repeat of the same pair
      add_element_hashm(v, i, j, a);
      ref[{i, j}] += v;
    }
  }
  // Each growth is 1.5 times, rounded down.
  EXPECT_GE(a.hsize, 25312);  // four growths at least: 5000, 7500, 11250, 16875, 25312
  EXPECT_EQ(a.filled, static_cast<std::int64_t>(ref.size()));
  EXPECT_EQ(occupied(a), a.filled);
  for (const auto& [key, v] : ref) ASSERT_EQ(get_element_hashm(key.first, key.second, a), v);
  for (std::int64_t k = 1; k <= a.hsize; ++k)
    if (a.x(1, k) != 0.0) {
      // Every stored key is in the upper triangle.
      ASSERT_LE(a.x(1, k), a.x(2, k));
    }
}

TEST_F(StorageHashm, RefusesATableThatIsNotReady) {
  sparse_hashm a;
  // A default-made table is refused with this message.
  EXPECT_EQ(plain_stop_output([&] { add_element_hashm(1.0, 1, 1, a); }),
            " Structure sparse_hashm not ready; probably destroyed by solving\n");
  init_hashm(a, 3);
  // Status 2 is the sorted state left by solving.
  a.status = 2;
  EXPECT_EQ(plain_stop_output([&] { get_element_hashm(1, 1, a); }),
            " Structure sparse_hashm not ready; probably sorted\n");
  EXPECT_EQ(plain_stop_output([&] { set_element_hashm(1.0, 1, 1, a); }),
            " Structure sparse_hashm not ready; probably sorted\n");
}

TEST(StoragePackTable, MovesOccupiedColumnsToTheFront) {
  mat1<double> t(3, 5);
  const double rows[5] = {4, 0, 6, 0, 8};
  for (int k = 1; k <= 5; ++k)
    if (rows[k - 1] != 0) t(1, k) = rows[k - 1], t(2, k) = 10 * k, t(3, k) = 0.5 * k;
  // Occupied columns move to the front in their order, the rest become zero; the expected vector
  // lists the table column by column.
  pack_table(t, 5, 3, 3);
  const std::vector<double> expect = {4, 10, 0.5, 6, 30, 1.5, 8, 50, 2.5, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(t.vec(), expect);
}

TEST(StoragePackTable, RandomPatternsKeepOrder) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    const int ncols = 1 + trial % 40;
    mat1<double> t(3, ncols);
    std::vector<std::vector<double>> kept;
    for (int k = 1; k <= ncols; ++k)
      if (rng() % 3 != 0) {
        t(1, k) = k, t(2, k) = rng() % 100 + 1, t(3, k) = rng() % 7;
        kept.push_back({t(1, k), t(2, k), t(3, k)});
      }
    // The count of occupied columns is passed in.
    pack_table(t, ncols, 3, static_cast<std::int64_t>(kept.size()));
    for (int k = 1; k <= ncols; ++k)
      for (int r = 1; r <= 3; ++r)
        ASSERT_EQ(t(r, k), k <= int(kept.size()) ? kept[k - 1][r - 1] : 0.0) << trial;
  }
}

TEST(StorageSortTableColumns, SortsByRowThenColumn) {
  mat1<double> t(3, 6);
  const double keys[4][2] = {{3, 4}, {1, 2}, {1, 1}, {2, 2}};
  for (int k = 1; k <= 4; ++k) t(1, k) = keys[k - 1][0], t(2, k) = keys[k - 1][1], t(3, k) = k;
  // Sorts the 4 filled columns of 6 by row, then column, carrying the value row; the 2 empty
  // columns stay zero.
  sort_table_columns(t, 6, 3, 4, 3, hash_sort_keys, 2);
  const std::vector<double> expect = {1, 1, 3, 1, 2, 2, 2, 2, 4, 3, 4, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(t.vec(), expect);
}

TEST(StorageSortTableColumns, LargeTablesOfEveryShape) {
  // Sorted, reversed, organ-pipe and random key sequences of 20000 columns.
  const int n = 20000;
  std::mt19937 rng(9);
  std::vector<std::vector<int>> orders(4, std::vector<int>(n));
  for (int k = 0; k < n; ++k) {
    orders[0][k] = k;
    orders[1][k] = n - 1 - k;
    orders[2][k] = k < n / 2 ? 2 * k : 2 * (n - 1 - k) + 1;
    orders[3][k] = k;
  }
  std::shuffle(orders[3].begin(), orders[3].end(), rng);
  for (const auto& order : orders) {
    mat1<double> t(3, n);
    for (int k = 1; k <= n; ++k) {
      const int key = order[k - 1];
      // Row key/100 + 1 and column key%100 + 1 order the pairs as key orders them, so after
      // sorting row 3 must read 0 to n - 1.
      t(1, k) = key / 100 + 1, t(2, k) = key % 100 + 1, t(3, k) = key;
    }
    sort_table_columns(t, n, 3, n, 3, hash_sort_keys, 2);
    for (int k = 1; k <= n; ++k) ASSERT_EQ(t(3, k), k - 1.0);
  }
}

}  // namespace
}  // namespace mv
