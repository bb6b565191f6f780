#include "tests/app/dense_optimum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mv::test::dense_opt {

using dense_ref::times;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Position of the first parameter of random group k.
int first_parameter(const model& m, int k) {
  int at = 0;
  for (int g = 0; g < k; ++g) at += static_cast<int>(m.random[g].elements.size());
  return at;
}

int block_order(const model& m, int k) { return static_cast<int>(m.random[k].z.size()); }

// Eigenvalues of a small symmetric matrix by cyclic Jacobi rotations.
std::vector<double> eigenvalues(dmat a) {
  const int n = a.rows;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) off += a(i, j) * a(i, j);
    if (off < 1e-30) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        if (a(p, q) == 0.0) continue;
        const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < n; ++k) {  // columns p, q
          const double akp = a(k, p), akq = a(k, q);
          a(k, p) = c * akp - s * akq;
          a(k, q) = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {  // rows p, q
          const double apk = a(p, k), aqk = a(q, k);
          a(p, k) = c * apk - s * aqk;
          a(q, k) = s * apk + c * aqk;
        }
      }
  }
  std::vector<double> l(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) l[i] = a(i, i);
  return l;
}

// Whether a small symmetric matrix is positive definite (a Cholesky
// factor exists).
bool positive_definite(const dmat& a) {
  try {
    dense_ref::spd_inverse(a);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// dG/dx_p of an element (b, c): the symmetric unit matrix.
dmat unit(int q, int b, int c) {
  dmat e(q, q);
  e(b, c) = e(c, b) = 1.0;
  return e;
}

double trace_product(const dmat& a, const dmat& b) {
  double s = 0.0;
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) s += a(i, j) * b(j, i);
  return s;
}

// The inverse of a symmetric positive semi-definite matrix, with a ridge
// that grows until it factorises (parameters the data do not reach).
dmat regularised_inverse(dmat a) {
  double largest = 0.0;
  for (int i = 0; i < a.rows; ++i) largest = std::max(largest, std::fabs(a(i, i)));
  for (double ridge = 0.0;; ridge = ridge == 0.0 ? 1e-12 * largest : ridge * 10.0) {
    dmat b = a;
    for (int i = 0; i < a.rows; ++i) b(i, i) += ridge;
    try {
      return dense_ref::spd_inverse(b);
    } catch (const std::runtime_error&) {
      if (ridge > largest) throw;
    }
  }
}

// The scale of each parameter for a relative step (see newton_step).
std::vector<double> scales(const model& m, const std::vector<double>& x) {
  std::vector<double> s(x.size(), 1.0);
  for (int k = 0; k < static_cast<int>(m.random.size()); ++k) {
    const dmat g = group_block(m, x, k);
    int p = first_parameter(m, k);
    for (auto [b, c] : m.random[k].elements) s[p++] = std::sqrt(std::fabs(g(b, b) * g(c, c)));
  }
  return s;
}

// The residual block R_i of every record with two or more observations
// (those that can lose positive definiteness: one observation's is exp(x'theta)/w).
struct residual_block {
  int first;  // its first observation
  dmat r;
};

std::vector<residual_block> residual_blocks(const model& m, const std::vector<double>& x) {
  const int n = m.observations();
  const dmat all = dense_ref::residual_matrix(m, x);
  std::vector<residual_block> out;
  for (int j = 0; j < n;) {
    int last = j;
    while (last + 1 < n && m.record[last + 1] == m.record[j]) ++last;
    if (last > j) {
      dmat r(last - j + 1, last - j + 1);
      for (int a = j; a <= last; ++a)
        for (int b = j; b <= last; ++b) r(a - j, b - j) = all(a, b);
      out.push_back({j, std::move(r)});
    }
    j = last + 1;
  }
  return out;
}

struct derivatives {
  std::vector<double> gradient;
  dmat ai;
  double m2logl = 0.0;
};

// The full gradient and average information of -2 log L at x.
derivatives full_derivatives(const model& m, const std::vector<double>& x) {
  auto ref = dense_ref::evaluate(m, x);
  return {std::move(ref.gradient), std::move(ref.ai), ref.m2logl};
}

// -2 log L - mu (sum ln det G_e + sum ln det R_i), its gradient and (AI
// plus the barrier's Hessian, of R_i's its positive part) at an
// admissible x.
derivatives barrier_derivatives(const model& m, const std::vector<double>& x, double mu) {
  derivatives d = full_derivatives(m, x);
  for (int k = 0; k < static_cast<int>(m.random.size()); ++k) {
    const int q = block_order(m, k), at = first_parameter(m, k);
    const dmat gi = dense_ref::spd_inverse(group_block(m, x, k));
    const auto& el = m.random[k].elements;
    std::vector<dmat> gie;  // G^-1 dG/dx_p
    for (auto [b, c] : el) gie.push_back(dense_ref::multiply(gi, unit(q, b, c)));
    for (std::size_t p = 0; p < el.size(); ++p) {
      double tr = 0.0;
      for (int i = 0; i < q; ++i) tr += gie[p](i, i);
      d.gradient[at + p] -= mu * tr;
      for (std::size_t r = 0; r < el.size(); ++r) d.ai(at + p, at + r) += mu * trace_product(gie[p], gie[r]);
    }
  }
  // dR_i/dtheta_lk = x_k D_i (D_i the diagonal of R_i) for the record's
  // class l: d ln det R_i = x_k tr(R_i^-1 D_i), and the positive part of the
  // second derivative x_k x_k' tr(R_i^-1 D_i R_i^-1 D_i).
  const int ng = m.group_parameters();
  for (const auto& [j, r] : residual_blocks(m, x)) {
    const dmat ri = dense_ref::spd_inverse(r);
    dmat b(r.rows, r.rows);  // R_i^-1 D_i
    for (int a = 0; a < r.rows; ++a)
      for (int c = 0; c < r.rows; ++c) b(a, c) = ri(a, c) * r(c, c);
    double tr = 0.0;
    for (int a = 0; a < r.rows; ++a) tr += b(a, a);
    const double tr2 = trace_product(b, b);
    const int at = ng + (m.cls[j] - 1) * m.npar;
    for (int k = 0; k < m.npar; ++k) {
      d.gradient[at + k] -= mu * m.info[j][k] * tr;
      for (int k2 = 0; k2 < m.npar; ++k2) d.ai(at + k, at + k2) += mu * m.info[j][k] * m.info[j][k2] * tr2;
    }
  }
  return d;
}

double barrier_value(const model& m, const std::vector<double>& x, double mu) {
  double f = admissible_m2logl(m, x);
  if (!std::isfinite(f)) return infinity;
  double logdet = 0.0;
  for (int k = 0; k < static_cast<int>(m.random.size()); ++k) {
    dense_ref::spd_inverse(group_block(m, x, k), &logdet);
    f -= mu * logdet;
  }
  for (const auto& b : residual_blocks(m, x)) {
    dense_ref::spd_inverse(b.r, &logdet);
    f -= mu * logdet;
  }
  return f;
}

}  // namespace

dmat group_block(const model& m, const std::vector<double>& x, int k) {
  const int q = block_order(m, k);
  dmat g(q, q);
  int p = first_parameter(m, k);
  for (auto [b, c] : m.random[k].elements) g(b, c) = g(c, b) = x[p++];
  return g;
}

double residual_smallest_eigenvalue(const model& m, const std::vector<double>& x) {
  double smallest = 1.0;
  for (const auto& b : residual_blocks(m, x)) {
    dmat c = b.r;  // the correlation matrix
    for (int i = 0; i < c.rows; ++i)
      for (int j = 0; j < c.rows; ++j) c(i, j) = b.r(i, j) / std::sqrt(b.r(i, i) * b.r(j, j));
    const auto l = eigenvalues(c);
    smallest = std::min(smallest, *std::min_element(l.begin(), l.end()));
  }
  return smallest;
}

double admissible_m2logl(const model& m, const std::vector<double>& x) {
  for (double v : x)
    if (!std::isfinite(v)) return infinity;
  for (int k = 0; k < static_cast<int>(m.random.size()); ++k)
    if (!positive_definite(group_block(m, x, k))) return infinity;
  for (const auto& b : residual_blocks(m, x))
    if (!positive_definite(b.r)) return infinity;
  try {
    const double f = dense_ref::m2logl(m, x);
    return std::isfinite(f) ? f : infinity;
  } catch (const std::runtime_error&) {
    return infinity;
  }
}

std::vector<double> relative_smallest_eigenvalues(const model& m, const std::vector<double>& x,
                                                  const std::vector<double>& reference) {
  std::vector<double> out;
  for (int k = 0; k < static_cast<int>(m.random.size()); ++k) {
    const dmat g = group_block(m, x, k), r = group_block(m, reference, k);
    double largest = 0.0;
    for (int i = 0; i < g.rows; ++i) largest = std::max({largest, g(i, i), r(i, i)});
    const auto l = eigenvalues(g);
    out.push_back(*std::min_element(l.begin(), l.end()) / largest);
  }
  return out;
}

newton_step ai_step(const model& m, const std::vector<double>& x) {
  const derivatives d = full_derivatives(m, x);
  newton_step s{d.gradient, times(regularised_inverse(d.ai), d.gradient), 0.0, d.m2logl};
  const auto scale = scales(m, x);
  for (std::size_t p = 0; p < x.size(); ++p) s.relative = std::max(s.relative, std::fabs(s.step[p]) / scale[p]);
  return s;
}

optimum find_optimum(const model& m, std::vector<double> x) {
  const std::vector<double> start = x;
  return find_optimum(m, std::move(x), start);
}

namespace {

// Whether -2 log L at x is rounding: moving every parameter by 1e-10 of
// itself changes it by more than 1e-6 of its size (on a smooth part of the
// surface such a move changes it by about 1e-10 of its gradient's scale).
// Near a corner where a G block and R_i are both singular to 1e-8 and
// beyond, the dense solves lose every digit that tells points apart, and
// the barrier's descent would pick up rounding as gain.
bool rounding_only(const model& m, const std::vector<double>& x) {
  const double f = admissible_m2logl(m, x);
  for (const double sign : {1.0, -1.0}) {
    std::vector<double> y = x;
    for (std::size_t p = 0; p < y.size(); ++p) y[p] *= 1.0 + sign * (p % 2 == 0 ? 1e-10 : -1e-10);
    if (!(std::fabs(admissible_m2logl(m, y) - f) <= 1e-6 * (1.0 + std::fabs(f)))) return true;
  }
  return false;
}

}  // namespace

optimum find_optimum(const model& m, std::vector<double> x, const std::vector<double>& start) {
  optimum out;
  if (!std::isfinite(admissible_m2logl(m, x))) throw std::invalid_argument("find_optimum: start not admissible");
  for (double mu : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9}) {
    const std::vector<double> before = x;
    double f = barrier_value(m, x, mu);
    int flat = 0;  // iterations in a row that lowered f by no more than rounding
    for (int it = 0; it < 200; ++it, ++out.iterations) {
      const derivatives d = barrier_derivatives(m, x, mu);
      const auto step = times(regularised_inverse(d.ai), d.gradient);
      const auto scale = scales(m, x);
      double relative = 0.0;
      for (std::size_t p = 0; p < x.size(); ++p) relative = std::max(relative, std::fabs(step[p]) / scale[p]);
      // Halve until admissible and lower (rounding allowed for).
      std::vector<double> nx(x.size());
      double nf = infinity, t = 1.0;
      for (int h = 0; h < 60; ++h, t *= 0.5) {
        for (std::size_t p = 0; p < x.size(); ++p) nx[p] = x[p] - t * step[p];
        nf = barrier_value(m, nx, mu);
        if (nf <= f + 1e-12 * std::fabs(f)) break;
      }
      if (!(nf <= f + 1e-12 * std::fabs(f))) break;  // no lower point along the step
      x = nx;
      const double fall = f - nf;
      f = nf;
      flat = fall < 1e-12 * std::fabs(f) ? flat + 1 : 0;
      if (relative < 1e-8 || flat >= 3) break;
    }
    // A level that went where -2 log L is rounding is undone, and the
    // continuation ends: what lies beyond cannot be told apart.
    if (mu < 1e-2 && rounding_only(m, x)) {
      x = before;
      break;
    }
  }
  out.x = x;
  out.m2logl = admissible_m2logl(m, x);
  for (double l : relative_smallest_eigenvalues(m, x, start))
    if (l < 1e-4) out.singular_g = true;
  out.singular_r = residual_smallest_eigenvalue(m, x) < 1e-4;
  return out;
}

}  // namespace mv::test::dense_opt
