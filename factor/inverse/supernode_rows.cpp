// The places of Z_RR on the rows below a supernode.
#include "factor/inverse/supernode_rows.h"

namespace mv::blocked {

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

}  // namespace mv::blocked
