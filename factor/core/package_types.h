// The types every step of the sparse package shares: the package's state
// between calls (statistics, remembered orderings), the work storage that
// holds the factorisation, one call's arguments, and the accounting of the
// work storage in words. Below every step: it includes none of them.
//
// The work storage is a kelmu_work object with typed arrays. Its size is
// accounted in 4-byte words exactly as a single word array would be laid out
// (reals two words each, starting at odd words): free_words is the size the
// caller grants, needed_words what a step asks for. Growing the storage
// means calling again with a larger free_words; the arrays already built
// (permutation, structure) stay in the object.
#pragma once
#include <cstdint>
#include <future>
#include <iosfwd>
#include <memory>
#include <span>
#include <vector>

#include "factor/dense/dense_area.h"
#include "runtime/array1.h"

namespace mv {

// Statistics of the package since the start of the run; never reset.
struct package_stats {
  std::int64_t subscript_count = 0;  // nsub: length of the compressed subscripts
  std::int64_t factor_nonzeros = 0;  // nnzl: below-diagonal entries of L
  std::int64_t max_needed = 0;       // largest word count ever checked
  std::int64_t matrix_nonzeros = 0;  // nze = ia(n+1)-1 of the latest call
  double numeric_calls = 0, solve_calls = 0, sparse_solve_calls = 0, det_calls = 0,
         inverse_calls = 0;
  double total_time = 0, ordering_time = 0, symbolic_time = 0, numeric_time = 0,
         solve_time = 0, inverse_time = 0, sparse_solve_time = 0;
  double max_nodes = 0, max_path = 0, fpath_nodes_sum = 0, bpath_nodes_sum = 0,
         fpath_length_sum = 0, bpath_length_sum = 0;
};

// What the symbolic factorisation (mode 20) makes: the factor's column and
// subscript starts (n+1 each), its subscripts (those used, at least one),
// its nonzeros and the subscripts used; flag 1 when they exceed the capacity.
struct factor_structure {
  std::vector<std::int64_t> col_start, sub_start;
  std::vector<std::int32_t> subscripts;
  std::int64_t factor_nonzeros = 0, subscripts_used = 0;
  std::int32_t flag = 0;
};

// An ordering made by mode 10 and the pattern (n, ia, ja) it was made for.
struct remembered_ordering {
  std::int32_t n = 0;
  std::vector<std::int64_t> ia;
  std::vector<std::int32_t> ja;
  std::vector<std::int32_t> perm, inv_perm;
  std::int64_t subscript_count = 0;
  // The symbolic factorisation under perm with capacity subscript_count,
  // once it was made without error.
  bool structure_made = false;
  factor_structure structure;
};

// An ordering being made on another thread for a pattern that the caller
// will factorise later; the ordering step takes it when that pattern comes.
struct ordering_ahead {
  std::shared_ptr<const remembered_ordering> pattern;  // n, ia, ja
  std::shared_future<remembered_ordering> result;
};

// The package's own state between calls (one per factorisation owner).
struct kelmu_package {
  package_stats stats;
  double pivot_tol = 1e-8;   // relative pivot tolerance
  bool first_call_done = false;
  std::int32_t int_words_per_real = 2;
  // The latest orderings of distinct patterns, the latest first: ordering
  // one of these patterns again gives back its result without the work.
  std::vector<remembered_ordering> orderings;
  // Orderings under way (kelmu_order_ahead).
  std::vector<ordering_ahead> ahead;
};

// The factorisation held between calls. Numbering: "new" = elimination order.
//   perm(k)       input index of the k-th eliminated row (n)
//   inv_perm(i)   new position of input row i (n)
//   col_start(j)  start of column j's entries in factor_values (n+1);
//                 column j holds positions col_start(j) .. col_start(j+1)-1
//   sub_start(j)  start of column j's rows in subscripts (n+1)
//   subscripts    compressed row subscripts: the row (new numbering) of
//                 position p of column j is
//                 subscripts(sub_start(j) + p - col_start(j)); rows increase
//   diagonal(j)   1/d_j for an accepted pivot d_j, 0 for a zeroed one (n)
//   factor_values -m_ij (negated unit-lower multipliers), 0 in zeroed
//                 columns (nnzl); so P A P' = L1 D L1' with L1 unit lower
// Every array holds at least one element (an order 0 or an empty factor).
// After mode 61 diagonal and factor_values hold the inverse Z = (PAP')^-1 on
// the factor's pattern (Z(j,j) and Z(row p, j)): the factor is used up.
struct kelmu_work {
  vec1<std::int32_t> perm, inv_perm;
  vec1<std::int64_t> col_start, sub_start;
  vec1<std::int32_t> subscripts;
  vec1<double> diagonal, factor_values;

  // Persistent set-up of the sparse right-hand-side solves (modes 51, 52):
  // elimination tree, node marks, dense vector.
  vec1<std::int32_t> tree_parent, tree_marks;
  vec1<double> tree_dense;

  // The dense panel of the trailing block, shared by the numeric step and
  // the inverse and kept between calls.
  dense_area dense_panel;

  // Frees every array (the state of a storage that was never filled).
  void release();
  // The same, but the storage of the factor's values and the dense panel
  // stays for the next factorisation (not cleared: it is written whole).
  void release_keeping_large();
  // Bytes that release_keeping_large keeps.
  std::int64_t large_bytes() const;
};

// Arguments 13-18 of the entry, read only by modes 51, 52 and 56.
struct kelmu_paths {
  std::span<const std::int32_t> fpath_nodes;
  std::span<const std::int32_t> bpath_nodes;
  std::int32_t fpath_count = 0;
  std::int32_t bpath_count = 0;
  std::span<const double> rhs_values;
  std::int32_t path_option = 0;
};

// One call's arguments as the steps see them.
struct kelmu_call {
  kelmu_package& pkg;
  std::int32_t mode;
  std::int32_t n;
  vec1<std::int64_t>& ia;  // n+1 row starts (upper triangle by rows)
  vec1<std::int32_t>& ja;  // column of each entry
  vec1<double>& a;         // value of each entry
  std::span<double> vec;   // right-hand side / result; vec[0] is element 1
  std::int32_t& flag;
  std::ostream& message_unit;
  std::iostream* IOOR;     // the ordering file (modes 10, 70)
  std::int64_t free_words;
  std::int64_t& needed_words;
  kelmu_work& work;
  const kelmu_paths& paths;
  std::int32_t& rank;      // written by mode 40 only
};

// Word positions of the factor in the accounted work array (1-based words).
struct kelmu_layout {
  std::int64_t D0;  // diagonal (n reals)
  std::int64_t L0;  // factor values (nnzl reals)
  std::int64_t E0;  // first word after the factor: scratch of later steps
};
// The smallest odd number not below x.
std::int64_t odd_word(std::int64_t x);
kelmu_layout factor_layout(std::int32_t n, const package_stats& stats);

// max_needed follows needed; flag = mode*100+1 when free_words < needed.
// Returns true when the step may go on.
bool check_storage(std::int32_t mode, std::int64_t needed, package_stats& stats,
                   std::int64_t free_words, std::int32_t& flag);

// Clock of the package's step times, in seconds.
double package_clock();

}  // namespace mv
