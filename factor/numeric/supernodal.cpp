// Supernodal numeric factorisation. Each supernode, or on large factors
// each block of relaxed supernodes (kelmu_relax.h), is loaded into a dense
// panel (its rows by its columns, zeros at a block's padded positions),
// takes the updates of the earlier blocks that have rows in its columns
// (linked, as columns are in the column algorithm, by the row of their next
// unused entry), and is then factorised column by column with the pivot rule
// by the dense kernel; only the factor's own positions are stored back.
#include "factor/numeric/supernodal.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "factor/dense/dense_kernels.h"
#include "factor/dense/threads.h"
#include "factor/symbolic/forest.h"
#include "factor/symbolic/supernodes.h"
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

// One earlier supernode's update of a panel.
struct panel_update {
  i64 cols;  // its columns' pointers in the list of all
  i32 w;
  i64 m, nc;
  const i32* rows;
  i32 group = -1;  // its update_group, -1 for none

  // Its target columns among those of c0 .. c1-1: rows[t0 .. t1).
  std::pair<i64, i64> targets(i32 c0, i32 c1) const {
    const i64 t0 = std::lower_bound(rows, rows + nc, c0) - rows;
    return {t0, std::lower_bound(rows + t0, rows + nc, c1) - rows};
  }
};

// The updates of a subtree whose rows in the trailing block are few: they
// are summed in a dense array on those rows (s x s), which the processor's
// caches hold, and the sum is subtracted from the panel once, where each of
// their subtractions would have cost a cache miss in the panel.
struct update_group {
  const i32* rows;  // the subtree top's rows, increasing (the others' lie among them)
  i64 s;
};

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
  std::vector<i64> at;          // factor row - first: its place in the group's rows
  i32 first = 0;                // the panel's first column

  group_sums(const std::vector<update_group>& groups, i32 first_column, i32 last_column)
      : first(first_column) {
    i64 s = 0;
    for (const update_group& g : groups) s = std::max(s, g.s);
    z = scratch_array<double>(static_cast<std::size_t>(std::max<i64>(s * s, 1)));
    if (!groups.empty()) at.assign(static_cast<std::size_t>(last_column - first_column) + 1, 0);
  }

  // The groups' updates (members: by group, each group's in the list's
  // order) on the columns c0 .. c1-1, each group summed and then subtracted.
  void apply(const std::vector<update_group>& groups, const std::vector<panel_update>& members,
             const std::vector<const double*>& cols, i32 c0, i32 c1, const i64* map,
             double* panel, i64 ld) {
    const i64* gmap = at.data() - first;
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
      for (i64 k = j0; k < s; ++k) at[R[k] - first] = k;
      for (i64 j = j0; j < j1; ++j) std::fill(z.get() + j * s + j, z.get() + (j + 1) * s, 0.0);
      for (; u < v; ++u) {
        const panel_update& m = members[u];
        const auto [t0, t1] = m.targets(c0, c1);
        if (t0 < t1)
          subtract_update(cols.data() + m.cols, m.w, m.m, t0, t1, m.rows, gmap, z.get(), s, 0);
      }
      for (i64 j = j0; j < j1; ++j) {
        double* pc = panel + map[R[j]] * ld;
        const double* zc = z.get() + j * s;
        for (i64 i = j; i < s; ++i) pc[map[R[i]]] += zc[i];
      }
    }
  }
};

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
      group_sums sums(groups, columns.front(), columns.back());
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
      sums = std::make_unique<group_sums>(groups, columns.front(), columns.back());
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

}  // namespace

namespace {

// The factorisation's shared state, by blocks of supernodes (relaxed
// supernodes; a block of one supernode is that supernode). A block J takes
// the updates of the earlier blocks with rows in its columns (its
// descendants in the elimination tree), found on a list by the row of their
// next unused entry, and applies them by increasing block number, so that
// its values do not depend on the order in which the blocks below it were
// done. Each block is pushed onto the list of its next target once it has
// updated (or been) the current one. Panel row i of block b is its column
// i for i < width, then its rows below.
struct supernodal_factor {
  i32 n;
  const i64* col_start;
  double* values;
  const i64* sub_start;
  const i32* subs;
  double* diag;
  double pivot_tol;
  i32 dense_update_width;  // panels from this width take dense_updates
  std::vector<i32> first;  // the supernodes' first columns
  relaxed_supernodes blocks;
  std::vector<i32> block_of;  // of every column
  std::vector<i64> len;
  std::vector<std::atomic<i32>> head;
  std::vector<i32> link;
  std::vector<i64> next;
  // Of a merged block, from its step to its last update: its lower
  // supernodes' columns on its rows below.
  std::vector<std::unique_ptr<double[]>> kept;

  i32 count() const { return blocks.count(); }
  // Columns of block b below its top supernode.
  i32 lower_width(i32 b) const {
    const i32 t = blocks.top(b);
    return blocks.width[b] - (first[t + 1] - first[t]);
  }
  // The rows below block b's columns: those of its top supernode.
  const i32* below(i32 b) const {
    const i32 t = blocks.top(b);
    return subs + sub_start[first[t]] + (first[t + 1] - first[t]) - 1;
  }
  // The block holding the first row below b; -1 for none.
  i32 parent_of(i32 b) const { return blocks.width[b] < len[b] ? block_of[below(b)[0]] : -1; }

  void set_blocks(relaxation relax) {
    blocks = relax_supernodes(col_start, sub_start, subs, first, relax);
    const i32 nb = count();
    len.assign(static_cast<std::size_t>(nb), 0);
    block_of = column_owners(first);
    for (i32 j = 1; j <= n; ++j) block_of[j] = blocks.block_of[block_of[j]];
    for (i32 b = 0; b < nb; ++b) {
      const i32 t = blocks.top(b), ft = first[t];
      len[b] = blocks.width[b] + (col_start[ft + 1] - col_start[ft]) - (first[t + 1] - 1 - ft);
    }
  }

  void push(i32 target, i32 K) {
    i32 h = head[target].load(std::memory_order_relaxed);
    do link[K] = h;
    while (!head[target].compare_exchange_weak(h, K, std::memory_order_release,
                                               std::memory_order_relaxed));
  }
};

// What one thread needs to factorise blocks: row map, panel, lists.
struct supernode_worker {
  supernodal_factor& f;
  double* panel;       // room for the largest panel it is given
  dense_area* area;    // the panel's area, which may choose its leading dimension
  i32 threads;         // for the updates of wide panels
  std::vector<i64> map;  // factor row -> panel row of the current block
  std::vector<double> ajj;
  std::vector<const double*> cols;
  std::vector<panel_update> ups;
  std::vector<update_group> groups;
  std::vector<i32> ks, columns, done, at;
  i64 panel_len = 0;  // of the current block
  i64 rank = 0;

  supernode_worker(supernodal_factor& sf, double* p, dense_area* a, i32 t)
      : f(sf), panel(p), area(a), threads(t), map(static_cast<std::size_t>(sf.n) + 1, 0) {}

  // Loads column c of the current block into the panel: the input diagonal
  // and the loaded entries; a merged block's padded positions get zeros.
  void load_column(bool merged, i64 c, double* col) {
    const i32 j = columns[c];
    col[c] = ajj[c] = f.diag[j];
    const i64 b = f.col_start[j], e = f.col_start[j + 1];
    if (!merged) {
      std::copy(f.values + b, f.values + e, col + c + 1);
      return;
    }
    std::fill(col + c + 1, col + panel_len, 0.0);
    const i32* rows = f.subs + f.sub_start[j] - b;
    for (i64 p = b; p < e; ++p) col[map[rows[p]]] = f.values[p];
  }

  // The factor's own positions of column c back from the panel.
  void store_column(bool merged, i64 c, const double* col) {
    const i32 j = columns[c];
    f.diag[j] = col[c];
    const i64 b = f.col_start[j], e = f.col_start[j + 1];
    if (!merged) {
      std::copy(col + c + 1, col + c + 1 + (e - b), f.values + b);
      return;
    }
    const i32* rows = f.subs + f.sub_start[j] - b;
    for (i64 p = b; p < e; ++p) f.values[p] = col[map[rows[p]]];
  }

  // Block K's columns on its panel rows p1 .. len-1, as pointers into cols:
  // the top supernode's columns where they are stored, the lower ones' in
  // the block's kept panel.
  void add_columns(i32 K, i64 p1) {
    const i32 wK = f.blocks.width[K], lower = f.lower_width(K);
    const i64 r = f.len[K] - wK;
    const double* kept = f.kept[K].get();
    for (i32 k = 0; k < lower; ++k) cols.push_back(kept + k * r + (p1 - wK));
    const i32 fK = f.first[f.blocks.top(K)] - lower;
    for (i32 k = lower; k < wK; ++k) cols.push_back(f.values + f.col_start[fK + k] - (k + 1) + p1);
  }

  // A merged block's lower supernodes' columns on its rows below, kept
  // densely (zeros at the padded positions) for the updates it sends.
  void keep_lower(i32 J, i64 ld) {
    const i32 wJ = f.blocks.width[J], lower = f.lower_width(J);
    const i64 r = f.len[J] - wJ;
    if (lower == 0 || r == 0) return;
    f.kept[J] = scratch_array<double>(static_cast<std::size_t>(lower * r));
    for (i32 c = 0; c < lower; ++c)
      std::copy(panel + c * ld + wJ, panel + c * ld + wJ + r, f.kept[J].get() + c * r);
  }

  // The groups of the updates of the trailing block J (its rows are the
  // last): the blocks under a top whose rows are at most 1024, when their
  // updates reach at least twice as many elements of the panel as the top's
  // sum does. ks and ups are in the same order, each block after the blocks
  // below it.
  void group_updates(i32 J) {
    groups.clear();
    const auto count = static_cast<i32>(ks.size());
    at.assign(static_cast<std::size_t>(f.count()), -1);
    for (i32 i = 0; i < count; ++i) at[ks[i]] = i;
    std::vector<i32> top(count, -1);
    std::vector<double> work(count, 0.0);
    constexpr i64 most = tuning::grouped_update_rows;
    for (i32 i = count - 1; i >= 0; --i) {
      const i32 P = f.parent_of(ks[i]);
      const i32 ip = P >= 0 && P != J ? at[P] : -1;
      top[i] = ip >= 0 && ups[ip].m <= most ? top[ip] : ups[i].m <= most ? i : -1;
      if (top[i] >= 0) work[top[i]] += 0.5 * static_cast<double>(ups[i].m) * ups[i].m;
    }
    std::vector<i32> group(count, -1);
    for (i32 i = 0; i < count; ++i) {
      const i32 t = top[i];
      if (t < 0 || work[t] < static_cast<double>(ups[t].m) * ups[t].m) continue;
      if (group[t] < 0) {
        group[t] = static_cast<i32>(groups.size());
        groups.push_back({ups[t].rows, ups[t].m});
      }
      ups[i].group = group[t];
    }
  }

  void step(i32 J) {
    const i32 wJ = f.blocks.width[J];
    const i64 lenJ = f.len[J], ld = area ? area->leading_dimension(lenJ, wJ) : lenJ;
    const bool merged = f.blocks.merged(J);
    f.blocks.columns(J, f.first, columns);
    const i32 lJ = columns.back();
    const i32* rJ = f.below(J);
    for (i32 c = 0; c < wJ; ++c) map[columns[c]] = c;
    for (i64 i = wJ; i < lenJ; ++i) map[rJ[i - wJ]] = i;
    panel_len = lenJ;
    ajj.resize(static_cast<std::size_t>(wJ));
    // A large top panel is loaded and stored back by column blocks (its
    // first use faults its pages in); the others may run side by side.
    const double bytes = area && threads > 1 ? 8.0 * static_cast<double>(lenJ) * wJ : 0.0;
    run_on_column_blocks(wJ, bytes, [&](i64 c0, i64 c1) {
      for (i64 c = c0; c < c1; ++c) load_column(merged, c, panel + c * ld);
    });
    ks.clear();
    for (i32 K = f.head[J].load(std::memory_order_acquire); K != -1; K = f.link[K])
      ks.push_back(K);
    std::sort(ks.begin(), ks.end());
    ups.clear();
    cols.clear();
    done.clear();
    for (const i32 K : ks) {
      const i32 wK = f.blocks.width[K];
      const i64 lenK = f.len[K];
      const i32* rK = f.below(K);  // rK[p - wK]: the row of panel row p >= wK
      const i64 p1 = f.next[K];
      i64 p2 = p1;
      while (p2 < lenK && rK[p2 - wK] <= lJ) ++p2;
      ups.push_back({static_cast<i64>(cols.size()), wK, lenK - p1, p2 - p1, rK + (p1 - wK)});
      add_columns(K, p1);
      f.next[K] = p2;
      if (p2 < lenK) f.push(f.block_of[rK[p2 - wK]], K);
      else done.push_back(K);
    }
    if (wJ >= f.dense_update_width && lenJ == wJ) group_updates(J);
    else groups.clear();
    subtract_updates(ups, cols, columns, threads, map.data(), panel, ld, f.dense_update_width,
                     groups);
    // Blocks that have sent their last update.
    for (const i32 K : done) f.kept[K].reset();
    rank += dense_panel_cholesky(static_cast<i32>(lenJ), wJ, panel, ld, ajj.data(), f.pivot_tol);
    run_on_column_blocks(wJ, bytes, [&](i64 c0, i64 c1) {
      for (i64 c = c0; c < c1; ++c) store_column(merged, c, panel + c * ld);
    });
    keep_lower(J, ld);
    f.next[J] = wJ;
    if (wJ < lenJ) f.push(f.block_of[rJ[0]], J);
  }
};

// Blocks 0 .. rest-1 on `threads` threads, each after its children: a
// small subtree whole on one thread, a larger block alone once its children
// are done.
i64 factorise_below(supernodal_factor& f, i32 rest, i32 threads) {
  const supernode_forest forest(
      rest, threads, [&](i32 K) { return f.parent_of(K); },
      [&](i32 K) { return supernode_cost(f.blocks.width[K], f.len[K]); });
  i64 largest = 0;
  for (i32 K = 0; K < rest; ++K) largest = std::max(largest, f.len[K] * f.blocks.width[K]);
  std::atomic<i64> rank{0};
  walk_forest(forest, forest_order::children_first, threads, [&](forest_tasks& tasks) {
    // Not cleared: every entry of a panel on or below its diagonal is loaded
    // before it is read.
    const auto panel = scratch_array<double>(
        static_cast<std::size_t>(std::max<i64>(largest, 1)));
    supernode_worker one(f, panel.get(), nullptr, 1);
    tasks.each([&](i32 K) { one.step(K); });
    rank += one.rank;
  });
  return rank.load();
}

}  // namespace

i32 supernodal_cholesky(i32 n, const i64* col_start, double* values, const i64* sub_start,
                        const i32* subs, double* diag, double pivot_tol, dense_area& area,
                        i32 threads, double top_cost, relaxation relax,
                        i32 dense_update_width) {
  supernodal_factor f{n, col_start, values, sub_start, subs, diag, pivot_tol, dense_update_width,
                      {}, {}, {}, {}, {}, {}, {}, {}};
  f.first = find_supernodes(n, col_start, sub_start, subs);
  f.set_blocks(relax);
  const i32 ns = f.count();
  f.head = std::vector<std::atomic<i32>>(static_cast<std::size_t>(ns));
  for (auto& h : f.head) h.store(-1, std::memory_order_relaxed);
  f.link.assign(static_cast<std::size_t>(ns), -1);
  f.next.assign(static_cast<std::size_t>(ns), 0);
  f.kept.resize(static_cast<std::size_t>(ns));
  if (threads <= 0) threads = blas_threads_granted();
  // With several threads, the supernodes below the large ones at the top run
  // side by side, one BLAS thread each; then the top ones one by one, with
  // the BLAS threads and their wide panels' updates on the threads.
  i32 rest = 0;
  if (threads > 1) {
    rest = ns;
    while (rest > 0 && supernode_cost(f.blocks.width[rest - 1], f.len[rest - 1]) >= top_cost) --rest;
  }
  i64 rank = 0;
  if (rest > 0) rank += factorise_below(f, rest, threads);
  // One panel buffer for the largest block left, not cleared: every entry
  // of a panel on or below its diagonal is loaded before it is read.
  i64 largest = 0;
  for (i32 s = rest; s < ns; ++s) largest = std::max(largest, f.len[s] * f.blocks.width[s]);
  supernode_worker top(f, area.get(largest), &area, threads);
  for (i32 J = rest; J < ns; ++J) top.step(J);
  return static_cast<i32>(rank + top.rank);
}

}  // namespace mv
