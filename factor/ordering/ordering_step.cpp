// Mode 10: the ordering step. A pattern ordered before gives back its
// remembered result at once; one being ordered ahead on another thread is
// waited for; any other is ordered here and remembered.
#include <algorithm>
#include <future>
#include <istream>
#include <memory>
#include <ostream>
#include <utility>

#include "factor/ordering/ordering.h"
#include "factor/parallel/threads.h"
#include "factor/symbolic/symbolic.h"
#include "factor/tuning.h"

namespace mv {

using i32 = std::int32_t;
using i64 = std::int64_t;

namespace {

// The remembered form of the ordering of the pattern (n, ia, ja), made from
// scratch.
remembered_ordering order_pattern(i32 n, vec1<i64> ia, vec1<i32> ja) {
  std::vector<i64> starts;
  std::vector<i32> lists;
  build_adjacency(n, ia, ja, starts, lists);
  remembered_ordering r;
  r.n = n;
  r.perm.resize(static_cast<std::size_t>(std::max(n, 1)));
  r.inv_perm.resize(r.perm.size());
  mmd_order(n, starts, lists, view1<i32>(r.inv_perm.data()), view1<i32>(r.perm.data()), 0,
            mmd_maxint(n), r.subscript_count);
  r.perm.resize(static_cast<std::size_t>(n));
  r.inv_perm.resize(static_cast<std::size_t>(n));
  // The symbolic step's work too, while the caller factorises other matrices.
  r.structure = make_structure(n, ia, ja, view1<const i32>(r.perm.data()),
                               view1<const i32>(r.inv_perm.data()), r.subscript_count);
  r.structure_made = r.structure.flag == 0;
  r.ia = std::move(ia.vec());
  r.ja = std::move(ja.vec());
  return r;
}

}  // namespace

void kelmu_order_ahead(kelmu_package& pkg, std::int32_t n, const vec1<std::int64_t>& ia,
                       const vec1<std::int32_t>& ja) {
  if (n < 1 || ia.size() <= n) return;
  const i64 nze = ia(n + 1) - 1;
  if (nze < 0 || ja.size() < nze) return;
  // A pattern already ordered or under way (two groups of one pedigree).
  for (const auto& a : pkg.ahead)
    if (same_pattern(*a.pattern, n, nze, ia, ja)) return;
  for (const auto& r : pkg.orderings)
    if (same_pattern(r, n, nze, ia, ja)) return;
  // The pattern, for the ordering step to recognise, and the thread's copy.
  auto r = std::make_shared<remembered_ordering>();
  r->n = n;
  r->ia.assign(ia.begin(), ia.begin() + (i64{n} + 1));
  r->ja.assign(ja.begin(), ja.begin() + nze);
  vec1<i64> ia_copy;
  vec1<i32> ja_copy;
  ia_copy.vec() = r->ia;
  ja_copy.vec() = r->ja;
  auto task = std::make_shared<std::packaged_task<remembered_ordering()>>(
      [n, ia = std::move(ia_copy), ja = std::move(ja_copy)]() mutable {
        return order_pattern(n, std::move(ia), std::move(ja));
      });
  std::shared_future<remembered_ordering> result = task->get_future().share();
  // No thread to be had: the ordering step orders the pattern itself.
  if (run_apart([task] { (*task)(); })) pkg.ahead.push_back({std::move(r), std::move(result)});
}

void kelmu_ordering(kelmu_call& c) {
  const i32 n = c.n;
  const i64 nze = c.pkg.stats.matrix_nonzeros;
  c.needed_words = 7 * i64{n} + 2 * nze + 2;
  if (!check_storage(c.mode, c.needed_words, c.pkg.stats, c.free_words, c.flag)) return;
  kelmu_work& w = c.work;
  w.perm.allocate(std::max<i64>(n, 1));
  w.inv_perm.allocate(std::max<i64>(n, 1));
  // The ordering depends on the pattern alone: a pattern ordered before
  // (the equations again after a "reset") gets the same result at once.
  const bool whole = n >= 0 && c.ia.size() > n && nze >= 0 && c.ja.size() >= nze;
  auto& kept = c.pkg.orderings;
  // An ordering of this pattern under way on another thread: waited for.
  for (auto a = c.pkg.ahead.begin(); whole && a != c.pkg.ahead.end(); ++a)
    if (same_pattern(*a->pattern, n, nze, c.ia, c.ja)) {
      remembered_ordering r = a->result.get();
      c.pkg.ahead.erase(a);
      remember(kept, std::move(r));
      break;
    }
  const auto hit = std::find_if(kept.begin(), kept.end(), [&](const remembered_ordering& r) {
    return whole && same_pattern(r, n, nze, c.ia, c.ja);
  });
  i64 nsub = 0;
  if (hit != kept.end()) {
    const double t0 = package_clock();
    std::copy(hit->perm.begin(), hit->perm.end(), w.perm.begin());
    std::copy(hit->inv_perm.begin(), hit->inv_perm.end(), w.inv_perm.begin());
    nsub = hit->subscript_count;
    std::rotate(kept.begin(), hit, hit + 1);
    c.pkg.stats.ordering_time += package_clock() - t0;
  } else {
    std::vector<i64> starts;
    std::vector<i32> lists;
    build_adjacency(n, c.ia, c.ja, starts, lists);
    const double t0 = package_clock();
    mmd_order(n, starts, lists, w.inv_perm.view(), w.perm.view(), 0, mmd_maxint(n), nsub);
    c.pkg.stats.ordering_time += package_clock() - t0;
    if (whole) {
      remembered_ordering r;
      r.n = n;
      r.ia.assign(c.ia.begin(), c.ia.begin() + (i64{n} + 1));
      r.ja.assign(c.ja.begin(), c.ja.begin() + nze);
      r.perm.assign(w.perm.begin(), w.perm.begin() + n);
      r.inv_perm.assign(w.inv_perm.begin(), w.inv_perm.begin() + n);
      r.subscript_count = nsub;
      remember(kept, std::move(r));
    }
  }
  c.pkg.stats.subscript_count = nsub;
  if (c.IOOR) write_ordering_file(*c.IOOR, n, nsub, w.perm, w.inv_perm);
}

}  // namespace mv
