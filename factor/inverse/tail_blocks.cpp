// The tail products and the tail copies of a wide trailing block's inverse.
#include "factor/inverse/tail_blocks.h"

#include <algorithm>

#include "factor/parallel/threads.h"
#include "matrix/blas_lapack.h"
#include "runtime/allocation.h"

namespace mv::blocked {

// Picks the narrow supernodes that end at or before T's first column and whose rows below reach
// enough of T. It scatters each of their columns into a zeroed dense column q of length s, indexed
// by row minus fT. One symmetric product y = G q then gives every such column its Z_TT q_T at
// once.
tail_products make_tail_products(const supernode_view& v, const relaxed_supernodes& bl,
                                 i32 blas_width, i32 fT, i32 s, const double* G) {
  struct reach {
    i32 J;
    i64 t0;  // J's rows below from R[t0] on lie in the block
  };
  std::vector<reach> js;
  i64 count = 0;
  // The loop stops at the first supernode whose columns run past fT, so only supernodes wholly
  // before T are looked at. This relies on first increasing.
  for (i32 J = 0; v.first[J + 1] <= fT; ++J) {
    if (!by_columns(v, bl, blas_width, J)) continue;
    const i64 r = v.len(J) - v.width(J);
    const i64 t0 = v.below_from(J, fT);
    if (!takes_tail_product(static_cast<double>(r - t0), s)) continue;
    js.push_back({J, t0});
    count += v.width(J);
  }
  // Q and y take at most tuning::tail_products_bytes together.
  tail_products tail;
  // 16 bytes per element covers q and y, each s by count doubles; s = 1000 and count = 50 need
  // 800000 bytes. On refusal column_of stays empty, so of() returns null for every column.
  if (count == 0 || 16.0 * s * static_cast<double>(count) > tuning::tail_products_bytes) return tail;
  tail.first = fT;
  tail.len = s;
  tail.column_of.assign(static_cast<std::size_t>(v.n) + 1, -1);
  // Fresh arrays of up to tuning::tail_products_bytes at every inverse: on huge pages.
  const auto q = scratch_array<double>(static_cast<std::size_t>(s * count));
  // Rows of T that a column does not reach must read as zero, or the product would add stale
  // values.
  std::fill(q.get(), q.get() + s * count, 0.0);
  i32 k = 0;
  for (const auto& [J, t0] : js) {
    const i32 w = v.width(J), fJ = v.first[J];
    const i64 r = v.len(J) - w;
    const i32* R = v.below(J);
    for (i32 c = 0; c < w; ++c, ++k) {
      tail.column_of[fJ + c] = k;
      // at(w) skips the w panel rows of the supernode's own diagonal block, so qR[b] is the entry
      // on row R[b].
      const double* qR = v.column(fJ + c).at(w);
      double* qk = q.get() + static_cast<i64>(k) * s;
      for (i64 b = t0; b < r; ++b) qk[R[b] - fT] = qR[b];
    }
  }
  tail.y = scratch_array<double>(static_cast<std::size_t>(s * count));
  const int si = s, ki = k;
  const double one = 1.0, zero = 0.0;
  // Sizes the BLAS thread count by the flop count of the s by s by k symmetric product.
  blas_threads_for(2.0 * s * static_cast<double>(s) * k);
  // Side "L" and uplo "L" read only G's lower triangle, where Z_TT is held; y is s by k, column k
  // matching column_of.
  dsymm_("L", "L", &si, &ki, &one, G, &si, q.get(), &si, &zero, tail.y.get(), &si, 1, 1);
  return tail;
}

tail_copy_plan plan_tail_copies(const supernode_view& v, const relaxed_supernodes& bl,
                                i32 blas_width, const std::function<i32(i32)>& parent_of) {
  tail_copy_plan plan;
  const i32 ns = static_cast<i32>(v.first.size()) - 2;
  // first has ns + 2 entries, so ns is the last supernode. With none, or a last one not full or
  // too narrow, plan.first stays 0 and no copies are made.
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
    // The cost of a block's step in reads of Z_TT. A BLAS step reads the triangle once. A column
    // step reads it once per column, e.g. width 4 and s 100 give 20000, unless tail products serve
    // it.
    own[B] = !loops ? s[B] * s[B] / 2
             : takes_tail_product(s[B], width) ? 0.0
                                               : bl.width[B] * s[B] * s[B] / 2;
    const i32 P = parent_of(B);
    // Sums flow from a block to its parent in increasing B, so each below[P] is complete only when
    // every child has a smaller index.
    if (P >= 0) below[P] += below[B] + own[B];
  }
  plan.keeps.assign(static_cast<std::size_t>(nb), 0);
  plan.above.assign(static_cast<std::size_t>(nb), -1);
  // Decreasing B settles a parent's keeps and above before its children read them.
  for (i32 B = nb - 1; B >= 0; --B) {
    const i32 P = parent_of(B);
    if (P >= 0) plan.above[B] = plan.keeps[P] ? P : plan.above[P];
    const double up = plan.above[B] >= 0 ? s[plan.above[B]] : width;
    plan.keeps[B] = s[B] >= tuning::tail_copy_min_rows && s[B] <= tuning::tail_copy_max_rows &&
                    2 * s[B] <= up && below[B] >= s[B] * s[B];
  }
  return plan;
}

void tail_copies::enter(i32 B) {
  const i32 base = plan_.above[B];
  const i32 before = depth_;
  while (depth_ > 0 && copies_[depth_ - 1]->block != base) --depth_;
  // pos_ holds only the top copy's places, so it is rewritten for the copy that is now on top.
  if (depth_ < before && depth_ > 0) place_rows(*copies_[depth_ - 1]);
  // With nothing left, the nearest keeping ancestor's copy is rebuilt straight from T.
  if (depth_ == 0 && base >= 0) push(base);
  if (plan_.keeps[B]) push(B);
  view_ = tail_view{};
  if (depth_ == 0) return;
  const copy& c = *copies_[depth_ - 1];
  view_ = tail_view{plan_.first, pos_.data(), c.z.p.get(), c.s};
}

void tail_copies::place_rows(const copy& c) {
  // Places of rows outside this copy keep stale values from earlier copies.
  for (i64 k = 0; k < c.s; ++k) pos_[c.rows[k] - plan_.first] = static_cast<i32>(k);
}

void tail_copies::push(i32 X) {
  if (depth_ == static_cast<i32>(copies_.size())) copies_.push_back(std::make_unique<copy>());
  copy& c = *copies_[depth_];
  c.block = X;
  c.rows = plan_.rows_in_tail(v_, blocks_, X, c.s);
  double* z = c.z.get(c.s * c.s);
  const i32 f = plan_.first;
  if (pos_.empty()) pos_.assign(static_cast<std::size_t>(v_.n - f + 1), 0);
  if (depth_ > 0) {
    const copy& up = *copies_[depth_ - 1];
    for (i64 j = 0; j < c.s; ++j) {
      // pos_ still describes the copy above, which is why place_rows comes only after the copy is
      // built.
      const double* src = up.z.p.get() + pos_[c.rows[j] - f] * up.s;
      // Only the strictly lower triangle, i > j, is filled, column-major with leading dimension
      // c.s.
      for (i64 i = j + 1; i < c.s; ++i) z[i + j * c.s] = src[pos_[c.rows[i] - f]];
    }
  } else {
    for (i64 j = 0; j < c.s; ++j) {
      const view_from<const double> src = v_.column(c.rows[j]);
      for (i64 i = j + 1; i < c.s; ++i) z[i + j * c.s] = src[c.rows[i] - f];
    }
  }
  ++depth_;
  place_rows(c);
}

}  // namespace mv::blocked
