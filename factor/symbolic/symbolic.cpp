// Mode 20: the structure of the Cholesky factor of the permuted matrix in
// George and Liu's compressed subscript scheme. A column's rows are stored
// once; a column whose rows are the tail of an earlier column's rows (or of
// the last stored segment) points into them instead of repeating them.
#include "factor/symbolic/symbolic.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "factor/core/remembered_orderings.h"
#include "factor/dense/dense_area.h"
#include "factor/symbolic/adjacency.h"

namespace mv {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Arrays indexed from 1 (xadj, adjncy, mrglnk and marker with element 0
// unused). On entry maxsub is the capacity of the subscripts; on
// return the used length. Returns 1 when the capacity is exceeded, else 0.
//
// The rows of a column are gathered against a row mark, starting from the
// largest merged column, so that a column whose rows are those of its
// largest merged column is settled without forming them; otherwise they are
// sorted once. The choices are those of the published routine, which merges
// every column into a sorted linked list.
int symbolic_factor(i32 n, const i64* xadj, const i32* adjncy, view1<const i32> perm,
                    view1<const i32> invp, view1<i64> xlnz, i64& maxlnz, view1<i64> xnzsub,
                    view1<i32> nzsub, i64& maxsub, i32* mrglnk, i32* marker) {
  i64 nzbeg = 1, nzend = 0;
  xlnz[1] = 1;
  for (i32 k = 1; k <= n; ++k) {
    mrglnk[k] = 0;
    marker[k] = 0;
  }
  std::vector<i32> below;  // the rows of column k from the matrix itself
  std::vector<i32> rows;   // the rows of column k
  std::vector<i32> extra;  // its rows outside the largest merged column
  std::vector<i32> row_mark(static_cast<std::size_t>(n) + 2, 0);
  for (i32 k = 1; k <= n; ++k) {
    i64 knz = 0;
    const i32 mrgk = mrglnk[k];
    bool mrkflg = false;
    marker[k] = mrgk != 0 ? marker[mrgk] : k;
    xnzsub[k] = nzend;
    const i32 node = perm[k];
    const i64 istrt = xadj[node], istop = xadj[node + 1] - 1;
    if (istrt <= istop) {
      // (a) The neighbours numbered after k, sorted.
      below.clear();
      for (i64 j = istrt; j <= istop; ++j) {
        const i32 nabor = invp[adjncy[j]];
        if (nabor > k) below.push_back(nabor);
      }
      std::sort(below.begin(), below.end());
      below.erase(std::unique(below.begin(), below.end()), below.end());
      for (const i32 r : below)
        if (marker[r] != marker[k]) mrkflg = true;
      knz = static_cast<i64>(below.size());

      bool stored = false;  // column k's subscripts are settled
      bool formed = false;  // rows holds column k's rows
      // (b) A single merged column whose rows carry k's mark: k's rows are
      // its rows without the first.
      if (!mrkflg && mrgk != 0 && mrglnk[mrgk] == 0) {
        xnzsub[k] = xnzsub[mrgk] + 1;
        knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
        stored = true;
      }
      if (!stored && mrgk == 0) {
        rows.swap(below);
        formed = true;
      } else if (!stored) {
        // The rows of every column whose first row is k, after that row:
        // those of the largest (the first met among equals), then the others.
        i64 lmax = 0;
        i32 largest = 0;
        for (i32 i = mrgk; i != 0; i = mrglnk[i]) {
          const i64 inz = xlnz[i + 1] - (xlnz[i] + 1);
          if (inz > lmax) {
            lmax = inz;
            largest = i;
          }
        }
        extra.clear();
        auto gather = [&](i32 r) {
          if (row_mark[r] == k) return;
          row_mark[r] = k;
          extra.push_back(r);
        };
        const i32* big = largest != 0 ? nzsub.at(xnzsub[largest] + 1) : nullptr;
        for (i64 j = 0; j < lmax; ++j) row_mark[big[j]] = k;
        for (const i32 r : below) gather(r);
        for (i32 i = mrgk; i != 0; i = mrglnk[i]) {
          if (i == largest) continue;
          const i64 inz = xlnz[i + 1] - (xlnz[i] + 1);
          const i32* r = nzsub.at(xnzsub[i] + 1);
          for (i64 j = 0; j < inz; ++j) gather(r[j]);
        }
        knz = lmax + static_cast<i64>(extra.size());
        if (knz == lmax) {
          // The rows are those of the largest merged column after its first.
          xnzsub[k] = largest != 0 ? xnzsub[largest] + 1 : xnzsub[k];
          stored = true;
        } else {
          std::sort(extra.begin(), extra.end());
          rows.resize(static_cast<std::size_t>(knz));
          std::merge(big, big + lmax, extra.begin(), extra.end(), rows.begin());
          formed = true;
        }
      }
      if (formed && knz > 0) {
        if (nzbeg <= nzend) {
          // Or a tail of the last stored segment starting at k's first row.
          const i32* seg = nzsub.at(nzbeg);
          const i32* end = nzsub.at(nzend + 1);
          const i32* at = std::lower_bound(seg, end, rows[0]);
          if (at != end && *at == rows[0]) {
            const i64 jstrt = nzbeg + (at - seg);
            xnzsub[k] = jstrt;
            // k's rows as far as the segment continues them.
            const std::size_t same = static_cast<std::size_t>(
                std::mismatch(at, end, rows.begin(), rows.end()).first - at);
            if (same == rows.size()) stored = true;
            // The segment ended before k's rows: rewrite from the found place.
            else if (at + same == end) nzend = jstrt - 1;
          }
        }
      } else if (formed) {
        stored = true;  // no rows
      }
      if (!stored) {
        // A new segment marked with k.
        nzbeg = nzend + 1;
        nzend += knz;
        if (nzend > maxsub) return 1;
        std::copy(rows.begin(), rows.end(), nzsub.at(nzbeg));
        for (const i32 r : rows) marker[r] = k;
        xnzsub[k] = nzbeg;
        marker[k] = k;
      }
      // Column k goes to the merge list of its first row.
      if (knz > 1) {
        const i32 i = nzsub[xnzsub[k]];
        mrglnk[k] = mrglnk[i];
        mrglnk[i] = k;
      }
    }
    xlnz[k + 1] = xlnz[k] + knz;
  }
  maxlnz = xlnz[n] - 1;
  maxsub = xnzsub[n];
  xnzsub[n + 1] = xnzsub[n];
  return 0;
}

}  // namespace

factor_structure make_structure(i32 n, const vec1<i64>& ia, const vec1<i32>& ja,
                                view1<const i32> perm, view1<const i32> inv_perm, i64 capacity) {
  std::vector<i64> starts;
  std::vector<i32> lists;
  build_adjacency(n, ia, ja, starts, lists);
  factor_structure f;
  f.col_start.assign(static_cast<std::size_t>(n) + 1, 0);
  f.sub_start.assign(static_cast<std::size_t>(n) + 1, 0);
  i64 maxsub = capacity;
  // The subscripts are formed in a buffer of the capacity that is not
  // cleared (only the words written are ever read, and the capacity, a bound
  // from the ordering, may be far above the use), then copied.
  auto subs = std::make_unique_for_overwrite<i32[]>(static_cast<std::size_t>(std::max<i64>(maxsub, 1)));
  std::vector<i32> mrglnk(n + 2), marker(n + 2);
  if (n > 0) {
    f.flag = symbolic_factor(n, starts.data(), lists.data(), perm, inv_perm,
                             view1<i64>(f.col_start.data()), f.factor_nonzeros,
                             view1<i64>(f.sub_start.data()), view1<i32>(subs.get()), maxsub,
                             mrglnk.data(), marker.data());
  }
  f.subscripts_used = maxsub;
  // Exactly the subscripts used (at least one).
  if (f.flag == 0 && n > 0 && maxsub > 0) f.subscripts.assign(subs.get(), subs.get() + maxsub);
  else f.subscripts.assign(1, 0);
  return f;
}

void kelmu_symbolic(kelmu_call& c) {
  const i32 n = c.n;
  package_stats& s = c.pkg.stats;
  c.needed_words = 8 * i64{n} + s.subscript_count + 2 * s.matrix_nonzeros + 4;
  if (!check_storage(c.mode, c.needed_words, s, c.free_words, c.flag)) return;
  const double t0 = package_clock();
  kelmu_work& w = c.work;
  // The structure depends on the pattern, the elimination order and the
  // capacity alone: one made before for them (the equations again after a
  // "reset", or a pattern ordered ahead) is taken back.
  remembered_ordering* r = remembered_pattern(c.pkg, n, c.ia, c.ja);
  const bool same_order = r && r->subscript_count == s.subscript_count &&
                          static_cast<i64>(r->perm.size()) == n &&
                          std::equal(r->perm.begin(), r->perm.end(), w.perm.begin());
  factor_structure made;
  if (!same_order || !r->structure_made) {
    made = make_structure(n, c.ia, c.ja, w.perm.view(), w.inv_perm.view(), s.subscript_count);
    if (same_order && made.flag == 0) {
      r->structure = std::move(made);
      r->structure_made = true;
    }
  }
  const factor_structure& f = same_order && r->structure_made ? r->structure : made;
  assign_whole(w.col_start, i64{n} + 1, f.col_start.data(), "the factor's structure");
  assign_whole(w.sub_start, i64{n} + 1, f.sub_start.data(), "the factor's structure");
  assign_whole(w.subscripts, static_cast<i64>(f.subscripts.size()), f.subscripts.data(),
               "the factor's structure");
  c.flag = f.flag;
  s.symbolic_time += package_clock() - t0;
  if (c.flag != 0) return;
  s.factor_nonzeros = f.factor_nonzeros;
  s.subscript_count = f.subscripts_used;
}

}  // namespace mv
