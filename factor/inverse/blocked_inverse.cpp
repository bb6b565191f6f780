// The selected inverse by supernodes (mode 61): the blocks of supernodes
// from the last to the first (blocked_step.h), walked on the threads by the
// supernode forest, with the tail copies planned beforehand (tail_blocks.h).
// On large factors the steps go by blocks of relaxed supernodes
// (symbolic/relax.h): J is then a block's columns and R its top supernode's
// rows below.
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "factor/inverse/blocked_step.h"
#include "factor/inverse/inverse.h"
#include "factor/parallel/forest.h"
#include "factor/parallel/threads.h"
#include "factor/symbolic/relax.h"
#include "factor/symbolic/supernodes.h"
#include "factor/tuning.h"

namespace mv {

namespace {

using blocked::blocked_inverse;
using blocked::i32;
using blocked::i64;
using blocked::inverse_shared;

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
  sh.copies = blocked::plan_tail_copies(v, bl, sh.blas_width, parent_of);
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

void selected_inverse_by_supernodes(const factor_view& L, i32 blas_width, dense_area* area,
                                    i32 threads, relaxation relax, i32 tail_width) {
  const i32 n = L.n;
  if (n < 1) return;
  supernode_view v(L);
  inverse_shared sh{v, std::max(blas_width, 1), area, 0, {},
                    relax_supernodes(v, v.first, relax), tail_width, {}, {}};
  // Fetching ahead costs more than it saves on a factor that a processor's
  // last-level cache holds (measured slower there, faster on factors of
  // hundreds of megabytes).
  const double bytes = 8.0 * static_cast<double>(L.col_start[n + 1] - 1 + n);
  sh.ahead = bytes > tuning::prefetch_from_bytes ? tuning::prefetch_distance : 0;
  sh.zeroed.assign(static_cast<std::size_t>(n) + 1, 0);
  for (i32 j = 1; j <= n; ++j) sh.zeroed[j] = L.diag[j] == 0.0;
  run_inverse(sh, threads > 0 ? threads : blas_threads_granted());
}

}  // namespace mv
