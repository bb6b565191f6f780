#include "reml/estimation/boundary_step.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "matrix/dense_ginv.h"
#include "matrix/dense_lu_eigen.h"
#include "reml/settings.h"

namespace mv {

std::vector<block_direction> block_directions(const estimates& point, const parameter_map& map) {
  std::vector<block_direction> out;
  for (std::int32_t e = 1; e <= map.effects(); ++e) {
    const std::int32_t q = map.order(e);
    if (q <= 0) continue;
    // The rows of the block that hold an estimated element.
    std::vector<std::int32_t> rows;
    for (std::int32_t r = 1; r <= q; ++r)
      for (std::int32_t c = 1; c <= q; ++c)
        if (map.g_parameter(e, r, c)) {
          rows.push_back(r);
          break;
        }
    const auto k = static_cast<std::int32_t>(rows.size());
    if (k >= 1) {
      mat1<double> block(k, k);
      for (std::int32_t j = 1; j <= k; ++j)
        for (std::int32_t i = 1; i <= k; ++i) block(i, j) = point.random_covariance(e, rows[i - 1], rows[j - 1]);
      vec1<double> w;
      mat1<double> v;
      if (symmetric_eigen(block, w, v) == 0 && w(k) > 0.0) {
        // v over the whole block: zero on the rows without parameters.
        std::vector<double> full(static_cast<std::size_t>(q) + 1, 0.0);
        for (std::int32_t d = 1; d <= k; ++d) {
          for (std::int32_t i = 1; i <= k; ++i) full[static_cast<std::size_t>(rows[i - 1])] = v(i, d);
          block_direction dir;
          dir.effect = e;
          dir.vector = full;
          dir.value = w(d);
          dir.floor = estimation::boundary_floor * w(k);
          dir.margin = estimation::boundary_margin * w(k);
          dir.largest = d == k;
          dir.derivative.assign(static_cast<std::size_t>(map.total) + 1, 0.0);
          for_each_g_parameter(map, [&](std::int32_t pe, std::int32_t r, std::int32_t c, std::int32_t p) {
            if (pe != e) return;
            const double vr = full[static_cast<std::size_t>(r)], vc = full[static_cast<std::size_t>(c)];
            dir.derivative[static_cast<std::size_t>(p)] = r == c ? vr * vr : 2.0 * vr * vc;
          });
          out.push_back(std::move(dir));
        }
      }
    }
  }
  return out;
}

bool block_admissible(const mat1<double>& block) {
  const std::int64_t n = block.rows();
  if (n == 0) return true;
  vec1<double> w;
  mat1<double> v;
  if (symmetric_eigen(block, w, v) != 0) return false;
  const double largest = w(n);
  if (!(largest > 0.0)) return false;
  // The repair rebuilds a block from its eigenvectors: its own result may
  // lie below the level by the rounding of that product.
  const double rounding = 64.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon() * largest;
  return w(1) >= estimation::positive_definite_repair * largest - rounding;
}

namespace {

// A linear constraint on the step: derivative . step = change.
struct constraint {
  std::vector<double> derivative;
  double change = 0.0;
};

// The derivative of v_i'G v_j (i and j of one block) with respect to every
// parameter.
std::vector<double> coupling_derivative(const block_direction& i, const block_direction& j,
                                        const parameter_map& map) {
  std::vector<double> d(i.derivative.size(), 0.0);
  const auto& u = i.vector;
  const auto& v = j.vector;
  for_each_g_parameter(map, [&](std::int32_t e, std::int32_t r, std::int32_t c, std::int32_t p) {
    if (e != i.effect) return;
    const auto rr = static_cast<std::size_t>(r), cc = static_cast<std::size_t>(c);
    d[static_cast<std::size_t>(p)] = r == c ? u[rr] * v[rr] : u[rr] * v[cc] + u[cc] * v[rr];
  });
  return d;
}

double dot(const std::vector<double>& d, const vec1<double>& s) {
  double x = 0.0;
  for (std::int64_t p = 1; p <= s.size(); ++p) x += d[static_cast<std::size_t>(p)] * s(p);
  return x;
}

// step = free - a C mu, mu = (C'a C)^+ (C'free - change): mu (when given)
// holds the constraints' multipliers.
void constrained_step(const std::vector<constraint>& cs, const mat1<double>& a, const vec1<double>& free,
                      vec1<double>& step, std::vector<double>* multipliers = nullptr) {
  const auto np = static_cast<std::int32_t>(free.size());
  const auto k = static_cast<std::int32_t>(cs.size());
  mat1<double> ac(np, k, 0.0), cac(k, k, 0.0);
  for (std::int32_t j = 1; j <= k; ++j) {
    const auto& d = cs[static_cast<std::size_t>(j - 1)].derivative;
    for (std::int32_t q = 1; q <= np; ++q) {
      const double c = d[static_cast<std::size_t>(q)];
      if (c == 0.0) continue;
      for (std::int32_t p = 1; p <= np; ++p) ac(p, j) += a(p, q) * c;
    }
  }
  double largest = 0.0;
  for (std::int32_t j = 1; j <= k; ++j)
    for (std::int32_t i = 1; i <= k; ++i) {
      const auto& d = cs[static_cast<std::size_t>(i - 1)].derivative;
      double x = 0.0;
      for (std::int32_t p = 1; p <= np; ++p) x += d[static_cast<std::size_t>(p)] * ac(p, j);
      cac(i, j) = x;
      largest = std::max(largest, std::fabs(x));
    }
  step = free;
  if (multipliers != nullptr) multipliers->assign(static_cast<std::size_t>(k), 0.0);
  if (!(largest > 0.0)) return;
  // Constraints the step matrix does not reach, or that repeat others, drop
  // out of the generalized inverse.
  dense_ginv(cac, k, 1e-12 * largest);
  vec1<double> excess(k, 0.0);
  for (std::int32_t i = 1; i <= k; ++i) {
    const auto& c = cs[static_cast<std::size_t>(i - 1)];
    excess(i) = dot(c.derivative, free) - c.change;
  }
  for (std::int32_t j = 1; j <= k; ++j) {
    double mu = 0.0;
    for (std::int32_t i = 1; i <= k; ++i) mu += cac(j, i) * excess(i);
    if (multipliers != nullptr) (*multipliers)[static_cast<std::size_t>(j - 1)] = mu;
    for (std::int32_t p = 1; p <= np; ++p) step(p) -= ac(p, j) * mu;
  }
}

// x'M y for vectors over the block (1-based).
double form(const std::vector<double>& x, const mat1<double>& m, const std::vector<double>& y) {
  double sum = 0.0;
  for (std::int64_t c = 1; c <= m.cols(); ++c) {
    double col = 0.0;
    for (std::int64_t r = 1; r <= m.rows(); ++r) col += x[static_cast<std::size_t>(r)] * m(r, c);
    sum += col * y[static_cast<std::size_t>(c)];
  }
  return sum;
}

// The step's second-order term. In the basis of the block's eigenvectors,
// held V and others U, the candidate G - step is [A B; B' D]; its smallest
// eigenvalues are those of the Schur complement D - B'A^-1 B (to the
// floor's share of A). The step left D's diagonal at the levels it holds
// the directions at, but its coupling B with the others, and D's own
// off-diagonal, take the complement's eigenvalues below them. The term adds
// V X V' to the block, X the least positive semidefinite matrix that raises
// the complement's eigenvalues to the level; it changes D alone. Where V X
// V' has elements the block cannot change (structural zeros), the least
// change of the step's equations that gives V'dG V the same value stands
// in. A share t of the step couples by t B, so t^2 of the term is taken
// with it.
void curvature_term(const std::vector<block_direction>& directions, const std::vector<std::size_t>& held,
                    const std::vector<double>& lowest,
                    const estimates& point, const parameter_map& map, const mat1<double>& a,
                    const vec1<double>& step, vec1<double>& curvature) {
  std::vector<constraint> fallback;
  for (std::int32_t e = 1; e <= map.effects(); ++e) {
    const std::int32_t q = map.order(e);
    std::vector<std::size_t> v, u;
    for (std::size_t i = 0; i < directions.size(); ++i) {
      if (directions[i].effect != e) continue;
      (std::find(held.begin(), held.end(), i) != held.end() ? v : u).push_back(i);
    }
    if (v.empty()) continue;
    // The block after the step.
    mat1<double> g(q, q);
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r) g(r, c) = point.random_covariance(e, r, c);
    for_each_g_parameter(map, [&](std::int32_t pe, std::int32_t r, std::int32_t c, std::int32_t p) {
      if (pe != e) return;
      g(r, c) -= step(p);
      if (r != c) g(c, r) -= step(p);
    });
    const auto kv = static_cast<std::int32_t>(v.size()), ku = static_cast<std::int32_t>(u.size());
    // The Schur complement D - B'A^-1 B of the held directions.
    mat1<double> schur(kv, kv, 0.0);
    for (std::int32_t j = 1; j <= kv; ++j)
      for (std::int32_t i = 1; i <= kv; ++i)
        schur(i, j) = form(directions[v[static_cast<std::size_t>(i - 1)]].vector, g,
                           directions[v[static_cast<std::size_t>(j - 1)]].vector);
    if (ku > 0) {
      mat1<double> aa(ku, ku), b(ku, kv);
      for (std::int32_t j = 1; j <= ku; ++j)
        for (std::int32_t i = 1; i <= ku; ++i)
          aa(i, j) = form(directions[u[static_cast<std::size_t>(i - 1)]].vector, g,
                          directions[u[static_cast<std::size_t>(j - 1)]].vector);
      for (std::int32_t j = 1; j <= kv; ++j)
        for (std::int32_t i = 1; i <= ku; ++i)
          b(i, j) = form(directions[u[static_cast<std::size_t>(i - 1)]].vector, g,
                         directions[v[static_cast<std::size_t>(j - 1)]].vector);
      // A must stay positive definite for the term to mean anything.
      if (dense_ginv(aa, ku, 0.0) < ku) continue;
      for (std::int32_t j = 1; j <= kv; ++j)
        for (std::int32_t i = 1; i <= kv; ++i) {
          double sum = 0.0;
          for (std::int32_t k = 1; k <= ku; ++k)
            for (std::int32_t l = 1; l <= ku; ++l) sum += b(k, i) * aa(k, l) * b(l, j);
          schur(i, j) -= sum;
        }
    }
    // X = Q (max(lambda, level) - lambda) Q' over the complement's
    // eigen-decomposition Q lambda Q': the held directions may turn among
    // themselves (the step does not fix their couplings), and only the
    // complement's eigenvalues below the lowest of their levels are raised.
    double level = lowest[v[0]];
    for (const std::size_t i : v) level = std::fmin(level, lowest[i]);
    vec1<double> lambda;
    mat1<double> q_vectors;
    if (symmetric_eigen(schur, lambda, q_vectors) != 0) continue;
    mat1<double> x(kv, kv, 0.0);
    for (std::int32_t k = 1; k <= kv; ++k) {
      const double raise = std::fmax(lambda(k), level) - lambda(k);
      if (raise == 0.0) continue;
      for (std::int32_t j = 1; j <= kv; ++j)
        for (std::int32_t i = 1; i <= kv; ++i) x(i, j) += q_vectors(i, k) * raise * q_vectors(j, k);
    }
    // dG = V X V'.
    mat1<double> dg(q, q, 0.0);
    double largest = 0.0;
    for (std::int32_t c = 1; c <= q; ++c)
      for (std::int32_t r = 1; r <= q; ++r) {
        double sum = 0.0;
        for (std::int32_t i = 1; i <= kv; ++i)
          for (std::int32_t j = 1; j <= kv; ++j)
            sum += directions[v[static_cast<std::size_t>(i - 1)]].vector[static_cast<std::size_t>(r)] * x(i, j) *
                   directions[v[static_cast<std::size_t>(j - 1)]].vector[static_cast<std::size_t>(c)];
        dg(r, c) = sum;
        largest = std::max(largest, std::fabs(sum));
      }
    bool representable = true;
    for (std::int32_t c = 1; c <= q && representable; ++c)
      for (std::int32_t r = 1; r <= q; ++r)
        if (!map.g_parameter(e, r, c) && std::fabs(dg(r, c)) > 1e-12 * largest) {
          representable = false;
          break;
        }
    if (representable) {
      for_each_g_parameter(map, [&](std::int32_t pe, std::int32_t r, std::int32_t c, std::int32_t p) {
        if (pe == e) curvature(p) = -dg(r, c);
      });
      continue;
    }
    for (std::int32_t i = 1; i <= kv; ++i) {
      const auto& di = directions[v[static_cast<std::size_t>(i - 1)]];
      fallback.push_back({di.derivative, -x(i, i)});
      for (std::int32_t j = i + 1; j <= kv; ++j)
        fallback.push_back({coupling_derivative(di, directions[v[static_cast<std::size_t>(j - 1)]], map), -x(i, j)});
    }
  }
  if (fallback.empty()) return;
  vec1<double> none(step.size(), 0.0), extra;
  constrained_step(fallback, a, none, extra);
  for (std::int64_t p = 1; p <= step.size(); ++p) curvature(p) += extra(p);
}

}  // namespace

void hold_block_directions(const std::vector<block_direction>& directions, const estimates& point,
                           const parameter_map& map, const mat1<double>& a, vec1<double>& step, vec1<double>& curvature, hold_mode mode) {
  curvature.allocate(step.size(), 0.0);
  if (directions.empty()) return;
  const vec1<double> free_step = step;
  // The lowest a direction may go: its floor, also for one that lies below
  // (at the repair level, where the least growth of the largest eigenvalue
  // or rounding would take the candidate below it). The largest direction
  // of a block (a lone variance's own) has no floor of its own: a step
  // never holds it (the search then mixes in EM, which shrinks a block
  // without taking it to zero), and the measure of the gain holds it at 0,
  // the edge of the admissible region.
  // Nor does a step hold any direction of a block whose largest direction
  // the free step shrinks beyond a tenth: the block as a whole collapses,
  // the step is far from a model of -2 log L there, and holding its small
  // directions would only bend it; the search's mixtures shorten it.
  std::vector<std::int32_t> collapsing;
  for (const auto& d : directions)
    if (d.largest && d.value - dot(d.derivative, free_step) < estimation::boundary_shrink * d.value)
      collapsing.push_back(d.effect);
  auto holds = [&](const block_direction& d) {
    if (mode == hold_mode::gain) return true;
    return !d.largest && std::find(collapsing.begin(), collapsing.end(), d.effect) == collapsing.end();
  };
  auto lowest = [mode](const block_direction& d) {
    if (d.largest) return 0.0;
    if (mode == hold_mode::gain) return d.floor;
    // Below the floor already: held where it is, not raised against the
    // step, unless it lies so close to the repair level that the growth of
    // the largest eigenvalue would take it below.
    if (d.value < d.floor) return std::fmax(d.value, d.margin);
    return std::fmax(d.floor, estimation::boundary_shrink * d.value);
  };
  std::vector<std::size_t> held;
  std::vector<constraint> cs;
  std::vector<double> mu;
  std::vector<std::size_t> released;
  // An active set: directions are added while the step takes another below
  // its lowest, and one whose multiplier turns negative (the constraints
  // together hold it down, not up: the face's optimum lies inside) is
  // released, each direction at most once, so that this ends.
  for (std::size_t pass = 0; pass < 3 * directions.size() + 1; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < directions.size(); ++i) {
      if (!holds(directions[i]) || std::find(held.begin(), held.end(), i) != held.end()) continue;
      if (std::find(released.begin(), released.end(), i) != released.end()) continue;
      if (directions[i].value - dot(directions[i].derivative, step) < lowest(directions[i])) {
        held.push_back(i);
        changed = true;
      }
    }
    if (!changed && !mu.empty()) {
      std::size_t worst = held.size();
      for (std::size_t x = 0; x < held.size(); ++x)
        if (mu[x] < 0.0 && (worst == held.size() || mu[x] < mu[worst])) worst = x;
      if (worst < held.size()) {
        released.push_back(held[worst]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(worst));
        changed = true;
      }
    }
    if (!changed) break;
    cs.clear();
    for (const std::size_t i : held) {
      const auto& d = directions[i];
      cs.push_back({d.derivative, d.value - lowest(d)});
    }
    if (cs.empty()) {
      step = free_step;
      mu.clear();
    } else {
      constrained_step(cs, a, free_step, step, &mu);
    }
  }
  if (held.empty() || mode == hold_mode::gain) return;
  std::vector<double> levels(directions.size());
  for (std::size_t i = 0; i < directions.size(); ++i) levels[i] = lowest(directions[i]);
  curvature_term(directions, held, levels, point, map, a, step, curvature);
}

}  // namespace mv
