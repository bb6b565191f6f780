// Supernodal numeric factorisation. Each supernode is loaded into a dense
// panel (its rows by its columns), takes the updates of the earlier
// supernodes that have rows in its columns (linked, as columns are in the
// column algorithm, by the row of their next unused entry), and is then
// factorised column by column with the pivot rule by the dense kernel.
#include "factor/kelmu_supernode.h"

#include <algorithm>

#include "factor/kelmu_dense.h"

namespace mv {

namespace {
using i32 = std::int32_t;
using i64 = std::int64_t;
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
                        const i32* subs, double* diag, double pivot_tol) {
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
  std::vector<double> panel, tmp, ajj;
  std::vector<const double*> kcols;
  i32 rank = 0;
  for (i32 J = 0; J < ns; ++J) {
    const i32 fJ = first[J], lJ = first[J + 1] - 1, wJ = lJ - fJ + 1;
    const i64 lenJ = len_of(J);
    const i32* rJ = rows_of(J);
    map[fJ] = 0;
    for (i64 i = 1; i < lenJ; ++i) map[rJ[i]] = i;
    panel.assign(static_cast<std::size_t>(lenJ * wJ), 0.0);
    ajj.resize(static_cast<std::size_t>(wJ));
    for (i32 c = 0; c < wJ; ++c) {
      double* col = panel.data() + c * lenJ;
      col[c] = ajj[c] = diag[fJ + c];
      const i64 b = col_start[fJ + c], e = col_start[fJ + c + 1];
      std::copy(values + b, values + e, col + c + 1);
    }
    // Updates from the earlier supernodes with rows in fJ..lJ.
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
      kcols.resize(static_cast<std::size_t>(wK));
      for (i32 k = 0; k < wK; ++k) kcols[k] = values + col_start[fK + k] - (k + 1) + p1;
      tmp.assign(static_cast<std::size_t>(m * nc), 0.0);
      for (i64 t = 0; t < nc; ++t) {
        double* tc = tmp.data() + t * m;
        i32 k = 0;
        for (; k + 4 <= wK; k += 4) {
          const double *c0 = kcols[k], *c1 = kcols[k + 1], *c2 = kcols[k + 2], *c3 = kcols[k + 3];
          const double l0 = c0[t], l1 = c1[t], l2 = c2[t], l3 = c3[t];
          for (i64 i = t; i < m; ++i) tc[i] += c0[i] * l0 + c1[i] * l1 + c2[i] * l2 + c3[i] * l3;
        }
        for (; k < wK; ++k) {
          const double* c0 = kcols[k];
          const double l0 = c0[t];
          for (i64 i = t; i < m; ++i) tc[i] += c0[i] * l0;
        }
        double* pc = panel.data() + (rK[p1 + t] - fJ) * lenJ;
        const i32* rr = rK + p1;
        for (i64 i = t; i < m; ++i) pc[map[rr[i]]] -= tc[i];
      }
      next[K] = p2;
      if (p2 < lenK) {
        const i32 S = sn_of[rK[p2]];
        link[K] = head[S];
        head[S] = K;
      }
      K = Knext;
    }
    rank += dense_panel_cholesky(static_cast<i32>(lenJ), wJ, panel.data(), lenJ, ajj.data(),
                                 pivot_tol);
    for (i32 c = 0; c < wJ; ++c) {
      const double* col = panel.data() + c * lenJ;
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
