/*
 * Sets up, releases and reads or writes the storage forms, and holds the single settings instance.
 * Each init reuses an array whose shape still fits and only zeroes it, and otherwise allocates a
 * new one. Each reset clears the counters and frees the arrays.
 */
#include "matrix/matrix_types.h"

#include "runtime/format.h"
#include "runtime/stop.h"

namespace mv {

matrix_settings& settings() {
  // A function-local static, created on the first call and shared by every caller for the rest of
  // the run.
  static matrix_settings s;
  return s;
}

void init_densem(densem& a, std::int32_t n) {
  // Keep an array of the right order, otherwise (re)allocate; always zeroed.
  if (!a.x.allocated() || a.n != n) a.x.allocate(n, n);
  a.n = n;
  a.x.fill(0.0);
}

void init_densem_packed(densem_packed& a, std::int32_t n) {
  // Length of the upper triangle, n(n+1)/2, computed in 64 bits; n = 4 gives 10.
  const std::int64_t len = static_cast<std::int64_t>(n) * (n + 1) / 2;
  if (!a.x.allocated() || a.n != n) a.x.allocate(len);
  a.n = n;
  a.x.fill(0.0);
}

namespace {
void init_hashm_slots(sparse_hashm& a, std::int32_t n) {
  if (a.hsize < 1) fail("init_hashm: hash size below 1:", a.hsize);
  // The table always has exactly hsize slots.
  // A new table is written all over at random: huge pages, zeroed once.
  if (!a.x.allocated() || a.n != n || a.x.cols() != a.hsize)
    a.x.allocate_on_huge_pages(3, a.hsize, 0.0, "hash table");
  else
    a.x.fill(0.0);
  a.n = n;
  // The count restarts at zero, and status 1 is what add, set and get in hashm require.
  a.filled = 0;
  a.status = 1;
}
}  // namespace

void init_hashm(sparse_hashm& a, std::int32_t n) {
  // Only a table without storage takes the default size, so re-initialising an allocated table
  // keeps its current hsize, even a grown one.
  if (!a.x.allocated()) a.hsize = settings().default_hash_size;
  init_hashm_slots(a, n);
}

void init_hashm(sparse_hashm& a, std::int32_t n, std::int64_t size) {
  a.hsize = size;
  init_hashm_slots(a, n);
}

void init_ll(sparse_ll& a, std::int32_t n) {
  if (!a.rows.allocated()) {
    a.rows.allocate(n);  // every node's next is null
  } else if (a.n == n) {
    // Same order: every node along each row list, head included, keeps its link and has its value
    // zeroed.
    for (auto& head : a.rows)
      for (ll_node* p = &head; p != nullptr; p = p->next) p->val = 0.0f;
  } else {
    fail_plain("reset in sparse_ll not yet implemented");
  }
  a.n = n;
}

void reset_densem(densem& a) {
  a.n = 0;
  if (a.x.allocated()) a.x.release();
}

void reset_densem_packed(densem_packed& a) {
  a.n = 0;
  if (a.x.allocated()) a.x.release();
}

void reset_hashm(sparse_hashm& a) {
  a.n = 0;
  a.hsize = 0;
  a.filled = 0;
  a.status = 0;
  if (a.x.allocated()) a.x.release();
}

void reset_ija(sparse_ija& a) {
  a.n = 0;
  a.nel = 0;
  if (a.ia.allocated()) {
    a.ia.release();
    a.ja.release();
    a.a.release();
  }
}

void clear_ija(sparse_ija& a) {
  if (a.ia.allocated()) reset_ija(a);
}

void add_element_densem(double value, std::int32_t i, std::int32_t j, densem& a) {
  a.x(i, j) += value;
}

void set_element_densem(double value, std::int32_t i, std::int32_t j, densem& a) {
  a.x(i, j) = value;
}

double get_element_densem(std::int32_t i, std::int32_t j, const densem& a) { return a.x(i, j); }

std::int64_t index_densem_packed(std::int32_t i, std::int32_t j, const densem_packed& a) {
  const std::int64_t p = i < j ? i : j;
  const std::int64_t q = i < j ? j : i;
  // Taking p as the smaller and q as the larger index makes (j,i) and (i,j) share a position. For
  // n = 4 and (2,3): 4*1 - 1 + 3 = 6, after row 1's positions 1..4 and (2,2) at 5.
  return a.n * (p - 1) - p * (p - 1) / 2 + q;
}

namespace {
void require_upper(std::int32_t i, std::int32_t j) {
  if (j < i) stop_run("Warning !!! this is an upper-triangular matrix");
}
}  // namespace

void add_element_densem_packed(double value, std::int32_t i, std::int32_t j, densem_packed& a) {
  require_upper(i, j);
  a.x(index_densem_packed(i, j, a)) += value;
}

void set_element_densem_packed(double value, std::int32_t i, std::int32_t j, densem_packed& a) {
  require_upper(i, j);
  a.x(index_densem_packed(i, j, a)) = value;
}

double get_element_densem_packed(std::int32_t i, std::int32_t j, const densem_packed& a) {
  require_upper(i, j);
  return a.x(index_densem_packed(i, j, a));
}

double get_element_ija(std::int32_t i, std::int32_t j, const sparse_ija& a) {
  // Scans row i's stored columns and returns the first match, assuming no order within the row; an
  // element that is not stored reads as 0.
  for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k)
    if (a.ja(k) == j) return a.a(k);
  return 0.0;
}

}  // namespace mv
