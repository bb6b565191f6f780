// Supernodal numeric factorisation. Each supernode, or on large factors
// each block of relaxed supernodes (symbolic/relax.h), is loaded into a dense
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
#include "factor/numeric/panel_updates.h"
#include "factor/parallel/forest.h"
#include "factor/parallel/threads.h"
#include "factor/symbolic/supernodes.h"
#include "factor/tuning.h"
#include "runtime/allocation.h"

namespace mv {

namespace {
using i32 = std::int32_t;
using i64 = std::int64_t;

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
  supernode_view v;        // the factor by its supernodes
  double pivot_tol;
  i32 dense_update_width;  // panels from this width take dense_updates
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
  i32 lower_width(i32 b) const { return blocks.width[b] - v.width(blocks.top(b)); }
  // The rows below block b's columns, those of its top supernode, for a
  // block that has some.
  const i32* below(i32 b) const {
    const i32 t = blocks.top(b);
    return v.subs.at(v.sub_start[v.first[t]] + v.width(t) - 1);
  }
  // The block holding the first row below b; -1 for none.
  i32 parent_of(i32 b) const { return blocks.width[b] < len[b] ? block_of[below(b)[0]] : -1; }

  void set_blocks(relaxation relax) {
    blocks = relax_supernodes(v, v.first, relax);
    const i32 nb = count();
    len.assign(static_cast<std::size_t>(nb), 0);
    block_of = v.of;
    for (i32 j = 1; j <= v.n; ++j) block_of[j] = blocks.block_of[block_of[j]];
    for (i32 b = 0; b < nb; ++b) {
      const i32 t = blocks.top(b);
      len[b] = blocks.width[b] + v.len(t) - v.width(t);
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
      : f(sf), panel(p), area(a), threads(t), map(static_cast<std::size_t>(sf.v.n) + 1, 0) {}

  // Loads column c of the current block into the panel: the input diagonal
  // and the loaded entries; a merged block's padded positions get zeros.
  void load_column(bool merged, i64 c, double* col) {
    const i32 j = columns[c];
    col[c] = ajj[c] = f.v.diag[j];
    const i64 b = f.v.col_start[j], e = f.v.col_start[j + 1];
    if (!merged) {
      std::copy(f.v.values.at(b), f.v.values.at(e), col + c + 1);
      return;
    }
    std::fill(col + c + 1, col + panel_len, 0.0);
    const auto rows = f.v.rows_of(j);
    for (i64 p = b; p < e; ++p) col[map[rows[p]]] = f.v.values[p];
  }

  // The factor's own positions of column c back from the panel.
  void store_column(bool merged, i64 c, const double* col) {
    const i32 j = columns[c];
    f.v.diag[j] = col[c];
    const i64 b = f.v.col_start[j], e = f.v.col_start[j + 1];
    if (!merged) {
      std::copy(col + c + 1, col + c + 1 + (e - b), f.v.values.at(b));
      return;
    }
    const auto rows = f.v.rows_of(j);
    for (i64 p = b; p < e; ++p) f.v.values[p] = col[map[rows[p]]];
  }

  // Block K's columns on its panel rows p1 .. len-1, as pointers into cols:
  // the top supernode's columns where they are stored, the lower ones' in
  // the block's kept panel.
  void add_columns(i32 K, i64 p1) {
    const i32 wK = f.blocks.width[K], lower = f.lower_width(K);
    const i64 r = f.len[K] - wK;
    const double* kept = f.kept[K].get();
    for (i32 k = 0; k < lower; ++k) cols.push_back(kept + k * r + (p1 - wK));
    const i32 fK = f.v.first[f.blocks.top(K)] - lower;
    for (i32 k = lower; k < wK; ++k)
      cols.push_back(f.v.values.at(f.v.col_start[fK + k] + (p1 - (k + 1))));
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
    f.blocks.columns(J, f.v.first, columns);
    const i32 lJ = columns.back();
    const i32* rJ = wJ < lenJ ? f.below(J) : nullptr;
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

i32 supernodal_cholesky(const factor_view& L, double pivot_tol, dense_area& area, i32 threads,
                        double top_cost, relaxation relax, i32 dense_update_width) {
  supernodal_factor f{supernode_view(L), pivot_tol, dense_update_width, {}, {}, {}, {}, {}, {}, {}};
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
