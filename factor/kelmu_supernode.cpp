// Supernodal numeric factorisation. Each supernode is loaded into a dense
// panel (its rows by its columns), takes the updates of the earlier
// supernodes that have rows in its columns (linked, as columns are in the
// column algorithm, by the row of their next unused entry), and is then
// factorised column by column with the pivot rule by the dense kernel.
#include "factor/kelmu_supernode.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>

#include "factor/kelmu_dense.h"

namespace mv {

namespace {
using i32 = std::int32_t;
using i64 = std::int64_t;
using v4d = double __attribute__((vector_size(32)));

// Panel -= C, C(i, t) = sum over k of col[k][i] col[k][t] for target
// columns t < nc and rows i >= t (rows numbered from the first row the
// update reaches). Row i of C goes to panel row map[rows[i]] of panel column
// rows[t] - first (first: the panel's first factor column). Tiles of 8 rows
// by 2 columns are accumulated in registers; every element sums over k in
// increasing order, so each instruction set gives the same bits.
[[gnu::always_inline]] inline void subtract_update_body(const double* const* col, i32 w, i64 m,
                                                        i64 t0, i64 nc, const i32* rows,
                                                        const i64* map, double* panel, i32 first,
                                                        i64 ld) {
  for (i64 t = t0; t < nc; t += 2) {
    const bool pair = t + 1 < nc;
    double* p0 = panel + (rows[t] - first) * ld;
    double* p1 = pair ? panel + (rows[t + 1] - first) * ld : nullptr;
    i64 i = t;
    for (; i + 8 <= m; i += 8) {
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
                                                   const i64* map, double* panel, i32 first,
                                                   i64 ld) {
  subtract_update_body(col, w, m, t0, nc, rows, map, panel, first, ld);
}

void subtract_update_plain(const double* const* col, i32 w, i64 m, i64 t0, i64 nc,
                           const i32* rows, const i64* map, double* panel, i32 first, i64 ld) {
  subtract_update_body(col, w, m, t0, nc, rows, map, panel, first, ld);
}

// The update's target columns t0 <= t < nc, with the wider registers where
// the processor has them (the same results).
void subtract_update(const double* const* col, i32 w, i64 m, i64 t0, i64 nc, const i32* rows,
                     const i64* map, double* panel, i32 first, i64 ld) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) subtract_update_avx2(col, w, m, t0, nc, rows, map, panel, first, ld);
  else subtract_update_plain(col, w, m, t0, nc, rows, map, panel, first, ld);
}

// One earlier supernode's update of a panel.
struct panel_update {
  i64 cols;  // its columns' pointers in the list of all
  i32 w;
  i64 m, nc;
  const i32* rows;
};

// The updates of a panel in the list's order. A wide one on several threads:
// each thread takes blocks of the panel's columns and applies every update to
// them in the list's order, so that each element sees the same subtractions
// in the same order as on one thread.
void subtract_updates(const std::vector<panel_update>& ups, const std::vector<const double*>& cols,
                      i32 width, i32 threads, const i64* map, double* panel, i32 first, i64 ld) {
  if (threads <= 1 || width < 128) {
    for (const panel_update& u : ups)
      subtract_update(cols.data() + u.cols, u.w, u.m, 0, u.nc, u.rows, map, panel, first, ld);
    return;
  }
  constexpr i32 block = 64;
  const i32 blocks = (width + block - 1) / block;
  std::atomic<i32> next_block{0};
  auto work = [&] {
    for (i32 b = next_block++; b < blocks; b = next_block++) {
      const i32 c0 = first + b * block, c1 = first + std::min(width, (b + 1) * block);
      for (const panel_update& u : ups) {
        const i64 t0 = std::lower_bound(u.rows, u.rows + u.nc, c0) - u.rows;
        const i64 t1 = std::lower_bound(u.rows + t0, u.rows + u.nc, c1) - u.rows;
        if (t0 < t1)
          subtract_update(cols.data() + u.cols, u.w, u.m, t0, t1, u.rows, map, panel, first, ld);
      }
    }
  };
  run_on_threads(threads, work);
}

}  // namespace

std::vector<i32> find_supernodes(i32 n, const i64* col_start, const i64* sub_start,
                                 const i32* subs) {
  std::vector<i32> first;
  first.reserve(static_cast<std::size_t>(n) + 1);
  if (n >= 1) first.push_back(1);
  for (i32 j = 1; j < n; ++j) {
    const i64 cj = col_start[j + 1] - col_start[j];
    const i64 cn = col_start[j + 2] - col_start[j + 1];
    bool joined = cj >= 1 && cn == cj - 1 && subs[sub_start[j]] == j + 1;
    if (joined && sub_start[j + 1] != sub_start[j] + 1)
      joined = std::equal(subs + sub_start[j] + 1, subs + sub_start[j] + cj,
                          subs + sub_start[j + 1]);
    if (!joined) first.push_back(j + 1);
  }
  first.push_back(n + 1);
  return first;
}

namespace {

// The factorisation's shared state. A supernode J takes the updates of the
// earlier supernodes with rows in its columns (its descendants in the
// elimination tree), found on a list by the row of their next unused entry,
// and applies them by increasing supernode number, so that its values do
// not depend on the order in which the supernodes below it were done. Each
// supernode is pushed onto the list of its next target once it has updated
// (or been) the current one.
struct supernodal_factor {
  i32 n;
  const i64* col_start;
  double* values;
  const i64* sub_start;
  const i32* subs;
  double* diag;
  double pivot_tol;
  std::vector<i32> first, sn_of;
  std::vector<std::atomic<i32>> head;
  std::vector<i32> link;
  std::vector<i64> next;

  i32 count() const { return static_cast<i32>(first.size()) - 1; }
  // Row of panel row i of supernode s: its first column for i = 0, else the
  // (i-1)-th row of its first column.
  const i32* rows_of(i32 s) const { return subs + sub_start[first[s]] - 1; }
  i64 len_of(i32 s) const { return col_start[first[s] + 1] - col_start[first[s]] + 1; }
  i32 width_of(i32 s) const { return first[s + 1] - first[s]; }
  // The supernode holding the first row below the diagonal block; -1 for none.
  i32 parent_of(i32 s) const {
    return width_of(s) < len_of(s) ? sn_of[rows_of(s)[width_of(s)]] : -1;
  }

  void push(i32 target, i32 K) {
    i32 h = head[target].load(std::memory_order_relaxed);
    do link[K] = h;
    while (!head[target].compare_exchange_weak(h, K, std::memory_order_release,
                                               std::memory_order_relaxed));
  }
};

// What one thread needs to factorise supernodes: row map, panel, lists.
struct supernode_worker {
  supernodal_factor& f;
  double* panel;       // room for the largest panel it is given
  dense_area* area;    // the panel's area, which may choose its leading dimension
  i32 threads;         // for the updates of wide panels
  std::vector<i64> map;
  std::vector<double> ajj;
  std::vector<const double*> cols;
  std::vector<panel_update> ups;
  std::vector<i32> ks;
  i64 rank = 0;

  supernode_worker(supernodal_factor& sf, double* p, dense_area* a, i32 t)
      : f(sf), panel(p), area(a), threads(t), map(static_cast<std::size_t>(sf.n) + 1, 0) {}

  void step(i32 J) {
    const i32 fJ = f.first[J], wJ = f.width_of(J), lJ = fJ + wJ - 1;
    const i64 lenJ = f.len_of(J), ld = area ? area->leading_dimension(lenJ, wJ) : lenJ;
    const i32* rJ = f.rows_of(J);
    map[fJ] = 0;
    for (i64 i = 1; i < lenJ; ++i) map[rJ[i]] = i;
    ajj.resize(static_cast<std::size_t>(wJ));
    // A large top panel is loaded and stored back by column blocks (its
    // first use faults its pages in); the others may run side by side.
    const double bytes = area && threads > 1 ? 8.0 * static_cast<double>(lenJ) * wJ : 0.0;
    run_on_column_blocks(wJ, bytes, [&](i64 c0, i64 c1) {
      for (i64 c = c0; c < c1; ++c) {
        double* col = panel + c * ld;
        col[c] = ajj[c] = f.diag[fJ + c];
        const i64 b = f.col_start[fJ + c], e = f.col_start[fJ + c + 1];
        std::copy(f.values + b, f.values + e, col + c + 1);
      }
    });
    ks.clear();
    for (i32 K = f.head[J].load(std::memory_order_acquire); K != -1; K = f.link[K])
      ks.push_back(K);
    std::sort(ks.begin(), ks.end());
    ups.clear();
    cols.clear();
    for (const i32 K : ks) {
      const i32 fK = f.first[K], wK = f.width_of(K);
      const i64 lenK = f.len_of(K);
      const i32* rK = f.rows_of(K);
      const i64 p1 = f.next[K];
      i64 p2 = p1;
      while (p2 < lenK && rK[p2] <= lJ) ++p2;
      const i64 m = lenK - p1, nc = p2 - p1;
      // Column k of K from panel row p1 on: the packed column k holds panel
      // rows k+1.. of the supernode.
      ups.push_back({static_cast<i64>(cols.size()), wK, m, nc, rK + p1});
      for (i32 k = 0; k < wK; ++k) cols.push_back(f.values + f.col_start[fK + k] - (k + 1) + p1);
      f.next[K] = p2;
      if (p2 < lenK) f.push(f.sn_of[rK[p2]], K);
    }
    subtract_updates(ups, cols, wJ, threads, map.data(), panel, fJ, ld);
    rank += dense_panel_cholesky(static_cast<i32>(lenJ), wJ, panel, ld, ajj.data(), f.pivot_tol);
    run_on_column_blocks(wJ, bytes, [&](i64 c0, i64 c1) {
      for (i64 c = c0; c < c1; ++c) {
        const double* col = panel + c * ld;
        f.diag[fJ + c] = col[c];
        const i64 b = f.col_start[fJ + c], e = f.col_start[fJ + c + 1];
        std::copy(col + c + 1, col + c + 1 + (e - b), f.values + b);
      }
    });
    f.next[J] = wJ;
    if (wJ < lenJ) f.push(f.sn_of[rJ[wJ]], J);
  }
};

// Supernodes 0 .. rest-1 on `threads` threads, each after its children: a
// small subtree whole on one thread, a larger supernode alone once its
// children are done.
i64 factorise_below(supernodal_factor& f, i32 rest, i32 threads) {
  const supernode_forest forest(
      rest, threads, [&](i32 K) { return f.parent_of(K); },
      [&](i32 K) { return supernode_cost(f.width_of(K), f.len_of(K)); });
  const std::vector<i32>& parent = forest.parent;
  i64 largest = 0;
  for (i32 K = 0; K < rest; ++K) largest = std::max(largest, f.len_of(K) * f.width_of(K));
  // Tasks: the roots of the small subtrees (a small supernode whose parent
  // is large or absent) and the large supernodes, which wait for their
  // children.
  auto task = [&](i32 K) {
    return !forest.whole(K) || parent[K] < 0 || !forest.whole(parent[K]);
  };
  std::vector<i32> ready, pending(rest, 0);
  i64 tasks_left = 0;
  for (i32 K = 0; K < rest; ++K)
    if (task(K)) {
      ++tasks_left;
      if (parent[K] >= 0) ++pending[parent[K]];
    }
  for (i32 K = rest - 1; K >= 0; --K)
    if (task(K) && pending[K] == 0) ready.push_back(K);
  std::mutex m;
  std::condition_variable cv;
  std::atomic<i64> rank{0};
  auto work = [&] {
    // Not cleared: every entry of a panel on or below its diagonal is loaded
    // before it is read.
    const auto panel = std::make_unique_for_overwrite<double[]>(
        static_cast<std::size_t>(std::max<i64>(largest, 1)));
    supernode_worker one(f, panel.get(), nullptr, 1);
    std::vector<i32> order;
    for (;;) {
      i32 K;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return !ready.empty() || tasks_left == 0; });
        if (ready.empty()) break;
        K = ready.back();
        ready.pop_back();
      }
      if (forest.whole(K)) {
        // The subtree, children first.
        forest.subtree(K, order);
        for (auto it = order.rbegin(); it != order.rend(); ++it) one.step(*it);
      } else {
        one.step(K);
      }
      std::lock_guard<std::mutex> lock(m);
      --tasks_left;
      const i32 p = parent[K];
      if (p >= 0 && --pending[p] == 0) ready.push_back(p);
      cv.notify_all();
    }
    rank += one.rank;
  };
  run_on_threads(threads, work);
  return rank.load();
}

}  // namespace

double supernode_cost(i64 width, i64 len) {
  const double w = static_cast<double>(width), l = static_cast<double>(len);
  return w * l * l + 1.0;
}

supernode_forest::supernode_forest(i32 count, i32 threads,
                                   const std::function<i32(i32)>& parent_of,
                                   const std::function<double(i32)>& own_cost)
    : parent(count), child_start(static_cast<std::size_t>(count) + 1, 0), cost(count, 0.0) {
  double total = 0;
  for (i32 K = 0; K < count; ++K) {
    const i32 p = parent_of(K);
    parent[K] = p < count ? p : -1;
    cost[K] += own_cost(K);
    if (parent[K] >= 0) {
      cost[parent[K]] += cost[K];
      ++child_start[parent[K] + 1];
    } else {
      total += cost[K];
    }
  }
  for (i32 K = 0; K < count; ++K) child_start[K + 1] += child_start[K];
  children.resize(static_cast<std::size_t>(child_start[count]));
  std::vector<i32> fill(child_start.begin(), child_start.end() - 1);
  for (i32 K = 0; K < count; ++K)
    if (parent[K] >= 0) children[fill[parent[K]]++] = K;
  grain = total / (16.0 * std::max(threads, 1));
}

void supernode_forest::subtree(i32 K, std::vector<i32>& order) const {
  order.clear();
  order.push_back(K);
  for (std::size_t i = 0; i < order.size(); ++i)
    order.insert(order.end(), children_begin(order[i]), children_end(order[i]));
}

i32 supernodal_cholesky(i32 n, const i64* col_start, double* values, const i64* sub_start,
                        const i32* subs, double* diag, double pivot_tol, dense_area& area,
                        i32 threads, double top_cost) {
  supernodal_factor f{n, col_start, values, sub_start, subs, diag, pivot_tol, {}, {}, {}, {}, {}};
  f.first = find_supernodes(n, col_start, sub_start, subs);
  const i32 ns = f.count();
  f.sn_of.resize(static_cast<std::size_t>(n) + 1);
  for (i32 s = 0; s < ns; ++s)
    for (i32 j = f.first[s]; j < f.first[s + 1]; ++j) f.sn_of[j] = s;
  f.head = std::vector<std::atomic<i32>>(static_cast<std::size_t>(ns));
  for (auto& h : f.head) h.store(-1, std::memory_order_relaxed);
  f.link.assign(static_cast<std::size_t>(ns), -1);
  f.next.assign(static_cast<std::size_t>(ns), 0);
  if (threads <= 0) threads = blas_threads_granted();
  // With several threads, the supernodes below the large ones at the top run
  // side by side, one BLAS thread each; then the top ones one by one, with
  // the BLAS threads and their wide panels' updates on the threads.
  i32 rest = 0;
  if (threads > 1) {
    rest = ns;
    while (rest > 0 && supernode_cost(f.width_of(rest - 1), f.len_of(rest - 1)) >= top_cost)
      --rest;
  }
  i64 rank = 0;
  if (rest > 0) {
    blas_threads_for(0);
    blas_threads_hold(true);
    rank += factorise_below(f, rest, threads);
    blas_threads_hold(false);
  }
  // One panel buffer for the largest supernode left, not cleared: every
  // entry of a panel on or below its diagonal is loaded before it is read.
  i64 largest = 0;
  for (i32 s = rest; s < ns; ++s) largest = std::max(largest, f.len_of(s) * f.width_of(s));
  supernode_worker top(f, area.get(largest), &area, threads);
  for (i32 J = rest; J < ns; ++J) top.step(J);
  return static_cast<i32>(rank + top.rank);
}

}  // namespace mv
