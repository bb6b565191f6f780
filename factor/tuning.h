// The sparse package's tuning: every threshold that chooses a path or a size
// of work, in one place, each with the reason for its value. None changes a
// result beyond rounding where its comment says so; the tests force the other
// paths on small matrices through the steps' own arguments.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mv::tuning {

// Threads and the BLAS.
// Dense operations (flops) from which the BLAS gets the granted threads and a
// step of the factorisation or the inverse counts as large (runs alone at the
// top of the tree): below it, waking threads costs more than they give.
constexpr double large_dense_flops = 2e8;
// Bytes from which a pass that streams through memory (loading, copying and
// converting a factor, faulting in new pages) runs on the granted threads.
constexpr double threaded_pass_bytes = 64.0 * 1024 * 1024;
// Columns per piece of a threaded pass over a dense block: a few cache lines
// of each column per thread.
constexpr std::int64_t column_block = 32;
// Factor columns per piece of a threaded pass over a sparse factor.
constexpr std::int64_t factor_column_piece = 4096;
// 4 KB pages per piece when pages are faulted in on several threads (2 MB).
constexpr std::int64_t page_piece = 512;
// A subtree of the supernode forest goes whole to one thread when its work
// is at most a thread's share divided by this: enough pieces to balance.
constexpr double subtree_pieces_per_thread = 16.0;

// Fetching scattered elements ahead pays on arrays larger than a
// processor's last-level cache (measured slower below, faster on arrays of
// hundreds of megabytes): the factor read by the inverse, a panel updated by
// the factorisation.
constexpr double prefetch_from_bytes = 64.0 * 1024 * 1024;

// Dense kernels.
// Trailing blocks narrower than this stay with the column algorithms.
constexpr std::int32_t dense_tail_min = 64;
// Panels up to this width are eliminated column by column over their height.
constexpr int panel_narrow = 24;
// Columns of a block of the blocked panel Cholesky (a block's panel part
// stays in the caches while the rest takes its update).
constexpr int panel_block = 192;

// Numeric factorisation.
// The supernodal factorisation pays from about this many multiply-adds per
// entry of L; the column algorithm wins on sparser factors, whose supernodes
// are single columns.
constexpr double supernodal_flops_per_entry = 40.0;
// Relaxed blocks: a merged block of up to `width` columns may pad in this
// share of zeros, the narrower the more (narrow blocks gain most from dense
// kernels); blocks wider than the last run at the dense kernels' speed
// already: a merge only pads them.
struct merge_limit {
  std::int64_t width;
  double zeros;
};
constexpr merge_limit merge_limits[] = {{4, 1.0}, {16, 0.8}, {48, 0.5}, {64, 0.3}};
// Relaxed supernodes pay on factors of this many entries and more (32 MB):
// smaller ones take well under a second and keep the unmerged bits.
constexpr double relax_min_entries = 4e6;
// ... and when the supernodes' mean width is at least this (several traits
// per animal): single-column ones gain in the factorisation but lose more in
// the inverse.
constexpr double relax_min_mean_width = 1.5;
// A wide panel (and a trailing block) of this many columns and more takes
// the updates that cover much of it through one dense product, and the
// inverse's trailing block of this width makes tail products: below it the
// scattered updates stay in the caches.
constexpr std::int32_t wide_panel = 2048;
// An update of w columns and m rows of a wide panel of `width` goes through
// the dense product when 16 (m / width)^2 >= w: its scatter's cache misses
// then cost more than its share of the product.
constexpr double dense_update_share_factor = 16.0;
// Panels narrower than this take their updates on one thread; wider ones by
// blocks of this many columns on the granted threads.
constexpr std::int32_t threaded_update_min_width = 128;
constexpr std::int32_t update_column_block = 64;
// Rows ahead whose panel elements an update fetches on a panel larger than
// the caches (tuning::prefetch_from_bytes).
constexpr std::int64_t update_prefetch_rows = 16;
// Columns gathered for one symmetric product of the dense updates.
constexpr std::int32_t dense_update_group = 256;
// The updates of a subtree are summed apart (update_group) when its top
// reaches at most this many rows of the trailing block: their s x s sum
// (8 MB) stays in the processor's caches.
constexpr std::int64_t grouped_update_rows = 1024;

// Sparse inverse.
// Supernodes of this width and more go through BLAS; narrower ones through
// the column loops (the column form's bits).
constexpr std::int32_t inverse_blas_width = 8;
// The inverse reads Z this many elements ahead (from
// tuning::prefetch_from_bytes).
constexpr std::int64_t prefetch_distance = 32;
// A narrow column takes the tail products when it reaches this share of the
// trailing block's rows or more (a quarter): then one product beats its
// scattered reads.
constexpr double tail_product_share = 0.25;
// Mode 60 searches a long column for a row's entries (rather than spreading
// it out whole) when it holds more than this many times the row's entries
// plus the extra.
constexpr std::int64_t searched_column_ratio = 8;
constexpr std::int64_t searched_column_extra = 32;
// The tail products' two arrays take at most this much memory.
constexpr double tail_products_bytes = 512.0 * 1024 * 1024;
// Tail copies are made under trailing blocks of this width and more ...
constexpr std::int32_t tail_copy_min_width = 256;
// ... for blocks reaching between these many rows of it (a smaller copy
// costs more than it saves; a larger one leaves the caches).
constexpr double tail_copy_min_rows = 32;
constexpr double tail_copy_max_rows = 1024;

// Ordering.
// Nodes ahead whose state a walk over scattered nodes fetches.
constexpr std::size_t mmd_prefetch_nodes = 8;
// The exact degree counts go through bit sets once this many nodes are left:
// there the elements are large and overlap.
constexpr std::int64_t bit_sets_from_nodes = 65536;
// An element gets a bit set from this many nodes, and from an eighth of the
// set's words: below, a pass over its nodes costs less than a union.
constexpr std::size_t bit_set_min_nodes = 16;
constexpr std::size_t bit_set_word_share = 8;
// The bit sets' budget in 64-bit words (64 MB).
constexpr std::size_t bit_sets_budget_words = std::size_t{1} << 23;
// Orderings remembered: the patterns of one run are few (the mixed-model
// equations, the relationship matrices).
constexpr std::size_t orderings_kept = 4;

}  // namespace mv::tuning
