#include "matrix/equation_links.h"

#include "matrix/convert.h"
#include "matrix/dense_cholesky.h"
#include "matrix/hashm.h"
#include "runtime/format.h"

namespace mv {

vec1<std::int64_t>& hash_link() {
  static vec1<std::int64_t> link;
  return link;
}

namespace {

// The link still holds: one slot per element of J, each slot holding the
// element's row and column.
bool link_matches(const vec1<std::int64_t>& link, const sparse_hashm& h, const sparse_ija& j) {
  if (link.size() != j.nel) return false;
  for (std::int32_t i = 1; i <= j.n; ++i)
    for (std::int64_t k = j.ia(i); k < j.ia(i + 1); ++k) {
      const std::int64_t s = link(k);
      if (s < 1 || s > h.hsize || h.x(1, s) != i || h.x(2, s) != j.ja(k)) return false;
    }
  return true;
}

// J = H in row-compressed form, H rebuilt from J, element k of J linked to
// the slot that holds it.
void build_link(vec1<std::int64_t>& link, sparse_hashm& h, sparse_ija& j) {
  convert_hashm_to_ija(j, h);
  convert_ija_to_hashm(h, j);
  link.allocate(std::max<std::int64_t>(0, h.filled));
  for (std::int32_t i = 1; i <= j.n; ++i)
    for (std::int64_t k = j.ia(i); k < j.ia(i + 1); ++k) {
      const double key[2] = {static_cast<double>(i), static_cast<double>(j.ja(k))};
      const std::int64_t s = hash_search(key, 2, h.x, h.hsize, 3, 0, h.filled);
      // An element without a slot of its own (or more elements than slots).
      if (s < 1 || k > link.size()) fail("link_hash_ija: hash conversion problem");
      link(k) = s;
    }
}

}  // namespace

void link_hash_ija(sparse_hashm& h, sparse_ija& j) {
  vec1<std::int64_t>& link = hash_link();
  if (link.allocated()) {
    if (link.size() == h.filled && link_matches(link, h, j)) {
      // Same pattern: refresh J's values from the linked slots.
      for (std::int64_t k = 1; k <= link.size(); ++k) j.a(k) = h.x(3, link(k));
      return;
    }
    write_free(" link_hash_ija: reinitialized");
    link.release();
  }
  build_link(link, h, j);
}

void convert_hashm_to_ija_full(sparse_ija& j, const sparse_hashm& h) {
  convert_hashm_to_ija_opt(j, h, 1);
}

namespace {
// The operation word without its trailing blanks.
std::string_view word_of(std::string_view w) {
  const auto end = w.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : w.substr(0, end + 1);
}
}  // namespace

void block_solve(const sparse_ija& a, vec1<double>& rhs, vec1<double>& sol, std::int32_t first,
                 std::int32_t last, mat1<double>& m, std::string_view operation) {
  const std::string_view op = word_of(operation);
  if (op != "solve" && op != "update") return;
  const std::int32_t nb = last - first + 1;  // equations in the block
  if (nb >= 1 && (first < 1 || last > a.n || rhs.size() < a.n || sol.size() < a.n))
    fail("block_solve: equations outside the system:", first, last, a.n);
  if (op == "update") {
    // Pass the block's solution on to the later equations' right-hand sides.
    for (std::int32_t i = first; i <= last; ++i)
      for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k)
        if (a.ja(k) > last) rhs(a.ja(k)) -= a.a(k) * sol(i);
    return;
  }
  if (nb >= 1 && (m.rows() != nb || m.cols() != nb))
    fail("block_solve: block matrix of wrong size:", m.rows(), m.cols(), nb);
  m.fill(0.0);
  if (nb < 1) return;
  // M = the block's equations; rhs takes the couplings to the equations
  // outside the block at their current solution.
  for (std::int32_t i = first; i <= last; ++i)
    for (std::int64_t k = a.ia(i); k < a.ia(i + 1); ++k) {
      const std::int32_t c = a.ja(k);
      if (c < first || c > last) {
        rhs(i) -= a.a(k) * sol(c);
      } else {
        m(i - first + 1, c - first + 1) = a.a(k);
        m(c - first + 1, i - first + 1) = a.a(k);
      }
    }
  vec1<double> b(nb);
  for (std::int32_t t = 1; t <= nb; ++t) b(t) = rhs(first + t - 1);
  const vec1<double> x = cholesky_solve_of(m, b);
  for (std::int32_t t = 1; t <= nb; ++t) sol(first + t - 1) = x(t);
}

namespace {

void adjust_rhs_block(std::int32_t p, const sparse_ija& a, const mat1<double>& m,
                      vec1<double>& rhs, const vec1<double>& x, mat1<double>* diag,
                      std::int32_t row_offset, std::int32_t column_offset) {
  if (row_offset >= p) return;  // block row p lies before A
  if (row_offset + a.n > x.size() || column_offset + a.n > x.size())
    fail("ADJUST_RHS_BLOCK: matrix with offsets too large");
  if (diag != nullptr && m.rows() != diag->rows())
    fail("ADJUST_RHS_BLOCK: v and diag have different dimensions");
  const std::int64_t k = m.rows();
  if (m.cols() != k || (diag != nullptr && diag->cols() != k) ||
      static_cast<std::int64_t>(p) * k > rhs.size())
    fail("ADJUST_RHS_BLOCK: block sizes do not match:", m.rows(), m.cols(), rhs.size());
  const std::int32_t r = p - row_offset;  // A's row of block row p
  if (r > a.n) return;
  for (std::int64_t e = a.ia(r); e < a.ia(r + 1); ++e) {
    const std::int64_t q = a.ja(e) + column_offset;
    if (q * k > x.size()) fail("ADJUST_RHS_BLOCK: matrix with offsets too large");
    const double v = a.a(e);
    // rhs block p -= v M x(block q)
    for (std::int64_t s = 1; s <= k; ++s) {
      double t = 0.0;
      for (std::int64_t l = 1; l <= k; ++l) t += m(s, l) * x((q - 1) * k + l);
      rhs((p - 1) * k + s) -= v * t;
    }
    if (diag != nullptr && q == p)
      for (std::int64_t l = 1; l <= k; ++l)
        for (std::int64_t s = 1; s <= k; ++s) (*diag)(s, l) += v * m(s, l);
  }
}

}  // namespace

void ADJUST_RHS_BLOCK(std::int32_t p, const sparse_ija& a, const mat1<double>& m,
                      vec1<double>& rhs, const vec1<double>& x, mat1<double>& diag,
                      std::int32_t row_offset, std::int32_t column_offset) {
  adjust_rhs_block(p, a, m, rhs, x, &diag, row_offset, column_offset);
}

void ADJUST_RHS_BLOCK(std::int32_t p, const sparse_ija& a, const mat1<double>& m,
                      vec1<double>& rhs, const vec1<double>& x, std::int32_t row_offset,
                      std::int32_t column_offset) {
  adjust_rhs_block(p, a, m, rhs, x, nullptr, row_offset, column_offset);
}

}  // namespace mv
