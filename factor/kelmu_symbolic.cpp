// Mode 20: the structure of the Cholesky factor of the permuted matrix in
// George and Liu's compressed subscript scheme. A column's rows are stored
// once; a column whose rows are the tail of an earlier column's rows (or of
// the last stored segment) points into them instead of repeating them.
#include <algorithm>

#include "factor/kelmu_steps.h"

namespace mv {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Arrays 1-based. On entry maxsub is the capacity of nzsub; on return the
// used length. Returns 1 when the capacity is exceeded, else 0.
int symbolic_factor(i32 n, const i64* xadj, const i32* adjncy, const i32* perm, const i32* invp,
                    i64* xlnz, i64& maxlnz, i64* xnzsub, i32* nzsub, i64& maxsub, i32* rchlnk,
                    i32* mrglnk, i32* marker) {
  i64 nzbeg = 1, nzend = 0;
  xlnz[1] = 1;
  for (i32 k = 1; k <= n; ++k) {
    mrglnk[k] = 0;
    marker[k] = 0;
  }
  const i32 np1 = n + 1;
  std::vector<i32> below;  // the rows of column k from the matrix itself
  for (i32 k = 1; k <= n; ++k) {
    i64 knz = 0;
    const i32 mrgk = mrglnk[k];
    bool mrkflg = false;
    marker[k] = mrgk != 0 ? marker[mrgk] : k;
    xnzsub[k] = nzend;
    const i32 node = perm[k];
    const i64 istrt = xadj[node], istop = xadj[node + 1] - 1;
    if (istrt <= istop) {
      // (a) The neighbours numbered after k, as a sorted list through rchlnk.
      below.clear();
      for (i64 j = istrt; j <= istop; ++j) {
        const i32 nabor = invp[adjncy[j]];
        if (nabor > k) below.push_back(nabor);
      }
      std::sort(below.begin(), below.end());
      below.erase(std::unique(below.begin(), below.end()), below.end());
      i32 m = k;
      for (const i32 r : below) {
        rchlnk[m] = r;
        m = r;
        if (marker[r] != marker[k]) mrkflg = true;
      }
      rchlnk[m] = np1;
      knz = static_cast<i64>(below.size());

      bool stored = false;  // column k's subscripts are settled
      // (b) A single merged column whose rows carry k's mark: k's rows are
      // its rows without the first.
      if (!mrkflg && mrgk != 0 && mrglnk[mrgk] == 0) {
        xnzsub[k] = xnzsub[mrgk] + 1;
        knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
        stored = true;
      }
      if (!stored) {
        // Merge the rows of every column whose first row is k.
        i64 lmax = 0;
        for (i32 i = mrglnk[k]; i != 0; i = mrglnk[i]) {
          const i64 inz = xlnz[i + 1] - (xlnz[i] + 1);
          const i64 jstrt = xnzsub[i] + 1, jstop = xnzsub[i] + inz;
          if (inz > lmax) {
            lmax = inz;
            xnzsub[k] = jstrt;
          }
          i32 rchm = k;
          for (i64 j = jstrt; j <= jstop; ++j) {
            const i32 nabor = nzsub[j];
            i32 mm;
            do {
              mm = rchm;
              rchm = rchlnk[mm];
            } while (rchm < nabor);
            if (rchm == nabor) continue;
            ++knz;
            rchlnk[mm] = nabor;
            rchlnk[nabor] = rchm;
            rchm = nabor;
          }
        }
        // The rows are those of the largest merged column after its first.
        if (knz == lmax) stored = true;
      }
      if (!stored && nzbeg <= nzend) {
        // Or a tail of the last stored segment starting at k's first row.
        i32 i = rchlnk[k];
        const i32* seg = nzsub + nzbeg;
        const i32* at = std::lower_bound(seg, static_cast<const i32*>(nzsub + nzend + 1), i);
        if (at != nzsub + nzend + 1 && *at == i) {
          const i64 jstrt = at - nzsub;
          xnzsub[k] = jstrt;
          // 0: the segment ended first, 1: it differs, 2: k's rows ended in it.
          int outcome = 0;
          for (i64 j = jstrt; j <= nzend; ++j) {
            if (nzsub[j] != i) {
              outcome = 1;
              break;
            }
            i = rchlnk[i];
            if (i > n) {
              outcome = 2;
              break;
            }
          }
          if (outcome == 2) stored = true;
          // The segment ended before k's rows: rewrite from the found place.
          if (outcome == 0) nzend = jstrt - 1;
        }
      }
      if (!stored) {
        // A new segment marked with k.
        nzbeg = nzend + 1;
        nzend += knz;
        if (nzend > maxsub) return 1;
        i32 i = k;
        for (i64 j = nzbeg; j <= nzend; ++j) {
          i = rchlnk[i];
          nzsub[j] = i;
          marker[i] = k;
        }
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

void kelmu_symbolic(kelmu_call& c) {
  const i32 n = c.n;
  package_stats& s = c.pkg.stats;
  c.needed_words = 8 * i64{n} + s.subscript_count + 2 * s.matrix_nonzeros + 4;
  if (!check_storage(c.mode, c.needed_words, s, c.free_words, c.flag)) return;
  const double t0 = package_clock();
  std::vector<i64> starts;
  std::vector<i32> lists;
  build_adjacency(n, c.ia, c.ja, starts, lists);
  kelmu_work& w = c.work;
  w.col_start.allocate(i64{n} + 1);
  w.sub_start.allocate(i64{n} + 1);
  i64 maxsub = s.subscript_count;
  w.subscripts.allocate(std::max<i64>(maxsub, 1));
  std::vector<i32> rchlnk(n + 2), mrglnk(n + 2), marker(n + 2);
  i64 maxlnz = 0;
  if (n > 0) {
    c.flag = symbolic_factor(n, starts.data(), lists.data(), w.perm.data() - 1,
                             w.inv_perm.data() - 1, w.col_start.data() - 1, maxlnz,
                             w.sub_start.data() - 1, w.subscripts.data() - 1, maxsub, rchlnk.data(),
                             mrglnk.data(), marker.data());
  }
  s.symbolic_time += package_clock() - t0;
  if (c.flag != 0) return;
  s.factor_nonzeros = maxlnz;
  s.subscript_count = maxsub;
}

}  // namespace mv
