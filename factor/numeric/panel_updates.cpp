// The updates of a panel: the scattered subtraction kernel, the dense
// product of the updates that cover much of a wide panel, and the sums of
// grouped updates.
#include "factor/numeric/panel_updates.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "factor/parallel/threads.h"
#include "factor/tuning.h"
#include "matrix/blas_lapack.h"
#include "runtime/allocation.h"

namespace mv {

namespace {
using i32 = std::int32_t;
using i64 = std::int64_t;
using v4d = double __attribute__((vector_size(32)));

// Panel -= C, C(i, t) = sum over k of col[k][i] col[k][t] for target
// columns t < nc and rows i >= t (rows numbered from the first row the
// update reaches). Row i of C goes to panel row map[rows[i]] of panel column
// map[rows[t]] (the panel's columns are its first rows). Tiles of 8 rows
// by 2 columns are accumulated in registers; every element sums over k in
// increasing order, so each instruction set gives the same bits. On a
// panel far larger than the caches the scattered elements of the tile
// `ahead` rows further on are fetched while this one is summed.
[[gnu::always_inline]] inline void subtract_update_body(const double* const* col, i32 w, i64 m,
                                                        i64 t0, i64 nc, const i32* rows,
                                                        const i64* map, double* panel, i64 ld,
                                                        i64 ahead) {
  for (i64 t = t0; t < nc; t += 2) {
    const bool pair = t + 1 < nc;
    double* p0 = panel + map[rows[t]] * ld;
    double* p1 = pair ? panel + map[rows[t + 1]] * ld : nullptr;
    i64 i = t;
    for (; i + 8 <= m; i += 8) {
      if (ahead > 0 && i + ahead + 8 <= m)
        for (int r = 0; r < 8; ++r) {
          const i64 at = map[rows[i + ahead + r]];
          __builtin_prefetch(p0 + at, 1);
          if (pair) __builtin_prefetch(p1 + at, 1);
        }
      v4d a0[2] = {}, a1[2] = {};
      for (i32 k = 0; k < w; ++k) {
        const double* c = col[k];
        const double b0 = c[t], b1 = pair ? c[t + 1] : 0.0;
        v4d v0, v1;
        __builtin_memcpy(&v0, c + i, sizeof v0);
        __builtin_memcpy(&v1, c + i + 4, sizeof v1);
        a0[0] += v0 * b0;
        a0[1] += v1 * b0;
        a1[0] += v0 * b1;
        a1[1] += v1 * b1;
      }
      for (int r = 0; r < 8; ++r) {
        const i64 at = map[rows[i + r]];
        p0[at] -= a0[r / 4][r % 4];
        if (pair && i + r > t) p1[at] -= a1[r / 4][r % 4];
      }
    }
    for (; i < m; ++i) {
      double s0 = 0.0, s1 = 0.0;
      for (i32 k = 0; k < w; ++k) {
        const double* c = col[k];
        s0 += c[i] * c[t];
        if (pair) s1 += c[i] * c[t + 1];
      }
      const i64 at = map[rows[i]];
      p0[at] -= s0;
      if (pair && i > t) p1[at] -= s1;
    }
  }
}

[[gnu::target("avx2")]] void subtract_update_avx2(const double* const* col, i32 w, i64 m,
                                                   i64 t0, i64 nc, const i32* rows,
                                                   const i64* map, double* panel, i64 ld,
                                                   i64 ahead) {
  subtract_update_body(col, w, m, t0, nc, rows, map, panel, ld, ahead);
}

void subtract_update_plain(const double* const* col, i32 w, i64 m, i64 t0, i64 nc,
                           const i32* rows, const i64* map, double* panel, i64 ld, i64 ahead) {
  subtract_update_body(col, w, m, t0, nc, rows, map, panel, ld, ahead);
}

// The update's target columns t0 <= t < nc, with the wider registers where
// the processor has them (the same results).
void subtract_update(const double* const* col, i32 w, i64 m, i64 t0, i64 nc, const i32* rows,
                     const i64* map, double* panel, i64 ld, i64 ahead) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) subtract_update_avx2(col, w, m, t0, nc, rows, map, panel, ld, ahead);
  else subtract_update_plain(col, w, m, t0, nc, rows, map, panel, ld, ahead);
}

// On a wide panel, the updates whose rows all lie in its columns and cover
// enough of them: their scattered subtractions cost a cache miss each, so
// they are gathered (zeros at the rows they lack) into dense columns of the
// panel's width and subtracted by one symmetric product through BLAS, by
// groups of columns in the list's order. Such an update of w columns and m
// rows goes this way when (m / width)^2 >= w / 16: its scatter's misses
// then cost more than its share of the product. Returns the other updates.
std::vector<panel_update> dense_updates(const std::vector<panel_update>& ups,
                                        const std::vector<const double*>& cols, i32 width,
                                        const i64* map, double* panel, i64 ld) {
  std::vector<panel_update> rest, dense;
  for (const panel_update& u : ups) {
    const double share = static_cast<double>(u.m) / width;
    (u.m == u.nc && tuning::dense_update_share_factor * share * share >= u.w ? dense : rest)
        .push_back(u);
  }
  constexpr i32 group = tuning::dense_update_group;
  std::vector<double> g;
  const int n = width, ldi = static_cast<int>(ld);
  const double one = 1.0, minus_one = -1.0;
  for (std::size_t a = 0; a < dense.size();) {
    // Whole updates up to `group` columns (one wider update alone).
    std::size_t b = a;
    i32 k = 0;
    while (b < dense.size() && (k == 0 || k + dense[b].w <= group)) k += dense[b++].w;
    g.assign(static_cast<std::size_t>(width) * k, 0.0);
    i32 c = 0;
    for (; a < b; ++a)
      for (i32 j = 0; j < dense[a].w; ++j, ++c) {
        const double* src = cols[dense[a].cols + j];
        double* dst = g.data() + static_cast<i64>(c) * width;
        for (i64 i = 0; i < dense[a].m; ++i) dst[map[dense[a].rows[i]]] = src[i];
      }
    blas_threads_for(static_cast<double>(width) * width * k);
    dsyrk_("L", "N", &n, &k, &minus_one, g.data(), &n, &one, panel, &ldi, 1, 1);
  }
  return rest;
}

// Sums of grouped updates (update_group) on target columns c0 .. c1-1 of
// the panel: one thread's arrays, the same sums in the same order for any
// split of the columns.
struct group_sums {
  std::unique_ptr<double[]> z;  // s x s of the largest group
  // Factor row -> its place in the group's rows, indexed by the row itself
  // as the panel's map is (so the kernel reads both alike); only the rows
  // from the panel's first column on are written, each before it is read.
  std::unique_ptr<i64[]> at;

  group_sums(const std::vector<update_group>& groups, i32 last_column) {
    i64 s = 0;
    for (const update_group& g : groups) s = std::max(s, g.s);
    z = scratch_array<double>(static_cast<std::size_t>(std::max<i64>(s * s, 1)));
    if (!groups.empty()) at = scratch_array<i64>(static_cast<std::size_t>(last_column) + 1);
  }

  // The groups' updates (members: by group, each group's in the list's
  // order) on the columns c0 .. c1-1, each group summed and then subtracted.
  void apply(const std::vector<update_group>& groups, const std::vector<panel_update>& members,
             const std::vector<const double*>& cols, i32 c0, i32 c1, const i64* map,
             double* panel, i64 ld) {
    std::size_t u = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const i32* R = groups[g].rows;
      const i64 s = groups[g].s;
      const i64 j0 = std::lower_bound(R, R + s, c0) - R;
      const i64 j1 = std::lower_bound(R + j0, R + s, c1) - R;
      std::size_t v = u;
      while (v < members.size() && members[v].group == static_cast<i32>(g)) ++v;
      if (j0 == j1) {
        u = v;
        continue;
      }
      // The places of the rows that the columns from c0 on reach.
      for (i64 k = j0; k < s; ++k) at[R[k]] = k;
      for (i64 j = j0; j < j1; ++j) std::fill(z.get() + j * s + j, z.get() + (j + 1) * s, 0.0);
      for (; u < v; ++u) {
        const panel_update& m = members[u];
        const auto [t0, t1] = m.targets(c0, c1);
        if (t0 < t1)
          subtract_update(cols.data() + m.cols, m.w, m.m, t0, t1, m.rows, at.get(), z.get(), s, 0);
      }
      for (i64 j = j0; j < j1; ++j) {
        double* pc = panel + map[R[j]] * ld;
        const double* zc = z.get() + j * s;
        for (i64 i = j; i < s; ++i) pc[map[R[i]]] += zc[i];
      }
    }
  }
};

}  // namespace

// The updates of a panel in the list's order; columns[c] is the factor
// column of panel column c. Grouped ones (update_group) go first, by group.
// A wide one on several threads: each thread takes blocks of the panel's
// columns and applies every update to them in that order, so that each
// element sees the same subtractions in the same order as on one thread.
void subtract_updates(const std::vector<panel_update>& all, const std::vector<const double*>& cols,
                      const std::vector<i32>& columns, i32 threads, const i64* map, double* panel,
                      i64 ld, i32 dense_width, const std::vector<update_group>& groups) {
  const i32 width = static_cast<i32>(columns.size());
  std::vector<panel_update> scattered;
  if (width >= dense_width) scattered = dense_updates(all, cols, width, map, panel, ld);
  const std::vector<panel_update>& left = width >= dense_width ? scattered : all;
  // The grouped ones by group (stable: each group's in the list's order);
  // without groups (every panel but a wide trailing block's) the list as it is.
  std::vector<panel_update> members, split;
  if (!groups.empty()) {
    for (const panel_update& u : left) (u.group >= 0 ? members : split).push_back(u);
    const auto by_group = [](const panel_update& a, const panel_update& b) {
      return a.group < b.group;
    };
    std::stable_sort(members.begin(), members.end(), by_group);
  }
  const std::vector<panel_update>& ups = groups.empty() ? left : split;
  // Fetching ahead pays on panels larger than the caches only.
  const i64 ahead = 8.0 * static_cast<double>(ld) * width > tuning::prefetch_from_bytes
                        ? tuning::update_prefetch_rows
                        : 0;
  if (threads <= 1 || width < tuning::threaded_update_min_width) {
    if (!members.empty()) {
      group_sums sums(groups, columns.back());
      sums.apply(groups, members, cols, columns.front(), columns.back() + 1, map, panel, ld);
    }
    for (const panel_update& u : ups)
      subtract_update(cols.data() + u.cols, u.w, u.m, 0, u.nc, u.rows, map, panel, ld, ahead);
    return;
  }
  constexpr i32 block = tuning::update_column_block;
  const i32 blocks = (width + block - 1) / block;
  std::atomic<i32> next_block{0};
  auto work = [&] {
    std::unique_ptr<group_sums> sums;
    if (!members.empty())
      sums = std::make_unique<group_sums>(groups, columns.back());
    for (i32 b = next_block++; b < blocks; b = next_block++) {
      const i32 c0 = columns[b * block];
      const i32 c1 = (b + 1) * block < width ? columns[(b + 1) * block] : columns.back() + 1;
      if (sums) sums->apply(groups, members, cols, c0, c1, map, panel, ld);
      for (const panel_update& u : ups) {
        const auto [t0, t1] = u.targets(c0, c1);
        if (t0 < t1)
          subtract_update(cols.data() + u.cols, u.w, u.m, t0, t1, u.rows, map, panel, ld, ahead);
      }
    }
  };
  run_on_threads(threads, work);
}

}  // namespace mv
