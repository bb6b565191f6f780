// Mode 60: the elements of Z = A^-1 on the caller's pattern, both
// triangles, row by row from the last, from the factor's pattern by rows; the
// factor stays as it is.
#include <algorithm>
#include <utility>
#include <vector>

#include "factor/inverse/inverse.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

void kelmu_inverse_new(kelmu_call& c) {
  const i32 n = c.n;
  package_stats& s = c.pkg.stats;
  const i64 nnzl = s.factor_nonzeros;
  const i64 E0 = factor_layout(n, s).E0;
  const i64 T0 = odd_word(E0 + nnzl + n);
  const i64 U0 = T0 + 2 * (nnzl + n);
  const i64 V0 = U0 + 2 * i64{n};
  const i64 W0 = odd_word(V0 + 4 * i64{n} + 1 + nnzl);
  c.needed_words = W0 + 2 * i64{n};
  if (!check_storage(c.mode, c.needed_words, s, c.free_words, c.flag)) return;
  const double t0 = package_clock();
  const kelmu_work& w = c.work;
  const factor_reader L = view_of_factor(n, w);
  const view1<const i64> col_start = L.col_start;
  const view1<const double> values = L.values, diag = L.diag;
  const view1<const i32> perm = w.perm.view(), inv_perm = w.inv_perm.view();

  // The factor's pattern by rows: for row i the columns j < i holding it.
  std::vector<i64> lstart(static_cast<std::size_t>(n) + 2, 0);
  std::vector<i32> lentry(static_cast<std::size_t>(std::max<i64>(nnzl, 1)));
  std::vector<i64> counters(static_cast<std::size_t>(n) + 2, 0);
  for (i32 j = 1; j <= n; ++j)
    for (i64 p = col_start[j]; p < col_start[j + 1]; ++p) ++counters[L.rows_of(j)[p]];
  lstart[1] = 1;
  for (i32 i = 1; i <= n; ++i) lstart[i + 1] = lstart[i] + counters[i];
  for (i32 i = 1; i <= n; ++i) counters[i] = lstart[i];
  for (i32 j = 1; j <= n; ++j)
    for (i64 p = col_start[j]; p < col_start[j + 1]; ++p) lentry[counters[L.rows_of(j)[p]]++ - 1] = j;

  // Row by row from the last: slots of column j collect Z(i, j) for the rows
  // i of its pattern (e = row, v = value); zd = diagonal of Z.
  const i64 nslots = nnzl;
  std::vector<i32> e(static_cast<std::size_t>(nslots) + 1, 0);
  std::vector<double> v(static_cast<std::size_t>(nslots) + 1, 0.0);
  std::vector<double> zd(static_cast<std::size_t>(n) + 1, 0.0), cd(zd);
  std::vector<i32> touched;
  std::fill(counters.begin(), counters.end(), 0);
  for (i32 i = n; i >= 1; --i) {
    for (i64 t = 0; t < counters[i]; ++t) cd[e[col_start[i] + t]] = v[col_start[i] + t];
    const auto rows = L.rows_of(i);
    double zii = diag[i];
    for (i64 p = col_start[i]; p < col_start[i + 1]; ++p) zii += values[p] * cd[rows[p]];
    cd[i] = zii;
    zd[i] = zii;
    touched.assign(1, i);
    for (i64 t = lstart[i + 1] - 1; t >= lstart[i]; --t) {
      const i32 j = lentry[t - 1];
      const auto jrows = L.rows_of(j);
      double z = 0.0;
      for (i64 p = col_start[j]; p < col_start[j + 1]; ++p) z += values[p] * cd[jrows[p]];
      cd[j] = z;
      const i64 slot = col_start[j] + counters[j]++;
      v[slot] = z;
      e[slot] = i;
      touched.push_back(j);
    }
    for (const i32 j : touched) cd[j] = 0.0;
  }

  // Keep only the slots on the caller's pattern (either triangle); count the
  // entries that each row of the full symmetric pattern receives: its
  // diagonal when the row holds one, and both ends of every kept slot.
  const vec1<i64>& ia = c.ia;
  const vec1<i32>& ja = c.ja;
  std::vector<i64> cstart(static_cast<std::size_t>(n) + 2, 0);
  std::vector<i32> centry(static_cast<std::size_t>(std::max<i64>(ia(n + 1) - 1, 1)));
  std::fill(counters.begin(), counters.end(), 0);
  // Entries with a column outside the matrix are left out.
  auto inside = [n](i32 j) { return j >= 1 && j <= n; };
  for (i32 i = 1; i <= n; ++i)
    for (i64 pos = ia(i); pos < ia(i + 1); ++pos)
      if (inside(ja(pos))) ++counters[ja(pos)];
  cstart[1] = 1;
  for (i32 j = 1; j <= n; ++j) cstart[j + 1] = cstart[j] + counters[j];
  for (i32 j = 1; j <= n; ++j) counters[j] = cstart[j];
  for (i32 i = 1; i <= n; ++i)
    for (i64 pos = ia(i); pos < ia(i + 1); ++pos)
      if (inside(ja(pos))) centry[counters[ja(pos)]++ - 1] = i;
  std::vector<char> mark(static_cast<std::size_t>(n) + 1, 0), has_diagonal(mark);
  std::vector<i64> row_count(static_cast<std::size_t>(n) + 2, 0);
  for (i32 i = 1; i <= n; ++i) {
    for (i64 pos = ia(i); pos < ia(i + 1); ++pos)
      if (inside(ja(pos))) mark[ja(pos)] = 1;
    for (i64 t = cstart[i]; t < cstart[i + 1]; ++t) mark[centry[t - 1]] = 1;
    has_diagonal[i] = mark[i];
    if (has_diagonal[i]) ++row_count[i];
    const i32 k = inv_perm[i];
    for (i64 slot = col_start[k]; slot < col_start[k + 1]; ++slot) {
      if (!mark[perm[e[slot]]]) {
        e[slot] = 0;
        continue;
      }
      ++row_count[i];
      ++row_count[perm[e[slot]]];
    }
    for (i64 pos = ia(i); pos < ia(i + 1); ++pos)
      if (inside(ja(pos))) mark[ja(pos)] = 0;
    for (i64 t = cstart[i]; t < cstart[i + 1]; ++t) mark[centry[t - 1]] = 0;
  }

  // Both triangles of the caller's pattern with the elements of Z.
  vec1<i64> nia(i64{n} + 1);
  nia(1) = 1;
  for (i32 i = 1; i <= n; ++i) nia(i + 1) = nia(i) + row_count[i];
  vec1<i32> nja(nia(n + 1) - 1);
  vec1<double> na(nia(n + 1) - 1);
  std::vector<i64> fill(static_cast<std::size_t>(n) + 1, 0);
  auto append = [&](i32 row, i32 col, double value) {
    const i64 at = nia(row) + fill[row]++;
    nja(at) = col;
    na(at) = value;
  };
  for (i32 k = 1; k <= n; ++k) {
    const i32 i = perm[k];
    if (has_diagonal[i]) append(i, i, zd[k]);
    for (i64 slot = col_start[k]; slot < col_start[k + 1]; ++slot) {
      if (e[slot] == 0) continue;
      const i32 wrow = perm[e[slot]];
      append(i, wrow, v[slot]);
      append(wrow, i, v[slot]);
    }
  }
  c.ia = std::move(nia);
  c.ja = std::move(nja);
  c.a = std::move(na);
  s.inverse_calls += 1;
  s.inverse_time += package_clock() - t0;
}

}  // namespace mv
