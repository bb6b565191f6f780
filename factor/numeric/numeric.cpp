// Mode 40: numeric factorisation P A P' = L L' on the symbolic structure,
// left-looking by columns (George and Liu) or, on denser factors, by
// supernodes (dense panels of columns sharing their rows), with a pivot rule that zeroes
// dependent equations instead of failing, then the stored form
// diagonal = 1/d_j, values = -m_ij (0 for zeroed pivots).
#include "factor/numeric/numeric.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "factor/dense/dense_kernels.h"
#include "factor/numeric/supernodal.h"
#include "factor/parallel/threads.h"
#include "factor/tuning.h"

namespace mv {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Regroups the upper triangle (input numbering, by rows) into the columns of
// the permuted lower triangle: col_ptr/row_idx/vals (1-based); the diagonal
// goes to diag. Entries keep the input scan order within a column.
void permute_into_columns(i32 n, const vec1<i64>& ia, const vec1<i32>& ja, const vec1<double>& a,
                          std::vector<i64>& col_ptr, std::vector<i32>& row_idx,
                          std::vector<double>& vals, view1<double> diag,
                          view1<const i32> inv_perm) {
  std::vector<i64> counters(static_cast<std::size_t>(n) + 2, 0);
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = inv_perm[i];
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      if (ja(k) < 1 || ja(k) > n) continue;  // outside the matrix: ignored
      const i32 q = inv_perm[ja(k)];
      if (q == p) diag[p] = a(k);
      else ++counters[std::min(p, q)];
    }
  }
  col_ptr.assign(static_cast<std::size_t>(n) + 2, 0);
  col_ptr[1] = 1;
  for (i32 j = 1; j <= n; ++j) {
    col_ptr[j + 1] = col_ptr[j] + counters[j];
    counters[j] = col_ptr[j];
  }
  row_idx.resize(static_cast<std::size_t>(col_ptr[n + 1]));
  vals.resize(static_cast<std::size_t>(col_ptr[n + 1]));
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = inv_perm[i];
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      if (ja(k) < 1 || ja(k) > n) continue;
      const i32 q = inv_perm[ja(k)];
      if (q == p) continue;
      const i64 at = counters[std::min(p, q)]++;
      row_idx[at - 1] = std::max(p, q);
      vals[at - 1] = a(k);
    }
  }
}

// work(j0, j1) over the factor's columns j0+1 .. j1, by ranges on the granted
// threads when the factor is large.
void run_on_factor_columns(const factor_reader& f, const std::function<void(i64, i64)>& work) {
  constexpr i64 piece = tuning::factor_column_piece;
  run_in_pieces(f.n, piece, threads_for_bytes(8.0 * static_cast<double>(f.col_start[f.n + 1])),
                work);
}

// Scatters each regrouped column into the factor's positions; fill-in gets 0
// and a repeated entry keeps its last value. A large factor is loaded by
// column ranges on the granted threads.
void load_factor_values(const factor_view& f, const std::vector<i64>& col_ptr,
                        const std::vector<i32>& row_idx, const std::vector<double>& vals) {
  const i32 n = f.n;
  // One dense column for each thread at work, all zero again after every
  // column: taken for a range of columns and given back after it. They go
  // with the call (the pool's workers keep nothing).
  std::mutex m;
  std::vector<std::vector<double>> spare;
  run_on_factor_columns(f, [&](i64 j0, i64 j1) {
    std::vector<double> dense_v;
    {
      std::lock_guard<std::mutex> lock(m);
      if (!spare.empty()) {
        dense_v = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (dense_v.empty()) dense_v.assign(static_cast<std::size_t>(n) + 1, 0.0);
    double* dense = dense_v.data();
    for (i64 j = j0 + 1; j <= j1; ++j) {
      for (i64 t = col_ptr[j]; t < col_ptr[j + 1]; ++t) dense[row_idx[t - 1]] = vals[t - 1];
      const auto rows = f.rows_of(static_cast<i32>(j));
      for (i64 p = f.col_start[j]; p < f.col_start[j + 1]; ++p) {
        const i32 r = rows[p];
        f.values[p] = dense[r];
        dense[r] = 0.0;
      }
      for (i64 t = col_ptr[j]; t < col_ptr[j + 1]; ++t) dense[row_idx[t - 1]] = 0.0;
    }
    std::lock_guard<std::mutex> lock(m);
    spare.push_back(std::move(dense_v));
  });
}

// The trailing block f..n: its columns hold every later row, so it is
// loaded densely, takes the updates of the columns before it (still linked
// by the row of their next entry), and is factorised by the dense kernel.
i32 dense_tail(const factor_view& L, i32 f, double pivot_tol, std::vector<i32>& links,
               std::vector<i64>& next) {
  const i32 n = L.n;
  const view1<const i64> col_start = L.col_start;
  const view1<double> values = L.values, diag = L.diag;
  const i32 s = n - f + 1;
  std::vector<double> b(static_cast<std::size_t>(s) * s, 0.0), ajj(s);
  // Element (row, c) of the block, rows and columns numbered as in the factor.
  auto at = [&](i32 row, i32 c) -> double& {
    return b[static_cast<std::size_t>(row - f) + static_cast<std::size_t>(c - f) * s];
  };
  for (i32 c = f; c <= n; ++c) {
    at(c, c) = ajj[c - f] = diag[c];
    const auto rows = L.rows_of(c);
    for (i64 p = col_start[c]; p < col_start[c + 1]; ++p) at(rows[p], c) = values[p];
  }
  for (i32 c = f; c <= n; ++c) {
    for (i32 k = links[c]; k != 0;) {
      const i32 knext = links[k];
      const i64 p = next[k], end = col_start[k + 1];
      const auto rows = L.rows_of(k);
      const double l = values[p];
      at(c, c) -= l * l;
      for (i64 q = p + 1; q < end; ++q) at(rows[q], c) -= values[q] * l;
      if (p + 1 < end) {
        next[k] = p + 1;
        const i32 r = rows[p + 1];
        links[k] = links[r];
        links[r] = k;
      }
      k = knext;
    }
  }
  const i32 rank = dense_tail_cholesky(s, b.data(), ajj.data(), pivot_tol);
  for (i32 c = f; c <= n; ++c) {
    diag[c] = at(c, c);
    const auto rows = L.rows_of(c);
    for (i64 p = col_start[c]; p < col_start[c + 1]; ++p) values[p] = at(rows[p], c);
  }
  return rank;
}

// Left-looking column Cholesky with the rank rule. diag holds the input
// diagonal on entry and L_jj (0 for a zeroed pivot) on return.
i32 numeric_cholesky(const factor_view& L, double pivot_tol) {
  const i32 n = L.n;
  const view1<const i64> col_start = L.col_start;
  const view1<double> values = L.values, diag = L.diag;
  std::vector<i32> links(static_cast<std::size_t>(n) + 1, 0);
  std::vector<i64> next(static_cast<std::size_t>(n) + 1, 0);
  std::vector<double> acc_v(static_cast<std::size_t>(n) + 1, 0.0);
  double* acc = acc_v.data();
  i32 rank = 0;
  // The trailing dense block (columns f..n) is factorised apart.
  const i32 f = dense_tail_start(n, col_start);
  for (i32 j = 1; j < f; ++j) {
    double s = 0.0;
    // Columns k with their next unused entry in row j: L(j,k).
    for (i32 k = links[j]; k != 0;) {
      const i32 knext = links[k];
      const i64 p = next[k];
      const double l = values[p];
      s += l * l;
      const i64 end = col_start[k + 1];
      if (p + 1 < end) {
        const auto rows = L.rows_of(k);
        next[k] = p + 1;
        const i32 r = rows[p + 1];
        links[k] = links[r];
        links[r] = k;
        for (i64 q = p + 1; q < end; ++q) acc[rows[q]] += values[q] * l;
      }
      k = knext;
    }
    const double ajj = diag[j];
    const double d = ajj - s;
    double w = 0.0;
    if (!pivot_accepted(ajj, d, pivot_tol)) {
      diag[j] = 0.0;
    } else {
      ++rank;
      diag[j] = std::sqrt(d);
      w = 1.0 / diag[j];
    }
    const i64 begin = col_start[j], end = col_start[j + 1];
    if (begin < end) {
      const auto rows = L.rows_of(j);
      next[j] = begin;
      const i32 r = rows[begin];
      links[j] = links[r];
      links[r] = j;
      for (i64 q = begin; q < end; ++q) {
        const i32 row = rows[q];
        values[q] = (values[q] - acc[row]) * w;
        acc[row] = 0.0;
      }
    }
  }
  if (f <= n) rank += dense_tail(L, f, pivot_tol, links, next);
  return rank;
}

// True when the factor is dense enough for the supernodal factorisation to
// pay (tuning::supernodal_flops_per_entry).
bool supernodal_pays(const factor_reader& L) {
  const i32 n = L.n;
  const view1<const i64> col_start = L.col_start;
  double flops = 0.0;
  for (i32 j = 1; j <= n; ++j) {
    const double c = static_cast<double>(col_start[j + 1] - col_start[j]);
    flops += c * (c + 1) / 2;
  }
  const double entries = static_cast<double>(L.entries()) + n;
  return flops >= tuning::supernodal_flops_per_entry * entries;
}

// L to the stored form. Every accepted pivot is converted, however small
// (a zeroed one is exactly 0); a zeroed column keeps its zeros.
void to_inverse_ldlt(const factor_view& L) {
  run_on_factor_columns(L, [&](i64 j0, i64 j1) {
    for (i64 j = j0 + 1; j <= j1; ++j) {
      const double ljj = L.diag[j];
      if (ljj == 0.0) continue;
      for (i64 p = L.col_start[j]; p < L.col_start[j + 1]; ++p) L.values[p] = -L.values[p] / ljj;
      L.diag[j] = 1.0 / (ljj * ljj);
    }
  });
}

}  // namespace

void kelmu_numeric(kelmu_call& c) {
  const i32 n = c.n;
  package_stats& s = c.pkg.stats;
  const i64 nze = s.matrix_nonzeros;
  const kelmu_layout lay = factor_layout(n, s);
  const i64 F0 = odd_word(lay.E0 + n + 1 + nze);
  const i64 G0 = F0 + 2 * nze;
  c.needed_words = G0 + 2 * i64{n};
  if (!check_storage(c.mode, c.needed_words, s, c.free_words, c.flag)) return;
  const double t0 = package_clock();
  kelmu_work& w = c.work;
  // A row without a diagonal entry finds 0 there. Every factor position is
  // written by the loading below: values of the right size are not cleared.
  w.diagonal.allocate(std::max<i64>(n, 1));
  const i64 nnzl = std::max<i64>(s.factor_nonzeros, 1);
  if (!w.factor_values.allocated() || w.factor_values.size() != nnzl)
    assign_whole(w.factor_values, nnzl, static_cast<const double*>(nullptr), "the factor");
  const factor_view L = view_of_factor(n, w);
  {
    std::vector<i64> col_ptr;
    std::vector<i32> row_idx;
    std::vector<double> vals;
    permute_into_columns(n, c.ia, c.ja, c.a, col_ptr, row_idx, vals, L.diag, w.inv_perm.view());
    load_factor_values(L, col_ptr, row_idx, vals);
  }
  c.needed_words = lay.E0 + 4 * i64{n};
  if (!check_storage(c.mode, c.needed_words, s, c.free_words, c.flag)) return;
  c.rank = supernodal_pays(L) ? supernodal_cholesky(L, c.pkg.pivot_tol, w.dense_panel)
                              : numeric_cholesky(L, c.pkg.pivot_tol);
  to_inverse_ldlt(L);
  s.numeric_calls += 1;
  s.numeric_time += package_clock() - t0;
}

}  // namespace mv
