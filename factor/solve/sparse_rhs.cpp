// Modes 51, 52 and 56: solves for a sparse right-hand side along the paths
// of the elimination tree, and the check of a solution against A x = b.
//
// Forward substitution touches only the ancestors of the right-hand side's
// nonzeros, backward substitution only the ancestors of the wanted rows.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "factor/core/factor_view.h"
#include "factor/solve/sparse_rhs.h"
#include "runtime/format.h"

namespace mv {

namespace {

// A caller's array shorter than the step needs: message, flag -3.
bool too_short(kelmu_call& c, const char* name, std::int64_t have, std::int64_t need) {
  if (have >= need) return false;
  write_free_to(c.message_unit, "sparse solve: ", name, " holds", have, " values, needs", need);
  c.flag = -3;
  return true;
}

// Nodes must be rows of the matrix.
bool outside_rows(kelmu_call& c, std::span<const std::int32_t> nodes, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i)
    if (nodes[i] < 1 || nodes[i] > c.n) {
      write_free_to(c.message_unit, "sparse solve: node", nodes[i], " outside 1 to", c.n);
      c.flag = -3;
      return true;
    }
  return false;
}

// The factor's structure (mode 20) must be there for this order; with
// `values` also its numbers (mode 40). Nothing is read outside them.
bool factor_missing(kelmu_call& c, bool values) {
  const kelmu_work& w = c.work;
  const std::int64_t n = c.n;
  bool there = w.col_start.size() == n + 1 && w.sub_start.size() == n + 1;
  if (there && values)
    there = w.diagonal.size() >= n && w.factor_values.size() >= w.col_start(n + 1) - 1;
  if (there) return false;
  write_free_to(c.message_unit, "sparse solve: no factor of this order");
  c.flag = -3;
  return true;
}

// The set-up of mode 51 must be there, for this order.
bool tree_missing(kelmu_call& c) {
  const kelmu_work& w = c.work;
  if (w.tree_parent.size() == c.n && w.tree_marks.size() == c.n && w.tree_dense.size() == c.n)
    return false;
  write_free_to(c.message_unit, "sparse solve: mode 51 has not run for this matrix");
  c.flag = -3;
  return true;
}

// Node counts cannot be negative.
bool negative_count(kelmu_call& c, std::int64_t count) {
  if (count >= 0) return false;
  write_free_to(c.message_unit, "sparse solve: node count", count, " below 0");
  c.flag = -3;
  return true;
}

// The fixed areas of modes 51 and 52 and the 200 words of slack; the need
// reported is the one checked, so that a caller who grows to it succeeds.
bool first_check(kelmu_call& c, std::int64_t nf) {
  const std::int64_t P0 = factor_layout(c.n, c.pkg.stats).E0 + 4 * std::int64_t{c.n};
  c.needed_words = P0 + 2 * nf + 1 + 200;
  return check_storage(c.mode, c.needed_words, c.pkg.stats, c.free_words, c.flag);
}

void mode_51(kelmu_call& c) {
  if (factor_missing(c, false) || !first_check(c, c.paths.fpath_count)) return;
  kelmu_work& w = c.work;
  w.tree_dense.allocate(c.n, 0.0);
  w.tree_marks.allocate(c.n, 0);
  w.tree_parent.allocate(c.n, 0);
  elimination_tree(c.n, w.tree_parent, w.col_start, w.subscripts, w.sub_start);
}

void mode_52(kelmu_call& c) {
  const kelmu_paths& q = c.paths;
  const std::int64_t nf = q.fpath_count, nb = q.bpath_count;
  const bool forward_only = q.path_option == 1;
  // The caller's arrays must hold what the step reads and writes.
  if (negative_count(c, nf) || factor_missing(c, true) ||
      tree_missing(c) || too_short(c, "fpath_nodes", std::ssize(q.fpath_nodes), nf) ||
      too_short(c, "rhs_values", std::ssize(q.rhs_values), nf) ||
      outside_rows(c, q.fpath_nodes, q.fpath_count))
    return;
  if (!forward_only && (negative_count(c, nb) || too_short(c, "bpath_nodes", std::ssize(q.bpath_nodes), nb) ||
                        outside_rows(c, q.bpath_nodes, q.bpath_count)))
    return;
  if (too_short(c, "vec", std::ssize(c.vec), forward_only ? nf : nb)) return;
  if (!first_check(c, nf)) return;

  kelmu_work& w = c.work;
  package_stats& s = c.pkg.stats;
  const double start = package_clock();
  const std::int64_t P0 = factor_layout(c.n, s).E0 + 4 * std::int64_t{c.n};
  const std::int64_t Q0 = P0 + 2 * nf + 1;

  // Forward start nodes in elimination order, and their paths to the root.
  std::vector<std::int32_t> fnew(nf + 1), fptr(nf + 2), flist;
  for (std::int64_t i = 1; i <= nf; ++i) fnew[i] = w.inv_perm(q.fpath_nodes[i - 1]);
  tree_paths(fnew, fptr, flist, w.tree_parent, w.tree_marks);
  const std::int64_t lenF = std::ssize(flist) - 1;
  vec1<double>& dense = w.tree_dense;
  // The path statistics are added only once the room for the lists is
  // granted, so a refused call that is repeated is counted once.

  // Backward start nodes and their paths; a forward-only solve reads back at
  // the forward nodes, on the forward paths.
  std::vector<std::int32_t> bnew_own, bptr_own, blist_own;
  c.needed_words = Q0 + lenF;
  if (!forward_only) {
    bnew_own.resize(nb + 1);
    bptr_own.resize(nb + 2);
    for (std::int64_t i = 1; i <= nb; ++i) bnew_own[i] = w.inv_perm(q.bpath_nodes[i - 1]);
    tree_paths(bnew_own, bptr_own, blist_own, w.tree_parent, w.tree_marks);
    c.needed_words += 2 * nb + 1 + std::ssize(blist_own) - 1;
  }
  const auto& bnew = forward_only ? fnew : bnew_own;
  const auto& bptr = forward_only ? fptr : bptr_own;
  const auto& blist = forward_only ? flist : blist_own;
  const std::int64_t nout = forward_only ? nf : nb, lenB = std::ssize(blist) - 1;
  if (!check_storage(c.mode, c.needed_words, s, c.free_words, c.flag)) return;
  if (!forward_only) clear_path_reals(dense, blist);
  clear_path_reals(dense, flist);
  for (std::int64_t i = 1; i <= nf; ++i) dense(fnew[i]) = q.rhs_values[i - 1];
  path_solve(flist, fptr, blist, bptr, view_of_factor(c.n, w), dense);
  for (std::int64_t i = 1; i <= nout; ++i) c.vec[i - 1] = dense(bnew[i]);
  s.max_path = std::max(s.max_path, static_cast<double>(lenB));
  s.fpath_length_sum += static_cast<double>(lenF);
  s.bpath_length_sum += static_cast<double>(lenB);
  s.sparse_solve_calls += 1;
  s.sparse_solve_time += package_clock() - start;
  s.max_nodes = std::max({s.max_nodes, static_cast<double>(nf), static_cast<double>(nb)});
  s.fpath_nodes_sum += static_cast<double>(nf);
  s.bpath_nodes_sum += static_cast<double>(nb);
}

void mode_56(kelmu_call& c) {
  if (too_short(c, "vec", std::ssize(c.vec), c.n) ||
      too_short(c, "rhs_values", std::ssize(c.paths.rhs_values), c.n))
    return;
  CHECKB(c.n, c.ia, c.ja, c.a, c.vec, c.paths.rhs_values, c.pkg.pivot_tol, c.message_unit, c.flag);
}

}  // namespace

void elimination_tree(std::int32_t n, vec1<std::int32_t>& parent, const vec1<std::int64_t>& col_start,
                      const vec1<std::int32_t>& subscripts, const vec1<std::int64_t>& sub_start) {
  // parent(j) = first below-diagonal row of column j; 0 for a root.
  for (std::int32_t j = 1; j <= n; ++j)
    parent(j) = col_start(j + 1) > col_start(j) ? subscripts(sub_start(j)) : 0;
}

void tree_paths(const std::vector<std::int32_t>& starts, std::vector<std::int32_t>& pointers,
                std::vector<std::int32_t>& list, const vec1<std::int32_t>& parent,
                vec1<std::int32_t>& marks) {
  const std::size_t c = starts.size() - 1;
  list.assign(1, 0);
  pointers.assign(c + 2, 0);
  for (std::size_t i = 1; i <= c; ++i) {
    // Segment i: the path from s_i up to the first node already listed.
    pointers[i] = static_cast<std::int32_t>(list.size());
    for (std::int32_t node = starts[i]; node != 0 && marks(node) == 0; node = parent(node)) {
      list.push_back(node);
      marks(node) = 1;
    }
  }
  pointers[c + 1] = static_cast<std::int32_t>(list.size());
  for (std::size_t t = 1; t < list.size(); ++t) marks(list[t]) = 0;
}

void clear_path_reals(vec1<double>& dense, const std::vector<std::int32_t>& list) {
  for (std::size_t t = 1; t < list.size(); ++t) dense(list[t]) = 0.0;
}

void path_solve(const std::vector<std::int32_t>& flist, const std::vector<std::int32_t>& fpointers,
                const std::vector<std::int32_t>& blist, const std::vector<std::int32_t>& bpointers,
                const factor_reader& f, vec1<double>& dense) {
  const std::size_t nf = fpointers.size() - 2, nb = bpointers.size() - 2;
  // Forward, L1 z = b: later segments end where they meet earlier ones, so
  // taking them last to first eliminates every node after its descendants.
  for (std::size_t seg = nf; seg >= 1; --seg) {
    for (std::int32_t t = fpointers[seg]; t < fpointers[seg + 1]; ++t) {
      const std::int32_t j = flist[t];
      const double v = dense(j);
      const auto rows = f.rows_of(j);
      for (std::int64_t p = f.col_start[j]; p < f.col_start[j + 1]; ++p)
        dense(rows[p]) += v * f.values[p];
    }
    // D^-1 z on the segment's nodes (0 at zeroed pivots).
    for (std::int32_t t = fpointers[seg]; t < fpointers[seg + 1]; ++t)
      dense(flist[t]) *= f.diag[flist[t]];
  }
  // Backward, L1' x = D^-1 z: ancestors first.
  for (std::size_t seg = 1; seg <= nb; ++seg)
    for (std::int32_t t = bpointers[seg + 1] - 1; t >= bpointers[seg]; --t) {
      const std::int32_t j = blist[t];
      double sum = 0.0;
      const auto rows = f.rows_of(j);
      for (std::int64_t p = f.col_start[j]; p < f.col_start[j + 1]; ++p)
        sum += f.values[p] * dense(rows[p]);
      dense(j) += sum;
    }
}

void CHECKB(std::int32_t n, const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja,
            const vec1<double>& a, std::span<const double> x, std::span<const double> b,
            double tolerance, std::ostream& message_unit, std::int32_t& flag) {
  // product = A x from the upper triangle.
  std::vector<double> product(static_cast<std::size_t>(n) + 1, 0.0);
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int64_t k = ia(i); k < ia(i + 1); ++k) {
      const std::int32_t j = ja(k);
      product[i] += a(k) * x[j - 1];
      if (i < j) product[j] += a(k) * x[i - 1];
    }
  // Mean absolute deviation over the rows that hold an entry.
  double deviation = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    write_free_to(message_unit, i, product[i], b[i - 1]);
    if (ia(i + 1) > ia(i)) deviation += std::fabs(product[i] - b[i - 1]) / n;
  }
  if (deviation > tolerance) {
    flag = 1;
    write_free_to(message_unit, "ERROR in CHECKB: not accurate solution");
    write_free_to(message_unit, "observed deviation = ", deviation);
    write_free_to(message_unit, "maximum allowed    = ", tolerance);
  }
}

void kelmu_sparse_modes(kelmu_call& c) {
  switch (c.mode) {
    case 51: mode_51(c); break;
    case 52: mode_52(c); break;
    default: mode_56(c); break;
  }
}

}  // namespace mv
