// The selected inverse by supernodes. For a supernode J with columns J and
// the rows R below them (every pair of R lies on the factor's pattern), with
// the stored form S_JJ = -M_JJ (strictly lower), V = S_RJ = -M_RJ and
// T = I + M_JJ unit lower, the recursion Z L1 = L1^-T D+ gives
//   Z_RJ = Z_RR V T^-1
//   Z_JJ = T^-T D+ T^-1 + T^-T V' Z_RJ
// where Z_RR is already known when the supernodes are taken from the last.
// Z_RR is read from the columns of the supernodes that hold R's rows, at
// relative positions found once per such supernode. Wide supernodes take
// these products through BLAS; narrow ones run the column recursion inside
// the supernode in the column form's order of operations, so that their
// results are the column form's to the bit. On large factors the steps go
// by blocks of relaxed supernodes (kelmu_relax.h): J is then a block's
// columns and R its top supernode's rows below, and a merged block goes
// through BLAS with zeros at its padded positions.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "factor/dense/dense_kernels.h"
#include "factor/dense/threads.h"
#include "factor/inverse/inverse.h"
#include "factor/symbolic/forest.h"
#include "factor/symbolic/relax.h"
#include "factor/symbolic/supernodes.h"
#include "factor/tuning.h"
#include "matrix/blas_lapack.h"
#include "runtime/allocation.h"

namespace mv {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Grow-only work array, not initialised. It grows by half at least: fresh
// memory costs a page fault per page at its first touch (large ones are on
// huge pages).
template <class T>
struct scratch {
  std::unique_ptr<T[]> p;
  std::size_t size = 0;
  T* get(i64 n) {
    const auto want = static_cast<std::size_t>(std::max<i64>(n, 1));
    if (want > size) {
      p.reset();
      size = std::max(want, size + size / 2);
      p = scratch_array<T>(size);
    }
    return p.get();
  }
  void release() {
    p.reset();
    size = 0;
  }
};

// The factor seen by supernodes. Panel row i of supernode s is its column
// first[s] + i for i < width, then the rows below; column c of s stores
// panel rows c - first[s] + 1 .. len - 1.
struct supernode_view {
  i32 n;
  const i64* col_start;
  const i64* sub_start;
  const i32* subs;
  double* values;
  std::vector<i32> first, of;

  i32 width(i32 s) const { return first[s + 1] - first[s]; }
  i64 len(i32 s) const { return col_start[first[s] + 1] - col_start[first[s]] + 1; }
  // rows(s)[i] = the row of panel row i, i >= 1.
  const i32* rows(i32 s) const { return subs + sub_start[first[s]] - 1; }
  // column(c)[i] = the stored element of column c at panel row i.
  double* column(i32 c) const {
    return values + col_start[c] - (c - first[of[c]]) - 1;
  }
  // True when the rows below s are every row after it (the trailing block).
  bool full(i32 s) const { return len(s) - width(s) == n - (first[s + 1] - 1); }
  // The place, among the rows below s (rows(s) + width(s)), of the first
  // that is `row` or later.
  i64 below_from(i32 s, i32 row) const {
    const i32* R = rows(s) + width(s);
    return std::lower_bound(R, R + (len(s) - width(s)), row) - R;
  }
};

// Whether supernode J goes by the inverse's column loops: narrow, outside
// the merged blocks, and not the trailing dense block, which the column form
// too takes as one dense inverse.
bool by_columns(const supernode_view& v, const relaxed_supernodes& bl, i32 blas_width, i32 J) {
  const i32 w = v.width(J);
  const bool root = v.len(J) == w;
  return !bl.merged(bl.block_of[J]) && !(root && v.full(J) && w >= tuning::dense_tail_min) &&
         w < blas_width;
}

// Whether a narrow column reaching `reached` rows of a trailing block of
// `width` takes the tail products (tail_products).
bool takes_tail_product(double reached, double width) {
  return reached >= tuning::tail_product_share * width;
}

// Panel rows in supernode K of rows[t1..r) (all in K's row set, increasing).
void locate_rows(const supernode_view& v, i32 K, const i32* rows, i64 t1, i64 r, i32* rel) {
  if (t1 >= r) return;
  const i32 fK = v.first[K], wK = v.width(K);
  const i64 lenK = v.len(K);
  if (v.full(K)) {
    for (i64 b = t1; b < r; ++b) rel[b] = rows[b] - fK;
    return;
  }
  if (lenK - wK == r - t1) {
    // K's rows below are exactly these.
    for (i64 b = t1; b < r; ++b) rel[b] = static_cast<i32>(wK + (b - t1));
    return;
  }
  const i32* kr = v.rows(K);
  i64 l = wK;
  for (i64 b = t1; b < r && l < lenK; ++b, ++l) {
    // A few steps, then a binary search over the places the row can be
    // (rows increase by at least one).
    const i32 m = rows[b];
    for (int step = 0; step < 4 && l < lenK && kr[l] < m; ++step) ++l;
    if (l < lenK && kr[l] < m) {
      const i64 hi = std::min(lenK, l + (m - kr[l]) + 1);
      l = std::lower_bound(kr + l, kr + hi, m) - kr;
    }
    rel[b] = static_cast<i32>(l);
  }
}

// Z_TT on some rows S of a wide trailing block T (from its first column
// `first`), kept densely (s x s, strictly lower triangle) for the steps
// whose rows in T all lie in S: pos(row - first) is the row's place in S.
struct tail_view {
  i32 first = 0;
  const i32* pos = nullptr;
  const double* z = nullptr;
  i64 s = 0;
};

// The rows R of a supernode grouped by the supernode whose columns they
// are: group g covers R[t0[g] .. t1[g]) and its rel[b - t0[g]] (b >= t0[g])
// is the panel row of R[b] in that supernode, so that column(R[a])[rel] =
// Z(R[b], R[a]) for b > a.
struct row_groups {
  scratch<i64> t0, t1, off;
  scratch<i32> rel;
  i64 count = 0;
  i64 copied = -1;  // the group read from the tail copy `copy`, -1 none
  tail_view copy;

  // With `copy` given (non-null z), the rows in the trailing block are read
  // from it instead of the block's columns.
  void collect(const supernode_view& v, const i32* rows, i64 r, const tail_view& copy);
  // The column holding Z(R[b], R[a]) at rel_of(g)[b] for the rows R[a] of group g.
  const double* column(const supernode_view& v, const i32* R, i64 g, i64 a) const {
    return g == copied ? copy.z + rel_of(g)[a] * copy.s : v.column(R[a]);
  }
  // rel of group g indexed by b.
  const i32* rel_of(i64 g) const { return rel.p.get() + off.p[g] - t0.p[g]; }
};

void row_groups::collect(const supernode_view& v, const i32* rows, i64 r, const tail_view& tv) {
  copied = -1;
  i64* g0 = t0.get(r);
  i64* g1 = t1.get(r);
  i64* go = off.get(r);
  count = 0;
  i64 need = 0;
  for (i64 a = 0; a < r;) {
    const i32 lK = v.first[v.of[rows[a]] + 1] - 1;
    i64 b = a;
    while (b < r && rows[b] <= lK) ++b;
    g0[count] = a;
    g1[count] = b;
    go[count] = need;
    need += r - a;
    ++count;
    a = b;
  }
  i32* all = rel.get(need);
  for (i64 g = 0; g < count; ++g) {
    const i32 K = v.of[rows[g0[g]]], fK = v.first[K];
    i32* gr = all + go[g] - g0[g];
    if (tv.z && fK == tv.first) {
      for (i64 b = g0[g]; b < r; ++b) gr[b] = tv.pos[rows[b] - fK];
      copied = g;
      copy = tv;
      continue;
    }
    for (i64 b = g0[g]; b < g1[g]; ++b) gr[b] = rows[b] - fK;
    locate_rows(v, K, rows, g1[g], r, gr);
  }
}

// Z_TT q_T for the narrow columns whose rows below reach a quarter or more
// of a wide trailing block T (q: the column's stored entries on T's rows,
// zeros elsewhere), all by one product as soon as Z_TT is known. Column by
// column those pairs cost a scattered read of Z each, far more than their
// share of the product.
struct tail_products {
  i32 first = 0;                // T's first column
  i64 len = 0;                  // its width
  std::vector<i32> column_of;   // factor column -> its column of y, -1 for none
  std::unique_ptr<double[]> y;  // len x columns

  const double* of(i32 c) const {
    if (column_of.empty() || column_of[c] < 0) return nullptr;
    return y.get() + static_cast<i64>(column_of[c]) * len;
  }
};

// Which blocks keep a tail copy (tail_view) of Z_TT on their rows in a
// wide trailing block T while the steps below them run. Read from T's long
// columns, each element of Z_TT costs a cache line of its own; the blocks
// under a block whose rows in T are few read them from its copy, which the
// processor's caches hold. A block keeps one when its rows in T are at most
// half those of the nearest keeping block above it (T's width for none),
// between 32 and 1024 of them, and the steps below it read them at least
// twice over; its copy is made from the copy above it.
struct tail_copy_plan {
  i32 first = 0;               // T's first column; 0: no copies
  std::vector<char> keeps;     // of every block
  std::vector<i32> above;      // the nearest keeping block above, -1 none
  // Block B's rows in T (its top supernode's rows below from T on): s of them.
  const i32* rows_in_tail(const supernode_view& v, const relaxed_supernodes& bl, i32 B,
                          i64& s) const {
    const i32 t = bl.top(B);
    const i64 at = v.below_from(t, first);
    s = v.len(t) - v.width(t) - at;
    return v.rows(t) + v.width(t) + at;
  }
};

// What the supernodes of one inverse share: the factor, which each
// supernode's step overwrites in its own columns only, and the settings.
struct inverse_shared {
  supernode_view& v;
  double* diag;
  i32 blas_width;
  dense_area* area;           // for the trailing block, when given
  i64 ahead = 0;              // elements fetched ahead when reading Z
  std::vector<char> zeroed;   // pivots zeroed by the factorisation
  relaxed_supernodes blocks;  // the steps' units
  i32 tail_width = 0;         // trailing blocks from this width make tail products
  tail_products tail;
  tail_copy_plan copies;
};

// The step of one block of supernodes, with its own work arrays: one per
// thread.
class blocked_inverse {
 public:
  explicit blocked_inverse(inverse_shared& sh)
      : v_(sh.v), diag_(sh.diag), blas_width_(sh.blas_width), area_(sh.area), ahead_(sh.ahead),
        zeroed_(sh.zeroed), blocks_(sh.blocks), tail_width_(sh.tail_width), tail_(sh.tail),
        plan_(sh.copies) {}

  void step_block(i32 B) {
    if (plan_.first > 0) enter_copies(B);
    if (blocks_.merged(B)) {
      at_.resize(static_cast<std::size_t>(v_.n) + 1);
      by_blas_merged(B);
    } else {
      step(blocks_.top(B));
    }
  }

 private:
  void step(i32 J) {
    if (by_columns(v_, blocks_, blas_width_, J)) by_loops(J);
    else by_blas(J);
  }

 private:
  supernode_view& v_;
  double* diag_;
  i32 blas_width_;
  dense_area* area_;
  i64 ahead_;
  const std::vector<char>& zeroed_;
  const relaxed_supernodes& blocks_;
  i32 tail_width_;
  tail_products& tail_;
  const tail_copy_plan& plan_;
  // The tail copies of the keeping blocks above the current step, nearest
  // last (copies_[0 .. depth_)), and the places of the last one's rows.
  struct tail_copy {
    i32 block = -1;
    i64 s = 0;
    const i32* rows = nullptr;
    scratch<double> z;
  };
  std::vector<std::unique_ptr<tail_copy>> copies_;
  i32 depth_ = 0;
  std::vector<i32> pos_;
  tail_view view_;
  row_groups groups_;
  scratch<double> rr_, rj_, vb_, pb_, zjj_, tb_, mb_, zrr_, dp_;
  std::vector<i32> columns_, at_;  // a merged block's columns; panel row of a factor row

  // Makes the copies that block B's step reads current: those of the
  // keeping blocks above it (the nearest, at least: a thread may take up a
  // block away from the last one's subtree) and its own when it keeps one.
  void enter_copies(i32 B) {
    const i32 base = plan_.above[B];
    const i32 before = depth_;
    while (depth_ > 0 && copies_[depth_ - 1]->block != base) --depth_;
    if (depth_ < before && depth_ > 0) place_rows(*copies_[depth_ - 1]);
    if (depth_ == 0 && base >= 0) push_copy(base);
    if (plan_.keeps[B]) push_copy(B);
    view_ = tail_view{};
    if (depth_ == 0) return;
    const tail_copy& c = *copies_[depth_ - 1];
    view_ = tail_view{plan_.first, pos_.data(), c.z.p.get(), c.s};
  }

  // pos_ for the rows of copy c.
  void place_rows(const tail_copy& c) {
    for (i64 k = 0; k < c.s; ++k) pos_[c.rows[k] - plan_.first] = static_cast<i32>(k);
  }

  // Block X's copy, from the last copy (whose rows hold X's) or else from T.
  void push_copy(i32 X) {
    if (depth_ == static_cast<i32>(copies_.size())) copies_.push_back(std::make_unique<tail_copy>());
    tail_copy& c = *copies_[depth_];
    c.block = X;
    c.rows = plan_.rows_in_tail(v_, blocks_, X, c.s);
    double* z = c.z.get(c.s * c.s);
    const i32 f = plan_.first;
    if (pos_.empty()) pos_.assign(static_cast<std::size_t>(v_.n - f + 1), 0);
    if (depth_ > 0) {
      const tail_copy& up = *copies_[depth_ - 1];
      for (i64 j = 0; j < c.s; ++j) {
        const double* src = up.z.p.get() + pos_[c.rows[j] - f] * up.s;
        for (i64 i = j + 1; i < c.s; ++i) z[i + j * c.s] = src[pos_[c.rows[i] - f]];
      }
    } else {
      for (i64 j = 0; j < c.s; ++j) {
        const double* src = v_.column(c.rows[j]);
        for (i64 i = j + 1; i < c.s; ++i) z[i + j * c.s] = src[c.rows[i] - f];
      }
    }
    ++depth_;
    place_rows(c);
  }

  // Narrow supernodes: the column recursion for the columns of J from the
  // last, in the column form's order of operations. For column c with
  // stored entries q (rows c+1.. of J, then R): r(k) = Z(k,k) q(k) plus,
  // over the rows k of the column in increasing order, Z(m,k) q(m) added to
  // r(k) and Z(m,k) q(k) to r(m) for the later rows m; then Z(c,c) =
  // D+(c) + sum q(k) r(k) and the column becomes r.
  void by_loops(i32 J) {
    const i32 fJ = v_.first[J], w = v_.width(J);
    const i64 r = v_.len(J) - w;
    const i32* R = v_.rows(J) + w;
    if (r > 0) groups_.collect(v_, R, r, view_);
    double* rR = rr_.get(r);
    double* rJ = rj_.get(w);
    // The rows from t0 on lie in the trailing block.
    const i64 t0 = tail_.len > 0 ? v_.below_from(J, tail_.first) : r;
    for (i32 c = w - 1; c >= 0; --c) {
      double* col = v_.column(fJ + c);
      const double* qR = col + w;
      // Z_TT q_T from the tail products, else pair by pair below.
      const double* y = tail_.of(fJ + c);
      for (i32 k = c + 1; k < w; ++k) rJ[k] = col[k] * diag_[fJ + k];
      for (i64 b = 0; b < (y ? t0 : r); ++b) rR[b] = qR[b] * diag_[R[b]];
      for (i64 b = t0; y && b < r; ++b) rR[b] = y[R[b] - tail_.first];
      // Rows of J: column k holds the later rows of J, then R.
      for (i32 k = c + 1; k < w; ++k) {
        const double* zk = v_.column(fJ + k);
        const double qk = col[k];
        double rk = rJ[k];
        for (i32 m = k + 1; m < w; ++m) {
          rk += col[m] * zk[m];
          rJ[m] += qk * zk[m];
        }
        for (i64 b = 0; b < r; ++b) {
          rk += qR[b] * zk[w + b];
          rR[b] += qk * zk[w + b];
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
      std::copy(rJ + c + 1, rJ + w, col + c + 1);
      std::copy(rR, rR + r, col + w);
    }
  }

  // Row R[a] of column c: zc[rel[b]] = Z(R[b], R[a]) for b > a.
  void add_z_column(const double* zc, const i32* rel, const double* q, double* rr, i64 a,
                    i64 r) const {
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

  // The tail products of the trailing block fT.. (width s, Z_TT in G).
  void make_tail_products(i32 fT, i32 s, const double* G) {
    struct reach {
      i32 J;
      i64 t0;  // J's rows below from R[t0] on lie in the block
    };
    std::vector<reach> js;
    i64 count = 0;
    for (i32 J = 0; v_.first[J + 1] <= fT; ++J) {
      if (!by_columns(v_, blocks_, blas_width_, J)) continue;
      const i64 r = v_.len(J) - v_.width(J);
      const i64 t0 = v_.below_from(J, fT);
      if (!takes_tail_product(static_cast<double>(r - t0), s)) continue;
      js.push_back({J, t0});
      count += v_.width(J);
    }
    // Q and y take at most tuning::tail_products_bytes together.
    if (count == 0 || 16.0 * s * static_cast<double>(count) > tuning::tail_products_bytes) return;
    tail_.first = fT;
    tail_.len = s;
    tail_.column_of.assign(static_cast<std::size_t>(v_.n) + 1, -1);
    // Fresh arrays of up to 512 MB at every inverse: on huge pages.
    const auto q = scratch_array<double>(static_cast<std::size_t>(s * count));
    std::fill(q.get(), q.get() + s * count, 0.0);
    i32 k = 0;
    for (const auto& [J, t0] : js) {
      const i32 w = v_.width(J), fJ = v_.first[J];
      const i64 r = v_.len(J) - w;
      const i32* R = v_.rows(J) + w;
      for (i32 c = 0; c < w; ++c, ++k) {
        tail_.column_of[fJ + c] = k;
        const double* qR = v_.column(fJ + c) + w;
        double* qk = q.get() + static_cast<i64>(k) * s;
        for (i64 b = t0; b < r; ++b) qk[R[b] - fT] = qR[b];
      }
    }
    tail_.y = scratch_array<double>(static_cast<std::size_t>(s * count));
    const int si = s, ki = k;
    const double one = 1.0, zero = 0.0;
    blas_threads_for(2.0 * s * static_cast<double>(s) * k);
    dsymm_("L", "L", &si, &ki, &one, G, &si, q.get(), &si, &zero, tail_.y.get(), &si, 1, 1);
  }

  // Rows R[a] and R[a + 1] of one supernode (columns z0, z1) at once, with
  // every sum in the order of two add_z_column calls: the same bits, half the
  // passes over q and rr, two chains of additions side by side.
  void add_z_columns(const double* z0, const double* z1, const i32* rel, const double* q,
                     double* rr, i64 a, i64 r) const {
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
  void by_blas(i32 J) {
    const i32 fJ = v_.first[J], w = v_.width(J);
    const i64 r = v_.len(J) - w;
    const i32* R = v_.rows(J) + w;
    // The stored diagonal block, for T^-T D+ T^-1.
    const bool tail = r == 0 && w >= tuning::dense_tail_min;
    double* G = tail && area_ ? area_->get(i64{w} * w) : zjj_.get(i64{w} * w);
    // The trailing block is copied in and out by column blocks (the other
    // steps may run side by side: one thread each).
    const double bytes = tail ? 4.0 * w * static_cast<double>(w) : 0.0;
    run_on_column_blocks(w, bytes, [&](i64 c0, i64 c1) {
      for (i64 c = c0; c < c1; ++c) {
        const double* col = v_.column(fJ + static_cast<i32>(c));
        std::copy(col + c + 1, col + w, G + c + c * w + 1);
      }
    });
    // V and T only where there are rows below (not for the trailing block).
    double* V = r > 0 ? vb_.get(r * w) : nullptr;
    double* T = r > 0 ? tb_.get(i64{w} * w) : nullptr;
    for (i32 c = 0; c < w && r > 0; ++c) {
      const double* col = v_.column(fJ + c);
      std::copy(col + w, col + w + r, V + c * r);
    }
    const double* P = dense_block(w, r, R, G, diag_ + fJ, V, T);
    if (tail && fJ + w - 1 == v_.n && w >= tail_width_) make_tail_products(fJ, w, G);
    run_on_column_blocks(w, bytes, [&](i64 c0, i64 c1) {
      for (i64 c = c0; c < c1; ++c) {
        const bool zc = zeroed_[fJ + c];
        double* col = v_.column(fJ + static_cast<i32>(c));
        const double* g = G + c * w;
        diag_[fJ + c] = zc ? 0.0 : g[c];
        for (i64 i = c + 1; i < w; ++i) col[i] = zc || zeroed_[fJ + i] ? 0.0 : g[i];
        for (i64 b = 0; b < r; ++b) col[w + b] = zc || zeroed_[R[b]] ? 0.0 : P[c * r + b];
      }
    });
    // The trailing block's array is the largest by far: not kept.
    if (tail) zjj_.release();
  }

  // A relaxed block (kelmu_relax.h) through BLAS as above: its columns'
  // stored entries placed in the dense G and V, zeros at the padded
  // positions; only the stored positions are written back.
  void by_blas_merged(i32 B) {
    blocks_.columns(B, v_.first, columns_);
    const i32 t = blocks_.top(B), w = static_cast<i32>(columns_.size());
    const i64 r = v_.len(t) - v_.width(t);
    const i32* R = v_.rows(t) + v_.width(t);
    for (i32 c = 0; c < w; ++c) at_[columns_[c]] = c;
    for (i64 b = 0; b < r; ++b) at_[R[b]] = static_cast<i32>(w + b);
    double* G = zjj_.get(i64{w} * w);
    double* V = vb_.get(r * w);
    double* T = r > 0 ? tb_.get(i64{w} * w) : nullptr;
    double* dplus = dp_.get(w);
    std::fill(G, G + i64{w} * w, 0.0);
    std::fill(V, V + r * w, 0.0);
    for (i32 c = 0; c < w; ++c) {
      const i32 j = columns_[c];
      dplus[c] = diag_[j];
      const i32* rows = v_.subs + v_.sub_start[j] - v_.col_start[j];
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
      const i32* rows = v_.subs + v_.sub_start[j] - v_.col_start[j];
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
  const double* dense_block(i32 w, i64 r, const i32* R, double* G, const double* dplus,
                            const double* V, double* T) {
    if (r == 0) {
      dense_tail_inverse(w, G, dplus);
      return nullptr;
    }
    double* P = pb_.get(r * w);
    for (i32 c = 0; c < w; ++c)
      for (i32 i = 0; i < w; ++i)
        T[i + i64{c} * w] = i < c ? 0.0 : i == c ? 1.0 : -G[i + i64{c} * w];
    dense_tail_inverse(w, G, dplus);
    const int wi = w, ri = static_cast<int>(r);
    double* M = mb_.get(i64{w} * w);
    double* Zrr = zrr_.get(r * r);
    groups_.collect(v_, R, r, view_);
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
};

// The tail copies' plan (tail_copy_plan) when the last supernode is a
// trailing block of 256 columns or more; none otherwise. parent_of gives
// the block of a block's first row below (-1 for none).
tail_copy_plan plan_tail_copies(const supernode_view& v, const relaxed_supernodes& bl,
                                i32 blas_width, const std::function<i32(i32)>& parent_of) {
  tail_copy_plan plan;
  const i32 ns = static_cast<i32>(v.first.size()) - 2;
  if (ns < 0 || !v.full(ns) || v.width(ns) < tuning::tail_copy_min_width) return plan;
  plan.first = v.first[ns];
  const double width = v.width(ns);
  const i32 nb = bl.count();
  std::vector<double> s(nb), own(nb), below(nb, 0.0);
  // Reads of Z_TT of each step, and of the steps below each block.
  for (i32 B = 0; B < nb; ++B) {
    i64 sb = 0;
    plan.rows_in_tail(v, bl, B, sb);
    s[B] = static_cast<double>(sb);
    const bool loops = by_columns(v, bl, blas_width, bl.top(B));
    own[B] = !loops ? s[B] * s[B] / 2
             : takes_tail_product(s[B], width) ? 0.0
                                               : bl.width[B] * s[B] * s[B] / 2;
    const i32 P = parent_of(B);
    if (P >= 0) below[P] += below[B] + own[B];
  }
  plan.keeps.assign(static_cast<std::size_t>(nb), 0);
  plan.above.assign(static_cast<std::size_t>(nb), -1);
  for (i32 B = nb - 1; B >= 0; --B) {
    const i32 P = parent_of(B);
    if (P >= 0) plan.above[B] = plan.keeps[P] ? P : plan.above[P];
    const double up = plan.above[B] >= 0 ? s[plan.above[B]] : width;
    plan.keeps[B] = s[B] >= tuning::tail_copy_min_rows && s[B] <= tuning::tail_copy_max_rows &&
                    2 * s[B] <= up && below[B] >= s[B] * s[B];
  }
  return plan;
}

// Blocks of supernodes from the last to the first. A block's step reads Z
// only on the rows below it, which are its ancestors in the elimination
// tree: once its parent (the block of its first row below) is done, it can
// run. With several threads, the large blocks at the top run one after the
// other (each with the BLAS threads), then the trees below them run side by
// side, a small subtree whole on one thread. Each step computes the same
// values whichever thread runs it, so the result does not depend on the
// thread count.
void run_inverse(inverse_shared& sh, i32 threads) {
  const supernode_view& v = sh.v;
  const relaxed_supernodes& bl = sh.blocks;
  const i32 nb = bl.count();
  const std::vector<i32>& width = bl.width;
  auto below = [&](i32 B) { return v.len(bl.top(B)) - v.width(bl.top(B)); };
  auto step_cost = [&](i32 B) { return supernode_cost(width[B], width[B] + below(B)); };
  auto parent_of = [&](i32 K) {
    const i32 t = bl.top(K);
    return below(K) > 0 ? bl.block_of[v.of[v.rows(t)[v.width(t)]]] : -1;
  };
  sh.copies = plan_tail_copies(v, bl, sh.blas_width, parent_of);
  blocked_inverse main_step(sh);
  // The top: with several threads, every block down to the first whose step
  // is small.
  i32 J = nb - 1;
  for (; J >= 0 && threads > 1 && step_cost(J) >= tuning::large_dense_flops; --J)
    main_step.step_block(J);
  if (J < 0) return;
  const i32 rest = J + 1;  // blocks 0 .. rest-1 are left
  const supernode_forest forest(rest, threads, parent_of, step_cost);
  walk_forest(forest, forest_order::parents_first, threads, [&](forest_tasks& tasks) {
    // On one thread, the steps' work arrays and tail copies carry on from the top.
    std::optional<blocked_inverse> own;
    blocked_inverse& one = threads <= 1 ? main_step : own.emplace(sh);
    tasks.each([&](i32 B) { one.step_block(B); });
  });
}

}  // namespace

void selected_inverse_by_supernodes(i32 n, const i64* col_start, const i64* sub_start,
                                    const i32* subs, double* values, double* diag,
                                    i32 blas_width, dense_area* area, i32 threads,
                                    relaxation relax, i32 tail_width) {
  if (n < 1) return;
  supernode_view v{n, col_start, sub_start, subs, values, {}, {}};
  v.first = find_supernodes(n, col_start, sub_start, subs);
  v.of = column_owners(v.first);
  inverse_shared sh{v, diag, std::max(blas_width, 1), area, 0, {},
                    relax_supernodes(col_start, sub_start, subs, v.first, relax), tail_width, {}, {}};
  // Fetching ahead costs more than it saves on a factor that a processor's
  // last-level cache holds (measured slower there, faster on factors of
  // hundreds of megabytes).
  const double bytes = 8.0 * static_cast<double>(col_start[n + 1] - 1 + n);
  sh.ahead = bytes > tuning::prefetch_from_bytes ? tuning::prefetch_distance : 0;
  sh.zeroed.assign(static_cast<std::size_t>(n) + 1, 0);
  for (i32 j = 1; j <= n; ++j) sh.zeroed[j] = diag[j] == 0.0;
  run_inverse(sh, threads > 0 ? threads : blas_threads_granted());
}

}  // namespace mv
