// The places of Z_RR on the rows below a supernode.
#include "factor/inverse/supernode_rows.h"

namespace mv::blocked {

// Panel rows in supernode K of rows[t1..r) (all in K's row set, increasing),
// counted from panel row `from`.
void locate_rows(const supernode_view& v, i32 K, const i32* rows, i64 t1, i64 r, i32 from,
                 i32* rel) {
  if (t1 >= r) return;
  const i32 fK = v.first[K], wK = v.width(K);
  const i64 lenK = v.len(K);
  if (v.full(K)) {
    for (i64 b = t1; b < r; ++b) rel[b] = rows[b] - fK - from;
    return;
  }
  if (lenK - wK == r - t1) {
    // K's rows below are exactly these.
    for (i64 b = t1; b < r; ++b) rel[b] = static_cast<i32>(wK - from + (b - t1));
    return;
  }
  // K's rows below, kb[u] at panel row wK + u.
  const i32* kb = v.below(K);
  const i64 nb = lenK - wK;
  i64 u = 0;
  for (i64 b = t1; b < r && u < nb; ++b, ++u) {
    // A few steps, then a binary search over the places the row can be
    // (rows increase by at least one).
    const i32 m = rows[b];
    for (int step = 0; step < 4 && u < nb && kb[u] < m; ++step) ++u;
    if (u < nb && kb[u] < m) {
      const i64 hi = std::min(nb, u + (m - kb[u]) + 1);
      u = std::lower_bound(kb + u, kb + hi, m) - kb;
    }
    rel[b] = static_cast<i32>(wK - from + u);
  }
}

void row_groups::collect(const supernode_view& v, const i32* rows, i64 r, const tail_view& tv) {
  copied = -1;
  i64* g0 = t0.get(r);
  i64* g1 = t1.get(r);
  i64* go = off.get(r);
  i32* gb = base.get(r);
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
      gb[g] = 0;
      copied = g;
      copy = tv;
      continue;
    }
    // Counted from the first stored row of R[t0]'s column.
    const i32 from = rows[g0[g]] - fK + 1;
    gb[g] = from;
    for (i64 b = g0[g]; b < g1[g]; ++b) gr[b] = rows[b] - fK - from;
    locate_rows(v, K, rows, g1[g], r, from, gr);
  }
}

}  // namespace mv::blocked
