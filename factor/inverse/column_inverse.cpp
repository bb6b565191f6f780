// The selected inverse by columns (Takahashi's recursion from the last
// column to the first, the trailing dense block as one dense inverse): the
// reference of the blocked form, which mode 61 runs. No mode calls it: only
// the tests reach it.
#include <algorithm>
#include <vector>

#include "factor/dense/dense_kernels.h"
#include "factor/inverse/inverse.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

void selected_inverse_by_columns(const factor_view& L) {
  const i32 n = L.n;
  const view1<const i64> col_start = L.col_start;
  const view1<double> values = L.values, diag = L.diag;
  std::vector<double> q_v(static_cast<std::size_t>(n) + 1, 0.0), r_v(q_v);
  double* q = q_v.data();
  double* r = r_v.data();
  // The trailing dense block first, as one dense inverse.
  const i32 f = dense_tail_start(n, col_start);
  if (f <= n) {
    const i32 s = n - f + 1;
    std::vector<double> b(static_cast<std::size_t>(s) * s, 0.0);
    auto at = [&](i32 row, i32 c) -> double& {
      return b[static_cast<std::size_t>(row - f) + static_cast<std::size_t>(c - f) * s];
    };
    for (i32 c = f; c <= n; ++c) {
      const auto rows = L.rows_of(c);
      for (i64 p = col_start[c]; p < col_start[c + 1]; ++p) at(rows[p], c) = values[p];
    }
    dense_tail_inverse(s, b.data(), diag.at(f));
    for (i32 c = f; c <= n; ++c) {
      diag[c] = at(c, c);
      const auto rows = L.rows_of(c);
      for (i64 p = col_start[c]; p < col_start[c + 1]; ++p) values[p] = at(rows[p], c);
    }
  }
  for (i32 i = f - 1; i >= 1; --i) {
    const i64 begin = col_start[i], end = col_start[i + 1];
    if (begin == end) continue;  // diag(i) stays 1/d_i (or 0)
    const auto rows = L.rows_of(i);
    // q = -m(:,i); r starts as Z(k,k)·q(k).
    for (i64 p = begin; p < end; ++p) {
      q[rows[p]] = values[p];
      r[rows[p]] = values[p] * diag[rows[p]];
    }
    // r(k) += Z(k,m) q(m) over the pairs k < m of column i's rows, read from
    // column k (already inverted). Column k holds every later row of column
    // i; its other rows meet q = 0 and are passed over, and its rows past
    // the last of column i are not visited.
    for (i64 p = begin; p < end; ++p) {
      const i32 k = rows[p];
      const auto krows = L.rows_of(k);
      const double qk = q[k];
      double rk = r[k];
      const i64 kbegin = col_start[k], kend = col_start[k + 1];
      if (k >= f) {
        // A column of the dense block holds rows k+1..n in order.
        const auto zk = values.renumbered(kbegin, k + 1);
        for (i64 t = p + 1; t < end; ++t) {
          const i32 m = rows[t];
          rk += q[m] * zk[m];
          r[m] += qk * zk[m];
        }
      } else if (kend - kbegin == end - (p + 1)) {
        // Column k holds exactly the later rows of column i.
        const auto mrows = rows.renumbered(p + 1, kbegin);
        for (i64 l = kbegin; l < kend; ++l) {
          const i32 m = mrows[l];
          rk += q[m] * values[l];
          r[m] += qk * values[l];
        }
      } else {
        // Find each later row of column i in column k: a few steps, then a
        // binary search over the places it can be (rows increase by >= 1).
        i64 l = kbegin;
        for (i64 t = p + 1; t < end && l < kend; ++t, ++l) {
          const i32 m = rows[t];
          for (int step = 0; step < 4 && l < kend && krows[l] < m; ++step) ++l;
          if (l < kend && krows[l] < m) {
            const i64 hi = std::min(kend, l + (m - krows[l]) + 1);
            l += std::lower_bound(krows.at(l), krows.at(hi), m) - krows.at(l);
          }
          if (l >= kend || krows[l] != m) break;
          rk += q[m] * values[l];
          r[m] += qk * values[l];
        }
      }
      r[k] = rk;
    }
    // Z(i,i) = 1/d_i + sum -m(k,i) Z(k,i); column i becomes Z(:,i).
    double zii = diag[i];
    for (i64 p = begin; p < end; ++p) zii += values[p] * r[rows[p]];
    diag[i] = zii;
    for (i64 p = begin; p < end; ++p) {
      const i32 k = rows[p];
      q[k] = 0.0;
      values[p] = r[k];
      r[k] = 0.0;
    }
  }
}

}  // namespace mv
