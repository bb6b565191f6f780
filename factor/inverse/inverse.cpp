// Mode 61: the elements of Z = A^-1 on the pattern of the factor, by
// supernodes (blocked_inverse.cpp), written into the caller's values. A
// zeroed pivot gives a zero row and column of Z (the generalized inverse).
#include "factor/inverse/inverse.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "factor/tuning.h"
#include "runtime/allocation.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

namespace {

// Work arrays of reorder_by_rows for a matrix of nze entries, not
// initialised (each is written whole before it is read).
struct regroup_buffers {
  std::vector<i64> counters;
  std::unique_ptr<i64[]> t;
  std::unique_ptr<i32[]> ja;
  std::unique_ptr<double[]> a;
  explicit regroup_buffers(i64 nze)
      : t(scratch_array<i64>(static_cast<std::size_t>(nze) + 1)),
        ja(scratch_array<i32>(static_cast<std::size_t>(std::max<i64>(nze, 1)))),
        a(scratch_array<double>(static_cast<std::size_t>(std::max<i64>(nze, 1)))) {}
};

// Regroups the entries of a row-compressed matrix in place: entry (i, j)
// moves to the row of whichever of i and j has the smaller key (i itself
// when equal), with the other index as its column. Entries sharing a new row
// keep their order; each entry goes to its place through a copy.
void reorder_by_rows(i32 n, view1<const i32> key, vec1<i64>& ia, vec1<i32>& ja,
                     vec1<double>& a, regroup_buffers& buf) {
  const i64 nze = ia(n + 1) - ia(1);
  std::vector<i64>& counters = buf.counters;
  counters.assign(static_cast<std::size_t>(n) + 2, 0);
  i64* t = buf.t.get();
  const i64 base = ia(1) - 1;
  for (i32 i = 1; i <= n; ++i)
    for (i64 pos = ia(i); pos < ia(i + 1); ++pos) {
      const i32 j = ja(pos);
      i32 row = i;
      if (j >= 1 && j <= n && key[i] > key[j]) {
        row = j;
        ja(pos) = i;
      }
      t[pos - base] = row;
      ++counters[row];
    }
  for (i32 k = 1; k <= n; ++k) {
    ia(k + 1) = ia(k) + counters[k];
    counters[k] = ia(k + 1);
  }
  for (i64 pos = ia(n + 1) - 1; pos >= ia(1); --pos) t[pos - base] = --counters[t[pos - base]];
  // Following the permutation's cycles in place would swap across the whole
  // matrix at every step.
  if (nze <= 0) return;
  i32* ja_new = buf.ja.get();
  double* a_new = buf.a.get();
  for (i64 pos = ia(1); pos < ia(n + 1); ++pos) {
    const i64 d = t[pos - base] - ia(1);
    ja_new[d] = ja(pos);
    a_new[d] = a(pos);
  }
  std::copy(ja_new, ja_new + nze, &ja(ia(1)));
  std::copy(a_new, a_new + nze, &a(ia(1)));
}

// Z into the caller's values: every stored (i, j) receives Z(i, j).
void write_inverse_values(const factor_reader& L, view1<const i32> perm,
                          view1<const i32> inv_perm, vec1<i64>& ia, vec1<i32>& ja,
                          vec1<double>& a) {
  const i32 n = L.n;
  regroup_buffers buf(ia(n + 1) - ia(1));
  reorder_by_rows(n, inv_perm, ia, ja, a, buf);
  // Row i now holds the entries whose column is eliminated after i: all on
  // column inv_perm(i) of the factor.
  std::vector<double> q_v(static_cast<std::size_t>(n) + 1, 0.0);
  double* q = q_v.data();
  for (i32 i = 1; i <= n; ++i) {
    const i32 k = inv_perm[i];
    const auto rows = L.rows_of(k);
    const i64 begin = L.col_start[k], end = L.col_start[k + 1];
    // A long column (the trailing block's) is searched for the row's few
    // entries rather than spread out whole.
    bool found = end - begin > tuning::searched_column_ratio * (ia(i + 1) - ia(i)) +
                                   tuning::searched_column_extra;
    for (i64 pos = ia(i); pos < ia(i + 1) && found; ++pos) {
      const i32 j = ja(pos);
      if (j < 1 || j > n) continue;
      if (j == i) {
        a(pos) = L.diag[k];
        continue;
      }
      const i32 m = inv_perm[j];
      const i64 p = end - begin == n - k
                        ? begin + (m - k - 1)
                        : begin + (std::lower_bound(rows.at(begin), rows.at(end), m) -
                                   rows.at(begin));
      found = p >= begin && p < end && rows[p] == m;
      if (found) a(pos) = L.values[p];
    }
    if (found) continue;
    for (i64 p = begin; p < end; ++p) q[perm[rows[p]]] = L.values[p];
    q[i] = L.diag[k];
    for (i64 pos = ia(i); pos < ia(i + 1); ++pos)
      if (ja(pos) >= 1 && ja(pos) <= n) a(pos) = q[ja(pos)];
  }
  std::vector<i32> identity(static_cast<std::size_t>(n) + 1);
  for (i32 i = 0; i <= n; ++i) identity[i] = i;
  reorder_by_rows(n, view1<const i32>(identity.data() + 1), ia, ja, a, buf);
}

}  // namespace

void kelmu_inverse(kelmu_call& c) {
  const i32 n = c.n;
  package_stats& s = c.pkg.stats;
  const i64 nze = s.matrix_nonzeros;
  c.needed_words = factor_layout(n, s).E0 + 5 * i64{n} + nze;
  if (!check_storage(c.mode, c.needed_words, s, c.free_words, c.flag)) return;
  const double t0 = package_clock();
  kelmu_work& w = c.work;
  const factor_view L = view_of_factor(n, w);
  selected_inverse_by_supernodes(L, tuning::inverse_blas_width, &w.dense_panel);
  write_inverse_values(L, w.perm.view(), w.inv_perm.view(), c.ia, c.ja, c.a);
  s.inverse_calls += 1;
  s.inverse_time += package_clock() - t0;
}

}  // namespace mv
