// The blocked inverse's step of one block. Z_RR is read from the columns of
// the supernodes that hold R's rows, at relative positions found once per
// such supernode (row_groups). Wide supernodes take the products through
// BLAS; narrow ones run the column recursion inside the supernode in the
// column form's order of operations, so that their results are the column
// form's to the bit. A merged block of relaxed supernodes (symbolic/relax.h)
// goes through BLAS with zeros at its padded positions.
#include "factor/inverse/blocked_step.h"

#include <algorithm>

#include "factor/dense/dense_kernels.h"
#include "factor/parallel/threads.h"
#include "matrix/blas_lapack.h"

namespace mv::blocked {

void blocked_inverse::step_block(i32 B) {
  if (plan_.first > 0) copies_.enter(B);
  if (blocks_.merged(B)) {
    at_.resize(static_cast<std::size_t>(v_.n) + 1);
    by_blas_merged(B);
    return;
  }
  const i32 J = blocks_.top(B), w = v_.width(J);
  if (by_columns(v_, blocks_, blas_width_, J)) by_loops(J);
  else if (v_.len(J) == w && w >= tuning::dense_tail_min) invert_trailing_block(J);
  else by_blas(J);
}

// Narrow supernodes: the column recursion for the columns of J from the
// last, in the column form's order of operations. For column c with
// stored entries q (rows c+1.. of J, then R): r(k) = Z(k,k) q(k) plus,
// over the rows k of the column in increasing order, Z(m,k) q(m) added to
// r(k) and Z(m,k) q(k) to r(m) for the later rows m; then Z(c,c) =
// D+(c) + sum q(k) r(k) and the column becomes r.
void blocked_inverse::by_loops(i32 J) {
  const i32 fJ = v_.first[J], w = v_.width(J);
  const i64 r = v_.len(J) - w;
  const i32* R = v_.below(J);
  if (r > 0) groups_.collect(v_, R, r, copies_.view());
  double* rR = r_below_.get(r);
  double* rJ = r_block_.get(w);
  // The rows from t0 on lie in the trailing block.
  const i64 t0 = tail_.len > 0 ? v_.below_from(J, tail_.first) : r;
  for (i32 c = w - 1; c >= 0; --c) {
    const view_from<double> col = v_.column(fJ + c);
    const double* qR = col.at(w);
    // Z_TT q_T from the tail products, else pair by pair below.
    const double* y = tail_.of(fJ + c);
    for (i32 k = c + 1; k < w; ++k) rJ[k] = col[k] * diag_[fJ + k];
    for (i64 b = 0; b < (y ? t0 : r); ++b) rR[b] = qR[b] * diag_[R[b]];
    for (i64 b = t0; y && b < r; ++b) rR[b] = y[R[b] - tail_.first];
    // Rows of J: column k holds the later rows of J, then R.
    for (i32 k = c + 1; k < w; ++k) {
      const view_from<const double> zk = v_.column(fJ + k);
      const double* zR = zk.at(w);
      const double qk = col[k];
      double rk = rJ[k];
      for (i32 m = k + 1; m < w; ++m) {
        rk += col[m] * zk[m];
        rJ[m] += qk * zk[m];
      }
      for (i64 b = 0; b < r; ++b) {
        rk += qR[b] * zR[b];
        rR[b] += qk * zR[b];
      }
      rJ[k] = rk;
    }
    // Rows of R, by the supernodes holding them.
    for (i64 g = 0; g < groups_.count && r > 0; ++g) {
      if (y && groups_.t0.p[g] >= t0) break;  // the trailing block's group
      const i32* rel = groups_.rel_of(g);
      i64 a = groups_.t0.p[g];
      for (; a + 1 < groups_.t1.p[g]; a += 2)
        add_z_columns(groups_.column(v_, R, g, a), groups_.column(v_, R, g, a + 1), rel, qR,
                      rR, a, r);
      if (a < groups_.t1.p[g]) add_z_column(groups_.column(v_, R, g, a), rel, qR, rR, a, r);
    }
    double zcc = diag_[fJ + c];
    for (i32 k = c + 1; k < w; ++k) zcc += col[k] * rJ[k];
    for (i64 b = 0; b < r; ++b) zcc += qR[b] * rR[b];
    diag_[fJ + c] = zcc;
    std::copy(rJ + c + 1, rJ + w, col.at(c + 1));
    std::copy(rR, rR + r, col.at(w));
  }
}

// Row R[a] of column c: zc[rel[b]] = Z(R[b], R[a]) for b > a.
void blocked_inverse::add_z_column(const double* zc, const i32* rel, const double* q,
                                   double* rr, i64 a, i64 r) const {
  const double qa = q[a];
  double ra = rr[a];
  i64 b = a + 1;
  // The elements of Z lie scattered over long columns: on a large factor
  // they are fetched ahead.
  if (ahead_ > 0)
    for (; b + ahead_ < r; ++b) {
      __builtin_prefetch(zc + rel[b + ahead_]);
      const double z = zc[rel[b]];
      ra += q[b] * z;
      rr[b] += qa * z;
    }
  for (; b < r; ++b) {
    const double z = zc[rel[b]];
    ra += q[b] * z;
    rr[b] += qa * z;
  }
  rr[a] = ra;
}

// Rows R[a] and R[a + 1] of one supernode (columns z0, z1) at once, with
// every sum in the order of two add_z_column calls: the same bits, half the
// passes over q and rr, two chains of additions side by side.
void blocked_inverse::add_z_columns(const double* z0, const double* z1, const i32* rel,
                                    const double* q, double* rr, i64 a, i64 r) const {
  const double q0 = q[a], q1 = q[a + 1];
  double r0 = rr[a];
  const double z01 = z0[rel[a + 1]];
  r0 += q[a + 1] * z01;
  rr[a + 1] += q0 * z01;
  double r1 = rr[a + 1];
  i64 b = a + 2;
  auto both = [&](i64 at) {
    const double x0 = z0[rel[at]], x1 = z1[rel[at]];
    r0 += q[at] * x0;
    r1 += q[at] * x1;
    const double t = rr[at] + q0 * x0;
    rr[at] = t + q1 * x1;
  };
  if (ahead_ > 0)
    for (; b + ahead_ < r; ++b) {
      __builtin_prefetch(z0 + rel[b + ahead_]);
      __builtin_prefetch(z1 + rel[b + ahead_]);
      both(b);
    }
  for (; b < r; ++b) both(b);
  rr[a] = r0;
  rr[a + 1] = r1;
}

// Wide supernodes through BLAS: Z_RR gathered into a dense block (lower
// triangle), P = Z_RR V, Z_RJ = P T^-1, Z_JJ = T^-T D+ T^-1 + T^-T V' Z_RJ.
// Rows and columns of zeroed pivots are set to zero.
void blocked_inverse::by_blas(i32 J) {
  const i32 fJ = v_.first[J], w = v_.width(J);
  const i64 r = v_.len(J) - w;
  const i32* R = v_.below(J);
  // The stored diagonal block, for T^-T D+ T^-1.
  double* G = z_block_.get(i64{w} * w);
  load_block(fJ, w, G, 0.0);
  // V and T only where there are rows below (not for a root).
  double* V = r > 0 ? s_below_.get(r * w) : nullptr;
  double* T = r > 0 ? t_unit_.get(i64{w} * w) : nullptr;
  for (i32 c = 0; c < w && r > 0; ++c) {
    const double* below = v_.column(fJ + c).at(w);
    std::copy(below, below + r, V + c * r);
  }
  const double* P = dense_block(w, r, R, G, diag_.at(fJ), V, T);
  store_block(fJ, w, r, R, G, P, 0.0);
}

// The trailing block (every later row, no rows below): Z_TT = T^-T D+ T^-1
// as one dense inverse, in the area when one is given. It is copied in and
// out by column blocks on the granted threads (the other steps may run side
// by side: one thread each). A wide one (tail_width columns or more) then
// gives the narrow columns below that reach much of it their tail products,
// while Z_TT is at hand densely.
void blocked_inverse::invert_trailing_block(i32 J) {
  const i32 fJ = v_.first[J], w = v_.width(J);
  double* G = area_ ? area_->get(i64{w} * w) : z_block_.get(i64{w} * w);
  const double bytes = 4.0 * w * static_cast<double>(w);
  load_block(fJ, w, G, bytes);
  dense_block(w, 0, nullptr, G, diag_.at(fJ), nullptr, nullptr);
  if (fJ + w - 1 == v_.n && w >= tail_width_)
    tail_ = make_tail_products(v_, blocks_, blas_width_, fJ, w, G);
  store_block(fJ, w, 0, nullptr, G, nullptr, bytes);
  // The trailing block's array is the largest by far: not kept.
  z_block_.release();
}

void blocked_inverse::load_block(i32 fJ, i32 w, double* G, double bytes) const {
  run_on_column_blocks(w, bytes, [&](i64 c0, i64 c1) {
    for (i64 c = c0; c < c1; ++c) {
      const view_from<const double> col = v_.column(fJ + static_cast<i32>(c));
      std::copy(col.at(c + 1), col.at(w), G + c + c * w + 1);
    }
  });
}

void blocked_inverse::store_block(i32 fJ, i32 w, i64 r, const i32* R, const double* G,
                                  const double* P, double bytes) {
  run_on_column_blocks(w, bytes, [&](i64 c0, i64 c1) {
    for (i64 c = c0; c < c1; ++c) {
      const bool zc = zeroed_[fJ + c];
      const view_from<double> col = v_.column(fJ + static_cast<i32>(c));
      const double* g = G + c * w;
      diag_[fJ + c] = zc ? 0.0 : g[c];
      for (i64 i = c + 1; i < w; ++i) col[i] = zc || zeroed_[fJ + i] ? 0.0 : g[i];
      for (i64 b = 0; b < r; ++b) col[w + b] = zc || zeroed_[R[b]] ? 0.0 : P[c * r + b];
    }
  });
}

// A relaxed block (symbolic/relax.h) through BLAS as above: its columns'
// stored entries placed in the dense G and V, zeros at the padded
// positions; only the stored positions are written back.
void blocked_inverse::by_blas_merged(i32 B) {
  blocks_.columns(B, v_.first, columns_);
  const i32 t = blocks_.top(B), w = static_cast<i32>(columns_.size());
  const i64 r = v_.len(t) - v_.width(t);
  const i32* R = v_.below(t);
  for (i32 c = 0; c < w; ++c) at_[columns_[c]] = c;
  for (i64 b = 0; b < r; ++b) at_[R[b]] = static_cast<i32>(w + b);
  double* G = z_block_.get(i64{w} * w);
  double* V = s_below_.get(r * w);
  double* T = r > 0 ? t_unit_.get(i64{w} * w) : nullptr;
  double* dplus = d_plus_.get(w);
  std::fill(G, G + i64{w} * w, 0.0);
  std::fill(V, V + r * w, 0.0);
  for (i32 c = 0; c < w; ++c) {
    const i32 j = columns_[c];
    dplus[c] = diag_[j];
    const auto rows = v_.rows_of(j);
    for (i64 p = v_.col_start[j]; p < v_.col_start[j + 1]; ++p) {
      const i64 x = at_[rows[p]];
      (x < w ? G[x + i64{c} * w] : V[x - w + c * r]) = v_.values[p];
    }
  }
  const double* P = dense_block(w, r, R, G, dplus, V, T);
  for (i32 c = 0; c < w; ++c) {
    const i32 j = columns_[c];
    const bool zc = zeroed_[j];
    diag_[j] = zc ? 0.0 : G[c + i64{c} * w];
    const auto rows = v_.rows_of(j);
    for (i64 p = v_.col_start[j]; p < v_.col_start[j + 1]; ++p) {
      const i64 x = at_[rows[p]];
      const double z = x < w ? G[x + i64{c} * w] : P[c * r + x - w];
      v_.values[p] = zc || zeroed_[rows[p]] ? 0.0 : z;
    }
  }
}

// The dense part of a block of w columns and r rows below (R): G holds
// the stored form below its diagonal, dplus the stored diagonal, V the
// rows below. On return G's lower triangle holds Z_JJ and the r x w
// result Z_RJ is returned (none when r = 0). T is w x w scratch.
const double* blocked_inverse::dense_block(i32 w, i64 r, const i32* R, double* G,
                                           const double* dplus, const double* V, double* T) {
  if (r == 0) {
    dense_tail_inverse(w, G, dplus);
    return nullptr;
  }
  double* P = z_below_block_.get(r * w);
  for (i32 c = 0; c < w; ++c)
    for (i32 i = 0; i < w; ++i)
      T[i + i64{c} * w] = i < c ? 0.0 : i == c ? 1.0 : -G[i + i64{c} * w];
  dense_tail_inverse(w, G, dplus);
  const int wi = w, ri = static_cast<int>(r);
  double* M = t_v_z_.get(i64{w} * w);
  double* Zrr = z_below_.get(r * r);
  groups_.collect(v_, R, r, copies_.view());
  for (i64 g = 0; g < groups_.count; ++g) {
    const i32* rel = groups_.rel_of(g);
    for (i64 a = groups_.t0.p[g]; a < groups_.t1.p[g]; ++a) {
      const double* zc = groups_.column(v_, R, g, a);
      double* za = Zrr + a * r;
      za[a] = diag_[R[a]];
      i64 b = a + 1;
      // Scattered over long columns on a large factor: fetched ahead.
      if (ahead_ > 0)
        for (; b + ahead_ < r; ++b) {
          __builtin_prefetch(zc + rel[b + ahead_]);
          za[b] = zc[rel[b]];
        }
      for (; b < r; ++b) za[b] = zc[rel[b]];
    }
  }
  const double one = 1.0, zero = 0.0;
  blas_threads_for(2.0 * static_cast<double>(r) * r * w + 3.0 * r * w * static_cast<double>(w));
  dsymm_("L", "L", &ri, &wi, &one, Zrr, &ri, V, &ri, &zero, P, &ri, 1, 1);
  dtrsm_("R", "L", "N", "U", &ri, &wi, &one, T, &wi, P, &ri, 1, 1, 1, 1);
  dgemm_("T", "N", &wi, &wi, &ri, &one, V, &ri, P, &ri, &zero, M, &wi, 1, 1);
  dtrsm_("L", "L", "T", "U", &wi, &wi, &one, T, &wi, M, &wi, 1, 1, 1, 1);
  for (i32 c = 0; c < w; ++c)
    for (i32 i = c; i < w; ++i) G[i + i64{c} * w] += M[i + i64{c} * w];
  return P;
}

}  // namespace mv::blocked
