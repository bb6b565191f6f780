// Supernodal numeric factorisation. Each supernode is loaded into a dense
// panel (its rows by its columns), takes the updates of the earlier
// supernodes that have rows in its columns (linked, as columns are in the
// column algorithm, by the row of their next unused entry), and is then
// factorised column by column with the pivot rule by the dense kernel.
#include "factor/kelmu_supernode.h"

#include <algorithm>
#include <atomic>

#include "factor/kelmu_dense.h"

namespace mv {

namespace {
using i32 = std::int32_t;
using i64 = std::int64_t;
using v4d = double __attribute__((vector_size(32)));

// Panel -= C, C(i, t) = sum over k of col[k][i] col[k][t] for target
// columns t < nc and rows i >= t (rows numbered from the first row the
// update reaches). Row i of C goes to panel row map[rows[i]] of panel column
// rows[t] - first (first: the panel's first factor column). Tiles of 8 rows
// by 2 columns are accumulated in registers; every element sums over k in
// increasing order, so each instruction set gives the same bits.
[[gnu::always_inline]] inline void subtract_update_body(const double* const* col, i32 w, i64 m,
                                                        i64 t0, i64 nc, const i32* rows,
                                                        const i64* map, double* panel, i32 first,
                                                        i64 ld) {
  for (i64 t = t0; t < nc; t += 2) {
    const bool pair = t + 1 < nc;
    double* p0 = panel + (rows[t] - first) * ld;
    double* p1 = pair ? panel + (rows[t + 1] - first) * ld : nullptr;
    i64 i = t;
    for (; i + 8 <= m; i += 8) {
      v4d a0[2] = {}, a1[2] = {};
      for (i32 k = 0; k < w; ++k) {
        const double* c = col[k];
        const double b0 = c[t], b1 = pair ? c[t + 1] : 0.0;
        v4d v0, v1;
        __builtin_memcpy(&v0, c + i, sizeof v0);
        __builtin_memcpy(&v1, c + i + 4, sizeof v1);
        a0[0] += v0 * b0;
        a0[1] += v1 * b0;
        a1[0] += v0 * b1;
        a1[1] += v1 * b1;
      }
      for (int r = 0; r < 8; ++r) {
        const i64 at = map[rows[i + r]];
        p0[at] -= a0[r / 4][r % 4];
        if (pair && i + r > t) p1[at] -= a1[r / 4][r % 4];
      }
    }
    for (; i < m; ++i) {
      double s0 = 0.0, s1 = 0.0;
      for (i32 k = 0; k < w; ++k) {
        const double* c = col[k];
        s0 += c[i] * c[t];
        if (pair) s1 += c[i] * c[t + 1];
      }
      const i64 at = map[rows[i]];
      p0[at] -= s0;
      if (pair && i > t) p1[at] -= s1;
    }
  }
}

[[gnu::target("avx2")]] void subtract_update_avx2(const double* const* col, i32 w, i64 m,
                                                   i64 t0, i64 nc, const i32* rows,
                                                   const i64* map, double* panel, i32 first,
                                                   i64 ld) {
  subtract_update_body(col, w, m, t0, nc, rows, map, panel, first, ld);
}

void subtract_update_plain(const double* const* col, i32 w, i64 m, i64 t0, i64 nc,
                           const i32* rows, const i64* map, double* panel, i32 first, i64 ld) {
  subtract_update_body(col, w, m, t0, nc, rows, map, panel, first, ld);
}

// The update's target columns t0 <= t < nc, with the wider registers where
// the processor has them (the same results).
void subtract_update(const double* const* col, i32 w, i64 m, i64 t0, i64 nc, const i32* rows,
                     const i64* map, double* panel, i32 first, i64 ld) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) subtract_update_avx2(col, w, m, t0, nc, rows, map, panel, first, ld);
  else subtract_update_plain(col, w, m, t0, nc, rows, map, panel, first, ld);
}

// One earlier supernode's update of a panel.
struct panel_update {
  i64 cols;  // its columns' pointers in the list of all
  i32 w;
  i64 m, nc;
  const i32* rows;
};

// The updates of a panel in the list's order. A wide one on several threads:
// each thread takes blocks of the panel's columns and applies every update to
// them in the list's order, so that each element sees the same subtractions
// in the same order as on one thread.
void subtract_updates(const std::vector<panel_update>& ups, const std::vector<const double*>& cols,
                      i32 width, i32 threads, const i64* map, double* panel, i32 first, i64 ld) {
  if (threads <= 1 || width < 128) {
    for (const panel_update& u : ups)
      subtract_update(cols.data() + u.cols, u.w, u.m, 0, u.nc, u.rows, map, panel, first, ld);
    return;
  }
  constexpr i32 block = 64;
  const i32 blocks = (width + block - 1) / block;
  std::atomic<i32> next_block{0};
  auto work = [&] {
    for (i32 b = next_block++; b < blocks; b = next_block++) {
      const i32 c0 = first + b * block, c1 = first + std::min(width, (b + 1) * block);
      for (const panel_update& u : ups) {
        const i64 t0 = std::lower_bound(u.rows, u.rows + u.nc, c0) - u.rows;
        const i64 t1 = std::lower_bound(u.rows + t0, u.rows + u.nc, c1) - u.rows;
        if (t0 < t1)
          subtract_update(cols.data() + u.cols, u.w, u.m, t0, t1, u.rows, map, panel, first, ld);
      }
    }
  };
  run_on_threads(threads, work);
}

}  // namespace

std::vector<i32> find_supernodes(i32 n, const i64* col_start, const i64* sub_start,
                                 const i32* subs) {
  std::vector<i32> first;
  first.reserve(static_cast<std::size_t>(n) + 1);
  if (n >= 1) first.push_back(1);
  for (i32 j = 1; j < n; ++j) {
    const i64 cj = col_start[j + 1] - col_start[j];
    const i64 cn = col_start[j + 2] - col_start[j + 1];
    bool joined = cj >= 1 && cn == cj - 1 && subs[sub_start[j]] == j + 1;
    if (joined && sub_start[j + 1] != sub_start[j] + 1)
      joined = std::equal(subs + sub_start[j] + 1, subs + sub_start[j] + cj,
                          subs + sub_start[j + 1]);
    if (!joined) first.push_back(j + 1);
  }
  first.push_back(n + 1);
  return first;
}

i32 supernodal_cholesky(i32 n, const i64* col_start, double* values, const i64* sub_start,
                        const i32* subs, double* diag, double pivot_tol, dense_area& area,
                        i32 threads) {
  const std::vector<i32> first = find_supernodes(n, col_start, sub_start, subs);
  const i32 ns = static_cast<i32>(first.size()) - 1;
  std::vector<i32> sn_of(static_cast<std::size_t>(n) + 1);
  for (i32 s = 0; s < ns; ++s)
    for (i32 j = first[s]; j < first[s + 1]; ++j) sn_of[j] = s;
  // Row of panel row i of supernode s: its first column for i = 0, else the
  // (i-1)-th row of its first column.
  auto rows_of = [&](i32 s) { return subs + sub_start[first[s]] - 1; };
  auto len_of = [&](i32 s) { return col_start[first[s] + 1] - col_start[first[s]] + 1; };
  std::vector<i32> head(static_cast<std::size_t>(ns), -1), link(static_cast<std::size_t>(ns), -1);
  std::vector<i64> next(static_cast<std::size_t>(ns), 0);
  std::vector<i64> map(static_cast<std::size_t>(n) + 1, 0);
  // One panel buffer for the largest supernode, not cleared: every entry of
  // a panel on or below its diagonal is loaded before it is read.
  i64 largest = 0;
  for (i32 s = 0; s < ns; ++s) largest = std::max(largest, len_of(s) * (first[s + 1] - first[s]));
  double* const panel = area.get(largest);
  std::vector<double> ajj;
  std::vector<const double*> cols;
  std::vector<panel_update> ups;
  if (threads <= 0) threads = blas_threads_granted();
  i32 rank = 0;
  for (i32 J = 0; J < ns; ++J) {
    const i32 fJ = first[J], lJ = first[J + 1] - 1, wJ = lJ - fJ + 1;
    const i64 lenJ = len_of(J);
    const i32* rJ = rows_of(J);
    map[fJ] = 0;
    for (i64 i = 1; i < lenJ; ++i) map[rJ[i]] = i;
    ajj.resize(static_cast<std::size_t>(wJ));
    for (i32 c = 0; c < wJ; ++c) {
      double* col = panel + c * lenJ;
      col[c] = ajj[c] = diag[fJ + c];
      const i64 b = col_start[fJ + c], e = col_start[fJ + c + 1];
      std::copy(values + b, values + e, col + c + 1);
    }
    // Updates from the earlier supernodes with rows in fJ..lJ, listed, then
    // applied (on the granted threads when the panel is wide).
    ups.clear();
    cols.clear();
    for (i32 K = head[J]; K != -1;) {
      const i32 Knext = link[K];
      const i32 fK = first[K], wK = first[K + 1] - fK;
      const i64 lenK = len_of(K);
      const i32* rK = rows_of(K);
      const i64 p1 = next[K];
      i64 p2 = p1;
      while (p2 < lenK && rK[p2] <= lJ) ++p2;
      const i64 m = lenK - p1, nc = p2 - p1;
      // Column k of K from panel row p1 on: the packed column k holds panel
      // rows k+1.. of the supernode.
      ups.push_back({static_cast<i64>(cols.size()), wK, m, nc, rK + p1});
      for (i32 k = 0; k < wK; ++k) cols.push_back(values + col_start[fK + k] - (k + 1) + p1);
      next[K] = p2;
      if (p2 < lenK) {
        const i32 S = sn_of[rK[p2]];
        link[K] = head[S];
        head[S] = K;
      }
      K = Knext;
    }
    subtract_updates(ups, cols, wJ, threads, map.data(), panel, fJ, lenJ);
    rank += dense_panel_cholesky(static_cast<i32>(lenJ), wJ, panel, lenJ, ajj.data(), pivot_tol);
    for (i32 c = 0; c < wJ; ++c) {
      const double* col = panel + c * lenJ;
      diag[fJ + c] = col[c];
      const i64 b = col_start[fJ + c], e = col_start[fJ + c + 1];
      std::copy(col + c + 1, col + c + 1 + (e - b), values + b);
    }
    next[J] = wJ;
    if (wJ < lenJ) {
      const i32 S = sn_of[rJ[wJ]];
      link[J] = head[S];
      head[S] = J;
    }
  }
  return rank;
}

}  // namespace mv
