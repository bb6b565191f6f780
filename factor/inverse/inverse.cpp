// Modes 61 and 60: the elements of Z = A^-1 on the pattern of the factor by
// Takahashi's recursion, from the last column to the first. A zeroed pivot
// gives a zero row and column of Z (the generalized inverse). Mode 61 runs
// the recursion by supernodes (blocked_inverse.cpp); the column form
// here is its reference.
#include "factor/inverse/inverse.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "factor/dense/dense_kernels.h"
#include "factor/tuning.h"
#include "runtime/allocation.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

void selected_inverse_by_columns(i32 n, const i64* col_start, const i64* sub_start,
                                 const i32* subs, double* values, double* diag) {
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
      const i32* rows = subs + (sub_start[c] - col_start[c]);
      for (i64 p = col_start[c]; p < col_start[c + 1]; ++p) at(rows[p], c) = values[p];
    }
    dense_tail_inverse(s, b.data(), diag + f);
    for (i32 c = f; c <= n; ++c) {
      diag[c] = at(c, c);
      const i32* rows = subs + (sub_start[c] - col_start[c]);
      for (i64 p = col_start[c]; p < col_start[c + 1]; ++p) values[p] = at(rows[p], c);
    }
  }
  for (i32 i = f - 1; i >= 1; --i) {
    const i64 begin = col_start[i], end = col_start[i + 1];
    if (begin == end) continue;  // diag(i) stays 1/d_i (or 0)
    const i32* rows = subs + (sub_start[i] - col_start[i]);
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
      const i32* krows = subs + (sub_start[k] - col_start[k]);
      const double qk = q[k];
      double rk = r[k];
      const i64 kbegin = col_start[k], kend = col_start[k + 1];
      if (k >= f) {
        // A column of the dense block holds rows k+1..n in order.
        const double* zk = values + kbegin - (k + 1);
        for (i64 t = p + 1; t < end; ++t) {
          const i32 m = rows[t];
          rk += q[m] * zk[m];
          r[m] += qk * zk[m];
        }
      } else if (kend - kbegin == end - (p + 1)) {
        // Column k holds exactly the later rows of column i.
        const i32* mrows = rows + (p + 1 - kbegin);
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
            l = std::lower_bound(krows + l, krows + hi, m) - krows;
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
void reorder_by_rows(i32 n, const i32* key, vec1<i64>& ia, vec1<i32>& ja, vec1<double>& a,
                     regroup_buffers& buf) {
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
void write_inverse_values(i32 n, const i32* perm, const i32* inv_perm, const i64* col_start,
                          const i64* sub_start, const i32* subs, const double* values,
                          const double* diag, vec1<i64>& ia, vec1<i32>& ja, vec1<double>& a) {
  regroup_buffers buf(ia(n + 1) - ia(1));
  reorder_by_rows(n, inv_perm, ia, ja, a, buf);
  // Row i now holds the entries whose column is eliminated after i: all on
  // column inv_perm(i) of the factor.
  std::vector<double> q_v(static_cast<std::size_t>(n) + 1, 0.0);
  double* q = q_v.data();
  for (i32 i = 1; i <= n; ++i) {
    const i32 k = inv_perm[i];
    const i32* rows = subs + (sub_start[k] - col_start[k]);
    const i64 begin = col_start[k], end = col_start[k + 1];
    // A long column (the trailing block's) is searched for the row's few
    // entries rather than spread out whole.
    bool found = end - begin > tuning::searched_column_ratio * (ia(i + 1) - ia(i)) +
                                   tuning::searched_column_extra;
    for (i64 pos = ia(i); pos < ia(i + 1) && found; ++pos) {
      const i32 j = ja(pos);
      if (j < 1 || j > n) continue;
      if (j == i) {
        a(pos) = diag[k];
        continue;
      }
      const i32 m = inv_perm[j];
      const i64 p = end - begin == n - k ? begin + (m - k - 1)
                                         : std::lower_bound(rows + begin, rows + end, m) - rows;
      found = p >= begin && p < end && rows[p] == m;
      if (found) a(pos) = values[p];
    }
    if (found) continue;
    for (i64 p = begin; p < end; ++p) q[perm[rows[p]]] = values[p];
    q[i] = diag[k];
    for (i64 pos = ia(i); pos < ia(i + 1); ++pos)
      if (ja(pos) >= 1 && ja(pos) <= n) a(pos) = q[ja(pos)];
  }
  std::vector<i32> identity(static_cast<std::size_t>(n) + 1);
  for (i32 i = 0; i <= n; ++i) identity[i] = i;
  reorder_by_rows(n, identity.data(), ia, ja, a, buf);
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
  const i64* col_start = w.col_start.data() - 1;
  const i64* sub_start = w.sub_start.data() - 1;
  const i32* subs = w.subscripts.data() - 1;
  double* values = w.factor_values.data() - 1;
  double* diag = w.diagonal.data() - 1;
  selected_inverse_by_supernodes(n, col_start, sub_start, subs, values, diag,
                                 tuning::inverse_blas_width, &w.dense_panel);
  write_inverse_values(n, w.perm.data() - 1, w.inv_perm.data() - 1, col_start, sub_start, subs,
                       values, diag, c.ia, c.ja, c.a);
  s.inverse_calls += 1;
  s.inverse_time += package_clock() - t0;
}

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
  const i64* col_start = w.col_start.data() - 1;
  const i64* sub_start = w.sub_start.data() - 1;
  const i32* subs = w.subscripts.data() - 1;
  const double* values = w.factor_values.data() - 1;
  const double* diag = w.diagonal.data() - 1;
  const i32* perm = w.perm.data() - 1;
  const i32* inv_perm = w.inv_perm.data() - 1;
  auto rows_of = [&](i32 j) { return subs + (sub_start[j] - col_start[j]); };

  // The factor's pattern by rows: for row i the columns j < i holding it.
  std::vector<i64> lstart(static_cast<std::size_t>(n) + 2, 0);
  std::vector<i32> lentry(static_cast<std::size_t>(std::max<i64>(nnzl, 1)));
  std::vector<i64> counters(static_cast<std::size_t>(n) + 2, 0);
  for (i32 j = 1; j <= n; ++j)
    for (i64 p = col_start[j]; p < col_start[j + 1]; ++p) ++counters[rows_of(j)[p]];
  lstart[1] = 1;
  for (i32 i = 1; i <= n; ++i) lstart[i + 1] = lstart[i] + counters[i];
  for (i32 i = 1; i <= n; ++i) counters[i] = lstart[i];
  for (i32 j = 1; j <= n; ++j)
    for (i64 p = col_start[j]; p < col_start[j + 1]; ++p) lentry[counters[rows_of(j)[p]]++ - 1] = j;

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
    const i32* rows = rows_of(i);
    double zii = diag[i];
    for (i64 p = col_start[i]; p < col_start[i + 1]; ++p) zii += values[p] * cd[rows[p]];
    cd[i] = zii;
    zd[i] = zii;
    touched.assign(1, i);
    for (i64 t = lstart[i + 1] - 1; t >= lstart[i]; --t) {
      const i32 j = lentry[t - 1];
      const i32* jrows = rows_of(j);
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
