/*
 * Extracts strided square blocks from the dense, hash and row-compressed forms. It also computes
 * traces of products, traces of a small matrix against a block of a large one, and the form x'Ay.
 * Every block routine first passes its ranges through block_order, which checks them and yields
 * the order m. The dense routines, and BLOCK_IJA for rows only, also check through check_inside
 * that the block lies inside the matrix. The sparse trace and quadratic-form routines read only
 * stored elements and let an upper off-diagonal element stand for its mirror as well.
 */
#include "matrix/blocks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "matrix/hashm.h"
#include "runtime/format.h"

namespace mv {

namespace {

// A failed check of this family: "<routine>: <text>", then the stop.
[[noreturn]] void stop_in(const char* routine, const char* text) {
  fail(std::string(routine) + ": " + text);
}

// Order m of the block r1..r2, c1..c2 by step, after the checks of the
// ranges (unequal_text when their lengths differ).
std::int32_t block_order(const char* routine, const char* unequal_text, std::int32_t r1,
                         std::int32_t r2, std::int32_t c1, std::int32_t c2, std::int32_t step) {
  if (c2 - c1 != r2 - r1) stop_in(routine, unequal_text);
  if (step < 1) stop_in(routine, "step below 1");
  // Integer division drops a partial step: r1=2, r2=9, step=3 gives 7/3+1 = 3, so rows 2, 5 and 8.
  // A range that runs backwards by at least one step gives a value below 1, which is lifted to 0.
  return std::max((r2 - r1) / step + 1, 0);
}

// Every block row (and, with cols, block column) must lie within 1..n.
void check_inside(const char* routine, std::int32_t r1, std::int32_t c1, std::int32_t step,
                  std::int32_t m, std::int32_t n, bool cols) {
  // An empty block touches no element and passes.
  if (m < 1) return;
  // The last block row is r1 + span, with span formed in 64 bits so that step*(m-1) does not wrap.
  // For r1=2, step=3, m=3 it is row 8, so n must be at least 8.
  const std::int64_t span = static_cast<std::int64_t>(step) * (m - 1);
  const bool rows_in = r1 >= 1 && r1 + span <= n;
  const bool cols_in = !cols || (c1 >= 1 && c1 + span <= n);
  if (!rows_in || !cols_in) stop_in(routine, "block outside the matrix");
}

}  // namespace

void BLOCK_DENSEM(densem& b, const densem& a, std::int32_t r1, std::int32_t r2,
                  std::int32_t c1, std::int32_t c2, std::int32_t step) {
  const std::int32_t m = block_order("BLOCK_DENSEM", "matrix not square", r1, r2, c1, c2, step);
  check_inside("BLOCK_DENSEM", r1, c1, step, m, a.n, true);
  init_densem(b, m);
  for (std::int32_t l = 1; l <= m; ++l)
    for (std::int32_t k = 1; k <= m; ++k) b.x(k, l) = a.x(r1 + step * (k - 1), c1 + step * (l - 1));
}

void BLOCK_HASHM(sparse_hashm& b, const sparse_hashm& a, std::int32_t r1, std::int32_t r2,
                 std::int32_t c1, std::int32_t c2, std::int32_t step) {
  const std::int32_t m = block_order("BLOCK_HASHM", "matrix not square", r1, r2, c1, c2, step);
  // There is no bounds check here, because elements are only selected from the table's own slots
  // and never read by position.
  init_hashm(b, m);
  for (std::int64_t k = 1; k <= a.hsize; ++k) {
    // A row value of 0 marks an empty slot.
    if (a.x(1, k) == 0.0) continue;
    const auto i = static_cast<std::int32_t>(a.x(1, k));
    const auto j = static_cast<std::int32_t>(a.x(2, k));
    // An element is taken when it lies in both ranges on the step grid. With r1=3 and step=2, row
    // 7 becomes block row (7-3)/2+1 = 3.
    if (i >= r1 && i <= r2 && j >= c1 && j <= c2 && (i - r1) % step == 0 && (j - c1) % step == 0)
      add_element_hashm(a.x(3, k), (i - r1) / step + 1, (j - c1) / step + 1, b);
  }
}

void BLOCK_IJA(sparse_ija& b, const sparse_ija& a, std::int32_t r1, std::int32_t r2,
               std::int32_t c1, std::int32_t c2, std::int32_t step) {
  const std::int32_t m = block_order("BLOCK_IJA", "matrix not square", r1, r2, c1, c2, step);
  // Only rows are checked, since their ia entries are read; a column outside the matrix simply
  // never passes selected.
  check_inside("BLOCK_IJA", r1, c1, step, m, a.n, false);
  auto selected = [&](std::int32_t c) { return c >= c1 && c <= c2 && (c - c1) % step == 0; };
  // Count pass: the selected elements of each block row.
  std::vector<std::int64_t> count(static_cast<std::size_t>(m) + 1, 0);
  for (std::int32_t p = 1; p <= m; ++p) {
    const std::int32_t i = r1 + step * (p - 1);
    for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k) count[p] += selected(a.ja(k)) ? 1 : 0;
  }
  clear_ija(b);
  b.n = m;
  b.ia.allocate(static_cast<std::int64_t>(m) + 1);
  b.ia(1) = 1;
  // Prefix sums turn the counts into row starts. For m=0, ia holds only ia(1)=1 and nel is 0.
  for (std::int32_t p = 1; p <= m; ++p) b.ia(p + 1) = b.ia(p) + count[p];
  b.nel = b.ia(static_cast<std::int64_t>(m) + 1) - 1;
  b.ja.allocate(b.nel);
  b.a.allocate(b.nel);
  // Place pass, in the order of the source rows.
  std::int64_t q = 1;
  // The column map (c-c1)/step+1 rises with c, so a source row sorted by column yields a sorted
  // block row.
  for (std::int32_t p = 1; p <= m; ++p) {
    const std::int32_t i = r1 + step * (p - 1);
    for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k)
      if (selected(a.ja(k))) {
        b.ja(q) = (a.ja(k) - c1) / step + 1;
        b.a(q++) = a.a(k);
      }
  }
}

double TRACE_DENSEM(const densem& a, const densem& b) {
  if (a.n != b.n) stop_in("TRACE_DENSEM", "Matrices of different size");
  double sum = 0.0;
  // Summing A(i,j)B(i,j) gives tr(AB) because B(j,i) = B(i,j) for symmetric B.
  for (std::int32_t j = 1; j <= a.n; ++j)
    for (std::int32_t i = 1; i <= a.n; ++i) sum += a.x(i, j) * b.x(i, j);
  return sum;
}

double TRACE_HASHM(const sparse_hashm& a, const sparse_hashm& b) {
  if (a.n != b.n) stop_in("TRACE_HASHM", "Matrices of different size");
  // Walk the table with fewer elements and look the other one up.
  const sparse_hashm& walked = a.filled < b.filled ? a : b;
  const sparse_hashm& other = a.filled < b.filled ? b : a;
  double diag = 0.0, upper = 0.0;
  for (std::int64_t k = 1; k <= walked.hsize; ++k) {
    if (walked.x(1, k) == 0.0) continue;
    const auto i = static_cast<std::int32_t>(walked.x(1, k));
    const auto j = static_cast<std::int32_t>(walked.x(2, k));
    const double p = walked.x(3, k) * get_element_hashm(i, j, other);
    // Slots with i > j add nothing here.
    if (i == j)
      diag += p;
    else if (i < j)
      upper += p;
  }
  // tr(AB) = sum over all (i,j) of A(i,j) B(i,j) = 2 upper + diagonal.
  return 2.0 * upper + diag;
}

double TRACE_IJA(const sparse_ija& a, const sparse_ija& b) {
  if (a.n != b.n) stop_in("TRACE_IJA", "Matrices of different size");
  // w is a dense scratch row indexed by column and is all zero between rows. Clearing only the
  // scattered entries keeps each row's cost to its element counts rather than to n.
  std::vector<double> w(static_cast<std::size_t>(a.n) + 1, 0.0);
  double lower = 0.0, diag = 0.0, upper = 0.0, total = 0.0;
  for (std::int32_t r = 1; r <= a.n; ++r) {
    // Scatter row r of A, take the products with row r of B, clear.
    for (std::int64_t k = a.ia(r); k < a.ia(r + 1); ++k) w[a.ja(k)] = a.a(k);
    for (std::int64_t k = b.ia(r); k < b.ia(r + 1); ++k) {
      const std::int32_t c = b.ja(k);
      // A column of B that is absent from row r of A meets a zero in w.
      const double p = w[c] * b.a(k);
      if (c < r)
        lower += p;
      else if (c == r)
        diag += p;
      else
        upper += p;
      total += p;
    }
    for (std::int64_t k = a.ia(r); k < a.ia(r + 1); ++k) w[a.ja(k)] = 0.0;
  }
  // Upper-stored: the lower triangle is the mirror of the upper one.
  if (lower == 0.0) return 2.0 * upper + diag;
  // Lower products mean that both triangles are stored, so lower and upper should agree. With
  // A(1,2)=A(2,1)=3 and B(1,2)=B(2,1)=2, lower=upper=6 and the result 12+diag equals the
  // upper-only 2*6+diag. A relative gap of 1e-6 or more is reported, and the plain sum of all
  // products is returned.
  if (relative_difference(lower, upper) >= 1e-6) {
    write_free("TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= ", lower, diag, upper);
    return total;
  }
  return lower + diag + upper;
}

double BLOCKTRACE_DENSEM(const densem& s, const densem& b, std::int32_t r1, std::int32_t r2,
                         std::int32_t c1, std::int32_t c2, std::int32_t step) {
  const std::int32_t m = block_order("BLOCKTRACE_DENSEM", "ranges not equal", r1, r2, c1, c2, step);
  // S must already have the block's order m.
  if (s.n != m) stop_in("BLOCKTRACE_DENSEM", "Matrices of different size");
  check_inside("BLOCKTRACE_DENSEM", r1, c1, step, m, b.n, true);
  double sum = 0.0;
  for (std::int32_t l = 1; l <= m; ++l)
    for (std::int32_t k = 1; k <= m; ++k)
      sum += s.x(k, l) * b.x(r1 + step * (k - 1), c1 + step * (l - 1));
  return sum;
}

namespace {

// Contribution of a stored element (u, w, v) of the small matrix S to the
// trace with the block of B: v B(bi,bj), plus for u != w the mirrored
// element brought into B's upper triangle. get(i, j) reads B.
template <class Get>
double blocktrace_term(std::int32_t u, std::int32_t w, double v, std::int32_t r1,
                       std::int32_t c1, std::int32_t step, Get get) {
  const std::int32_t bi = r1 + step * (u - 1), bj = c1 + step * (w - 1);
  if (u == w) return v * get(bi, bj);
  // Example with r1=c1=1, step=1 and S element (1,2): bi=1 and bj=2. The mirror S(2,1) pairs with
  // B(2,1), which is looked up as B(1,2), so the term is v*2*B(1,2).
  const std::int32_t p = r1 + step * (w - 1), q = c1 + step * (u - 1);
  return v * (get(bi, bj) + get(std::min(p, q), std::max(p, q)));
}

}  // namespace

double BLOCKTRACE_HASHM(const sparse_hashm& s, const sparse_hashm& b, std::int32_t r1,
                        std::int32_t r2, std::int32_t c1, std::int32_t c2, std::int32_t step) {
  // Called for its range checks only. The order it returns is not used, and neither S's order nor
  // the block's bounds are checked here.
  block_order("BLOCKTRACE_HASHM", "ranges not equal", r1, r2, c1, c2, step);
  auto get = [&](std::int32_t i, std::int32_t j) { return get_element_hashm(i, j, b); };
  double sum = 0.0;
  for (std::int64_t k = 1; k <= s.hsize; ++k) {
    if (s.x(1, k) == 0.0) continue;
    sum += blocktrace_term(static_cast<std::int32_t>(s.x(1, k)), static_cast<std::int32_t>(s.x(2, k)),
                           s.x(3, k), r1, c1, step, get);
  }
  return sum;
}

double BLOCKTRACE_IJA(const sparse_ija& s, const sparse_ija& b, std::int32_t r1,
                      std::int32_t r2, std::int32_t c1, std::int32_t c2, std::int32_t step) {
  block_order("BLOCKTRACE_IJA", "ranges not equal", r1, r2, c1, c2, step);
  auto get = [&](std::int32_t i, std::int32_t j) {
    // A block row outside 1..b.n stops the run before the lookup.
    if (i < 1 || i > b.n) stop_in("BLOCKTRACE_IJA", "block outside the matrix");
    return get_element_ija(i, j, b);
  };
  double sum = 0.0;
  for (std::int32_t u = 1; u <= s.n; ++u)
    for (std::int64_t k = s.ia(u); k < s.ia(u + 1); ++k)
      sum += blocktrace_term(u, s.ja(k), s.a(k), r1, c1, step, get);
  return sum;
}

namespace {
void check_vectors(const char* routine, const vec1<double>& x, const vec1<double>& y,
                   std::int32_t n) {
  if (x.size() != n || y.size() != n) stop_in(routine, "incompatible dimensions");
}

// x'Ay contribution of a stored element (i, j, v) of an upper-stored A.
double quadr_term(std::int32_t i, std::int32_t j, double v, const vec1<double>& x,
                  const vec1<double>& y) {
  if (i == j) return v * x(i) * y(i);
  // An upper element also stands for A(j,i), giving A(i,j)x(i)y(j) + A(j,i)x(j)y(i).
  if (i < j) return v * (x(i) * y(j) + x(j) * y(i));
  // Lower elements add nothing, so a row-compressed matrix that holds both triangles gives the
  // same result as its upper triangle alone.
  return 0.0;
}
}  // namespace

double QUADR_DENSEM(const vec1<double>& x, const densem& a, const vec1<double>& y) {
  check_vectors("QUADR_DENSEM", x, y, a.n);
  double sum = 0.0;
  for (std::int32_t j = 1; j <= a.n; ++j)
    for (std::int32_t i = 1; i <= a.n; ++i) sum += x(i) * a.x(i, j) * y(j);
  return sum;
}

double QUADR_HASHM(const vec1<double>& x, const sparse_hashm& a, const vec1<double>& y) {
  check_vectors("QUADR_HASHM", x, y, a.n);
  double sum = 0.0;
  for (std::int64_t k = 1; k <= a.hsize; ++k) {
    if (a.x(1, k) == 0.0) continue;
    sum += quadr_term(static_cast<std::int32_t>(a.x(1, k)), static_cast<std::int32_t>(a.x(2, k)),
                      a.x(3, k), x, y);
  }
  return sum;
}

double QUADR_IJA(const vec1<double>& x, const sparse_ija& a, const vec1<double>& y) {
  check_vectors("QUADR_IJA", x, y, a.n);
  double sum = 0.0;
  for (std::int32_t i = 1; i <= a.n; ++i)
    for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k) sum += quadr_term(i, a.ja(k), a.a(k), x, y);
  return sum;
}

double relative_difference(double a, double b) {
  if (a == 0.0 && b == 0.0) return 0.0;
  // Example: a=2 and b=3 give 1/3. The denominator is 0 only when both values are 0, and that case
  // is handled above.
  return std::abs(a - b) / std::max(std::abs(a), std::abs(b));
}

}  // namespace mv
