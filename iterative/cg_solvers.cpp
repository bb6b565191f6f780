#include "iterative/cg_solvers.h"

#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "matrix/products.h"
#include "runtime/format.h"

namespace mv {

namespace {

double dot(const vec1<double>& u, const vec1<double>& v) {
  double s = 0.0;
  for (std::int64_t i = 1; i <= u.size(); ++i) s += u(i) * v(i);
  return s;
}

// The preconditioner: z = d * r (inverse diagonal) or z = M r (inverses of
// the diagonal blocks, upper triangle, through the sparse package).
class preconditioner {
 public:
  template <class Element>
  preconditioner(std::int32_t n, std::int32_t m, Element element, kelmu90_state& factor) : m_(m) {
    if (m == 1) {
      d_.allocate(n, 0.0);
      for (std::int32_t i = 1; i <= n; ++i) {
        const double aii = element(i, i);
        if (aii != 0.0 && aii == aii) d_(i) = 1.0 / aii;  // a zero or NaN diagonal keeps 0
      }
      return;
    }
    // Each block's upper triangle, zeros included, so that every block is
    // stored whole; then its inverse in place.
    sparse_hashm h;
    init_hashm(h, n);
    for (std::int32_t s = 1; s <= n; s += m)
      for (std::int32_t i = s; i < s + m; ++i)
        for (std::int32_t j = i; j < s + m; ++j) add_element_hashm(element(i, j), i, j, h);
    convert_hashm_to_ija(blocks_, h);
    reset_hashm(h);
    // A factorisation held for another matrix of the same order must not be taken for this one.
    KELMU90(factor, "reset", blocks_);
    KELMU90(factor, "invert", blocks_);
    KELMU90(factor, "reset", blocks_);
  }
  ~preconditioner() { reset_ija(blocks_); }

  vec1<double> apply(const vec1<double>& r) const {
    if (m_ != 1) return mult_ija_vector(blocks_, r);
    vec1<double> z(r.size());
    for (std::int64_t i = 1; i <= r.size(); ++i) z(i) = d_(i) * r(i);
    return z;
  }

 private:
  std::int32_t m_;
  vec1<double> d_;
  sparse_ija blocks_;
};

template <class Element, class Product>
void pcg(std::int32_t n, Element element, Product product, const vec1<double>& b, vec1<double>& x,
         std::optional<std::int32_t> block_size, kelmu90_state& factor) {
  const std::int32_t m = block_size.value_or(1);
  if (m < 1 || n % m != 0) fail("pcg: block size", m, " does not divide the order", n);
  if (b.size() != n) fail("pcg: right-hand side of", b.size(), " elements for order", n);
  x.allocate(n, 0.0);
  const double bb = dot(b, b);
  if (bb == 0.0) {  // the solution of A x = 0 is 0
    write_free(std::int32_t{0}, " iterations,   convergence criterion=", 0.0);
    return;
  }
  const preconditioner prec(n, m, element, factor);
  const double criterion = settings().conv_criterion;  // the 4-byte setting, widened
  const std::int32_t max_rounds = settings().max_rounds;
  vec1<double> r = b, p(n, 0.0);
  double tau_before = 0.0, ratio = 1.0;
  std::int32_t k = 1;
  bool converged = false;
  for (; k <= max_rounds; ++k) {
    const vec1<double> z = prec.apply(r);
    const double tau = dot(z, r);
    // New search direction, conjugate to the earlier ones.
    const double beta = k == 1 ? 0.0 : tau / tau_before;
    for (std::int32_t i = 1; i <= n; ++i) p(i) = (k == 1 ? 0.0 : beta * p(i)) + z(i);
    const vec1<double> w = product(p);
    const double alpha = tau / dot(p, w);
    for (std::int32_t i = 1; i <= n; ++i) x(i) += alpha * p(i);
    if (k % 100 == 0) {
      // The true residual b - A x, against rounding drift.
      const vec1<double> ax = product(x);
      for (std::int32_t i = 1; i <= n; ++i) r(i) = b(i) - ax(i);
    } else {
      for (std::int32_t i = 1; i <= n; ++i) r(i) -= alpha * w(i);
    }
    ratio = dot(r, r) / bb;
    write_free("round ", k, "   convergence=", ratio);
    if (!(ratio >= criterion)) {
      converged = true;
      break;
    }
    tau_before = tau;
  }
  if (converged)
    write_free(k, " iterations,   convergence criterion=", ratio);
  else
    write_free(max_rounds, " iterations,   round limit reached without convergence, last criterion ", ratio);
}

}  // namespace

void pcg_densem(const densem& a, const vec1<double>& b, vec1<double>& x,
                std::optional<std::int32_t> block_size, kelmu90_state& factor) {
  pcg(
      a.n, [&a](std::int32_t i, std::int32_t j) { return get_element_densem(i, j, a); },
      [&a](const vec1<double>& v) { return mult_densem_vector(a, v); }, b, x, block_size, factor);
}

void pcg_hashm(const sparse_hashm& a, const vec1<double>& b, vec1<double>& x,
               std::optional<std::int32_t> block_size, kelmu90_state& factor) {
  pcg(
      a.n, [&a](std::int32_t i, std::int32_t j) { return get_element_hashm(i, j, a); },
      [&a](const vec1<double>& v) { return mult_hashm_vector(a, v); }, b, x, block_size, factor);
}

}  // namespace mv
