#include "reml/estimation/boundary_step.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "matrix/dense_ginv.h"
#include "matrix/dense_lu_eigen.h"
#include "reml/settings.h"

namespace mv {

namespace {

// The rows of the block of e that hold an estimated element (the rows of
// held pairs have none).
std::vector<std::int32_t> estimated_rows(const parameter_map& map, std::int32_t e) {
  std::vector<std::int32_t> rows;
  const std::int32_t q = map.order(e);
  for (std::int32_t r = 1; r <= q; ++r)
    for (std::int32_t c = 1; c <= q; ++c)
      if (map.g_parameter(e, r, c)) {
        rows.push_back(r);
        break;
      }
  return rows;
}

// The point's block of e on the given rows and columns.
mat1<double> block_part(const estimates& point, std::int32_t e, const std::vector<std::int32_t>& rows) {
  const auto k = static_cast<std::int64_t>(rows.size());
  mat1<double> part(k, k);
  for (std::int64_t j = 1; j <= k; ++j)
    for (std::int64_t i = 1; i <= k; ++i) part(i, j) = point.random_covariance(e, rows[i - 1], rows[j - 1]);
  return part;
}

// d(u'G v)/d theta_p over the parameters of the block of e: u_r v_r for a
// variance (r, r), u_r v_c + u_c v_r for a covariance (r, c).
vec1<double> pair_derivative(const parameter_map& map, std::int32_t e, const vec1<double>& u,
                             const vec1<double>& v) {
  vec1<double> d(map.total, 0.0);
  for_each_g_parameter(map, [&](std::int32_t pe, std::int32_t r, std::int32_t c, std::int32_t p) {
    if (pe == e) d(p) = r == c ? u(r) * v(r) : u(r) * v(c) + u(c) * v(r);
  });
  return d;
}

double dot(const vec1<double>& x, const vec1<double>& y) {
  double sum = 0.0;
  for (std::int64_t p = 1; p <= x.size(); ++p) sum += x(p) * y(p);
  return sum;
}

// Eigen-direction d of the block of e (eigenvalues w, eigenvectors v of its
// estimated rows): v's column over the whole block, and its bounds.
block_direction direction_of(const parameter_map& map, std::int32_t e, const std::vector<std::int32_t>& rows,
                             const vec1<double>& w, const mat1<double>& v, std::int64_t d) {
  const auto k = static_cast<std::int64_t>(rows.size());
  block_direction dir;
  dir.effect = e;
  dir.vector.allocate(map.order(e), 0.0);
  for (std::int64_t i = 1; i <= k; ++i) dir.vector(rows[i - 1]) = v(i, d);
  dir.value = w(d);
  dir.block_largest = w(k);
  dir.floor = estimation::boundary_floor * w(k);
  dir.margin = estimation::boundary_margin * w(k);
  dir.largest = d == k;
  dir.derivative = pair_derivative(map, e, dir.vector, dir.vector);
  return dir;
}

}  // namespace

double block_direction::value_after(const vec1<double>& s) const { return value - dot(derivative, s); }

bool block_direction::at_edge() const {
  if (residual) return value <= edge;
  return !largest && value <= estimation::edge_level * block_largest;
}

namespace {

// The least eigenvalue a block of order n whose largest is `largest` may
// have: the repair level, less the rounding of the repair's own rebuilding
// of the block from its eigenvectors.
double repair_level(double largest, std::int64_t n) {
  const double rounding = estimation::clear_positive_definite_margin * static_cast<double>(n) *
                          std::numeric_limits<double>::epsilon() * largest;
  return estimation::positive_definite_repair * largest - rounding;
}

}  // namespace

bool block_direction::admissible() const {
  if (residual) return value >= lowest;
  return value >= repair_level(block_largest, vector.size());
}

std::vector<block_direction> block_directions(const estimates& point, const parameter_map& map) {
  std::vector<block_direction> out;
  for (std::int32_t e = 1; e <= map.effects(); ++e) {
    if (map.order(e) <= 0) continue;
    const std::vector<std::int32_t> rows = estimated_rows(map, e);
    const auto k = static_cast<std::int64_t>(rows.size());
    if (k == 0) continue;
    vec1<double> w;
    mat1<double> v;
    if (symmetric_eigen(block_part(point, e, rows), w, v) != 0 || !(w(k) > 0.0)) continue;
    for (std::int64_t d = 1; d <= k; ++d) out.push_back(direction_of(map, e, rows, w, v, d));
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
  return w(1) >= repair_level(largest, n);
}

vec1<double> coupling_derivative(const block_direction& u, const block_direction& v, const parameter_map& map) {
  return pair_derivative(map, u.effect, u.vector, v.vector);
}

std::vector<step_constraint> held_constraints(const std::vector<const block_direction*>& held,
                                              const mat1<double>& change, const parameter_map& map) {
  std::vector<step_constraint> out;
  const auto m = static_cast<std::int64_t>(held.size());
  // v_i'G v_i changes by change(i, i) (the candidate's by its negative).
  for (std::int64_t i = 1; i <= m; ++i) out.push_back({held[i - 1]->derivative, change(i, i)});
  // v_i'G v_j, i < j, by change(i, j).
  for (std::int64_t i = 1; i <= m; ++i)
    for (std::int64_t j = i + 1; j <= m; ++j)
      out.push_back({coupling_derivative(*held[i - 1], *held[j - 1], map), change(i, j)});
  return out;
}

mat1<double> multiplier_matrix(const vec1<double>& multipliers, std::int64_t first, std::int64_t m) {
  mat1<double> out(m, m, 0.0);
  std::int64_t at = first;
  for (std::int64_t i = 1; i <= m; ++i) out(i, i) = multipliers(at++);
  for (std::int64_t i = 1; i <= m; ++i)
    for (std::int64_t j = i + 1; j <= m; ++j) out(i, j) = out(j, i) = 0.5 * multipliers(at++);
  return out;
}

std::vector<block_direction> turned_to_multipliers(const std::vector<const block_direction*>& held,
                                                   const mat1<double>& multipliers,
                                                   const mat1<double>& compression, const parameter_map& map) {
  if (held[0]->residual) return {*held[0]};
  vec1<double> mu;
  mat1<double> w;
  std::vector<block_direction> out;
  if (symmetric_eigen(multipliers, mu, w) != 0) return out;
  const auto m = static_cast<std::int64_t>(held.size());
  for (std::int64_t k = 1; k <= m; ++k) {
    block_direction n = *held[0];
    n.vector.fill(0.0);
    n.value = 0.0;
    for (std::int64_t i = 1; i <= m; ++i) {
      for (std::int64_t r = 1; r <= n.vector.size(); ++r) n.vector(r) += w(i, k) * held[i - 1]->vector(r);
      for (std::int64_t j = 1; j <= m; ++j) n.value += w(i, k) * compression(i, j) * w(j, k);
    }
    n.derivative = coupling_derivative(n, n, map);
    out.push_back(std::move(n));
  }
  return out;
}

namespace {

// a C: the step matrix's inverse times each condition's derivative
// (np x k).
mat1<double> condition_images(const std::vector<step_constraint>& conditions, const mat1<double>& a) {
  const std::int64_t np = a.rows();
  const auto k = static_cast<std::int64_t>(conditions.size());
  mat1<double> images(np, k, 0.0);
  for (std::int64_t j = 1; j <= k; ++j) {
    const auto& d = conditions[j - 1].derivative;
    for (std::int64_t q = 1; q <= np; ++q) {
      if (d(q) == 0.0) continue;
      for (std::int64_t p = 1; p <= np; ++p) images(p, j) += a(p, q) * d(q);
    }
  }
  return images;
}

// C'a C from the conditions and their images.
mat1<double> condition_gram(const std::vector<step_constraint>& conditions, const mat1<double>& images) {
  const auto k = static_cast<std::int64_t>(conditions.size());
  mat1<double> gram(k, k, 0.0);
  for (std::int64_t j = 1; j <= k; ++j)
    for (std::int64_t i = 1; i <= k; ++i) {
      const auto& d = conditions[i - 1].derivative;
      for (std::int64_t p = 1; p <= images.rows(); ++p) gram(i, j) += d(p) * images(p, j);
    }
  return gram;
}

}  // namespace

restricted_step restrict_step(const std::vector<step_constraint>& conditions, const mat1<double>& a,
                              const vec1<double>& free) {
  const auto k = static_cast<std::int64_t>(conditions.size());
  restricted_step out{free, vec1<double>(k, 0.0), mat1<double>(k, k, 0.0)};
  if (k == 0) return out;
  const mat1<double> images = condition_images(conditions, a);
  mat1<double> gram = condition_gram(conditions, images);
  double largest = 0.0;
  for (const double x : gram.vec()) largest = std::max(largest, std::fabs(x));
  if (!(largest > 0.0)) return out;
  // Conditions the step matrix does not reach, or that repeat others, give
  // (nearly) zero pivots and drop out.
  dense_ginv(gram, static_cast<std::int32_t>(k), estimation::condition_pivot * largest);
  // mu = (C'a C)^+ (C'free - change); step = free - a C mu.
  vec1<double> excess(k, 0.0);
  for (std::int64_t i = 1; i <= k; ++i) excess(i) = dot(conditions[i - 1].derivative, free) - conditions[i - 1].change;
  for (std::int64_t j = 1; j <= k; ++j) {
    double mu = 0.0;
    for (std::int64_t i = 1; i <= k; ++i) mu += gram(j, i) * excess(i);
    out.multipliers(j) = mu;
    for (std::int64_t p = 1; p <= free.size(); ++p) out.step(p) -= images(p, j) * mu;
  }
  out.gram_inverse = std::move(gram);
  return out;
}

namespace {

// The level a held direction is held at. A direction at the edge already:
// its margin, the lowest a step may leave it at (the growth of the largest
// eigenvalue within the step would take it below the repair level), so
// that a run on a face goes to the face's lowest admissible level. Else in
// hold_mode::gain the edge of the admissible region, its floor (a block's
// largest: 0); in hold_mode::step its floor, or a tenth of its value where
// that is higher (no single step from far away puts a block on its edge).
double hold_level(const block_direction& d, hold_mode mode) {
  if (d.largest) return 0.0;
  if (d.at_edge()) return d.margin;
  if (mode == hold_mode::gain || d.residual) return d.floor;
  return std::fmax(d.floor, estimation::boundary_shrink * d.value);
}

// The blocks whose largest direction the free step shrinks beyond
// boundary_shrink of its value: the block as a whole collapses, the step is
// far from a model of -2 log L there, and holding its small directions
// would only bend it; the search's mixtures shorten it instead. A block
// with a direction at its edge already is not among them: a run on a face
// takes the step along it (its directions at the edge held), the step the
// face's test judges, where the mixtures, each held differently, never
// reach the face's optimum.
std::vector<std::int32_t> collapsing_blocks(const std::vector<block_direction>& directions, const vec1<double>& free) {
  std::vector<std::int32_t> out;
  for (const auto& d : directions)
    if (d.largest && d.value_after(free) < estimation::boundary_shrink * d.value) out.push_back(d.effect);
  for (const auto& d : directions)
    if (d.at_edge()) out.erase(std::remove(out.begin(), out.end(), d.effect), out.end());
  return out;
}

// x'M y for vectors over the block's rows.
double form(const vec1<double>& x, const mat1<double>& m, const vec1<double>& y) {
  double sum = 0.0;
  for (std::int64_t c = 1; c <= m.cols(); ++c) {
    double column = 0.0;
    for (std::int64_t r = 1; r <= m.rows(); ++r) column += x(r) * m(r, c);
    sum += column * y(c);
  }
  return sum;
}

// The held directions of one block of a held set: their positions x in the
// set (held[x]) and the position of their first condition.
struct held_block {
  std::vector<std::size_t> at;
  std::int64_t first = 1;
};

// U'G V over the directions u and v of a block G: u_i'G v_j.
mat1<double> cross_form(const std::vector<const block_direction*>& u, const mat1<double>& g,
                        const std::vector<const block_direction*>& v) {
  const auto ku = static_cast<std::int64_t>(u.size()), kv = static_cast<std::int64_t>(v.size());
  mat1<double> out(ku, kv);
  for (std::int64_t j = 1; j <= kv; ++j)
    for (std::int64_t i = 1; i <= ku; ++i) out(i, j) = form(u[i - 1]->vector, g, v[j - 1]->vector);
  return out;
}

// The point's whole block of e.
mat1<double> point_block(const estimates& point, const parameter_map& map, std::int32_t e) {
  const std::int32_t q = map.order(e);
  mat1<double> g(q, q);
  for (std::int32_t c = 1; c <= q; ++c)
    for (std::int32_t r = 1; r <= q; ++r) g(r, c) = point.random_covariance(e, r, c);
  return g;
}

// V'G V of the given directions of the block of e at the point.
mat1<double> held_compression(const estimates& point, const parameter_map& map, std::int32_t e,
                              const std::vector<const block_direction*>& v) {
  return cross_form(v, point_block(point, map, e), v);
}

// The conditions of a held set: per block, its held directions at their
// levels and the couplings among them and with its loose directions at 0
// (eigen-directions' couplings are 0 already; turned ones', `turned`, are
// brought there). A loose direction, one of a turned block released, is
// free to move itself but stays uncoupled from the held ones: coupled to
// them, a direction this close to the edge would take them below it at
// second order. diagonal[x] is the position of held[x]'s own condition (its
// multiplier's); `blocks` the set's blocks.
std::vector<step_constraint> active_conditions(const std::vector<block_direction>& directions,
                                               const std::vector<std::size_t>& held,
                                               const std::vector<std::size_t>& loose, const estimates& point,
                                               const std::vector<std::int32_t>& turned, const parameter_map& map,
                                               hold_mode mode, std::vector<std::size_t>& diagonal,
                                               std::vector<held_block>& blocks) {
  std::vector<step_constraint> out;
  diagonal.assign(held.size(), 0);
  blocks.clear();
  std::vector<std::int32_t> effects;
  for (const std::size_t i : held)
    if (std::find(effects.begin(), effects.end(), directions[i].effect) == effects.end())
      effects.push_back(directions[i].effect);
  for (const std::int32_t e : effects) {
    std::vector<const block_direction*> block;
    held_block b;
    b.first = static_cast<std::int64_t>(out.size()) + 1;
    for (std::size_t x = 0; x < held.size(); ++x)
      if (directions[held[x]].effect == e) {
        block.push_back(&directions[held[x]]);
        b.at.push_back(x);
      }
    const auto m = static_cast<std::int64_t>(block.size());
    for (const std::size_t i : loose)
      if (directions[i].effect == e) block.push_back(&directions[i]);
    const auto all = static_cast<std::int64_t>(block.size());
    mat1<double> change(all, all, 0.0);
    if (std::find(turned.begin(), turned.end(), e) != turned.end()) change = held_compression(point, map, e, block);
    for (std::int64_t i = 1; i <= m; ++i) {
      diagonal[b.at[static_cast<std::size_t>(i - 1)]] = out.size();
      out.push_back({block[i - 1]->derivative, block[i - 1]->value - hold_level(*block[i - 1], mode)});
    }
    for (std::int64_t i = 1; i <= all; ++i)
      for (std::int64_t j = i + 1; j <= all; ++j)
        if (i <= m || j <= m) out.push_back({coupling_derivative(*block[i - 1], *block[j - 1], map), change(i, j)});
    blocks.push_back(std::move(b));
  }
  return out;
}

// Turns the held directions at the edge of each G block whose multipliers'
// matrix over them has a negative eigenvalue (none of their own being
// negative) to its eigenvectors (in `directions`, in place), and records the
// block in `turned`. Directions held only because the step would take them
// below their floor lie far from the edge and stay as they are: a turn
// mixing them with those at the edge would hold neither. Whether any was
// turned.
bool turn_held_blocks(std::vector<block_direction>& directions, const std::vector<std::size_t>& held,
                      const std::vector<held_block>& blocks, const vec1<double>& multipliers,
                      const estimates& point, const parameter_map& map, std::vector<std::int32_t>& turned) {
  bool any = false;
  for (const auto& b : blocks) {
    const auto m = static_cast<std::int64_t>(b.at.size());
    const std::int32_t e = directions[held[b.at[0]]].effect;
    if (directions[held[b.at[0]]].residual || std::find(turned.begin(), turned.end(), e) != turned.end()) continue;
    const mat1<double> all = multiplier_matrix(multipliers, b.first, m);
    std::vector<std::int64_t> edge;
    for (std::int64_t i = 1; i <= m; ++i)
      if (directions[held[b.at[static_cast<std::size_t>(i - 1)]]].at_edge()) edge.push_back(i);
    const auto k = static_cast<std::int64_t>(edge.size());
    if (k < 2) continue;
    mat1<double> mu(k, k);
    bool diagonal_negative = false;
    for (std::int64_t j = 1; j <= k; ++j) {
      for (std::int64_t i = 1; i <= k; ++i) mu(i, j) = all(edge[i - 1], edge[j - 1]);
      diagonal_negative = diagonal_negative || mu(j, j) < 0.0;
    }
    vec1<double> w;
    mat1<double> q;
    if (diagonal_negative || symmetric_eigen(mu, w, q) != 0 || !(w(1) < 0.0)) continue;
    std::vector<const block_direction*> v;
    for (const std::int64_t i : edge) v.push_back(&directions[held[b.at[static_cast<std::size_t>(i - 1)]]]);
    std::vector<block_direction> n = turned_to_multipliers(v, mu, held_compression(point, map, e, v), map);
    if (static_cast<std::int64_t>(n.size()) != k) continue;
    for (std::int64_t i = 1; i <= k; ++i)
      directions[held[b.at[static_cast<std::size_t>(edge[i - 1] - 1)]]] = std::move(n[static_cast<std::size_t>(i - 1)]);
    turned.push_back(e);
    any = true;
  }
  return any;
}

// The point's block of e after the step: G_e minus the step on its parameters.
mat1<double> block_after_step(const estimates& point, const parameter_map& map, std::int32_t e,
                              const vec1<double>& step) {
  mat1<double> g = point_block(point, map, e);
  for_each_g_parameter(map, [&](std::int32_t pe, std::int32_t r, std::int32_t c, std::int32_t p) {
    if (pe != e) return;
    g(r, c) -= step(p);
    if (r != c) g(c, r) -= step(p);
  });
  return g;
}

// In the basis of the block's eigen-directions, held V and others U, the
// stepped block g is [A B; B' D]: the Schur complement D - B'A^-1 B of the
// held directions, whose eigenvalues are the block's smallest. False when
// A (the free directions) is singular: the complement means nothing then.
bool held_schur_complement(const std::vector<const block_direction*>& held,
                           const std::vector<const block_direction*>& others, const mat1<double>& g,
                           mat1<double>& schur) {
  const auto kv = static_cast<std::int64_t>(held.size()), ku = static_cast<std::int64_t>(others.size());
  schur = cross_form(held, g, held);
  if (ku == 0) return true;
  mat1<double> free_part = cross_form(others, g, others);
  const mat1<double> coupling = cross_form(others, g, held);
  if (dense_ginv(free_part, static_cast<std::int32_t>(ku), 0.0) < ku) return false;
  for (std::int64_t j = 1; j <= kv; ++j)
    for (std::int64_t i = 1; i <= kv; ++i)
      for (std::int64_t k = 1; k <= ku; ++k)
        for (std::int64_t l = 1; l <= ku; ++l) schur(i, j) -= coupling(k, i) * free_part(k, l) * coupling(l, j);
  return true;
}

// X = Q (max(lambda, level) - lambda) Q' over the complement's
// eigen-decomposition Q lambda Q': the least positive semidefinite matrix
// that raises the complement's eigenvalues below the level to it. False
// when the decomposition fails.
bool complement_raise(const mat1<double>& schur, double level, mat1<double>& raise) {
  const std::int64_t kv = schur.rows();
  vec1<double> lambda;
  mat1<double> q;
  if (symmetric_eigen(schur, lambda, q) != 0) return false;
  raise.allocate(kv, kv, 0.0);
  for (std::int64_t k = 1; k <= kv; ++k) {
    const double up = std::fmax(lambda(k), level) - lambda(k);
    if (up == 0.0) continue;
    for (std::int64_t j = 1; j <= kv; ++j)
      for (std::int64_t i = 1; i <= kv; ++i) raise(i, j) += q(i, k) * up * q(j, k);
  }
  return true;
}

// V X V' over the block's rows.
mat1<double> raise_in_block(const std::vector<const block_direction*>& held, const mat1<double>& raise,
                            std::int64_t order) {
  const auto kv = static_cast<std::int64_t>(held.size());
  mat1<double> dg(order, order, 0.0);
  for (std::int64_t c = 1; c <= order; ++c)
    for (std::int64_t r = 1; r <= order; ++r)
      for (std::int64_t i = 1; i <= kv; ++i)
        for (std::int64_t j = 1; j <= kv; ++j) dg(r, c) += held[i - 1]->vector(r) * raise(i, j) * held[j - 1]->vector(c);
  return dg;
}

// Whether dG touches only estimated elements of the block of e (to
// rounding): a structural zero must stay 0.
bool estimated_only(const parameter_map& map, std::int32_t e, const mat1<double>& dg) {
  double largest = 0.0;
  for (const double x : dg.vec()) largest = std::max(largest, std::fabs(x));
  for (std::int64_t c = 1; c <= dg.cols(); ++c)
    for (std::int64_t r = 1; r <= dg.rows(); ++r)
      if (!map.g_parameter(e, static_cast<std::int32_t>(r), static_cast<std::int32_t>(c)) &&
          std::fabs(dg(r, c)) > estimation::structural_zero_share * largest)
        return false;
  return true;
}

// The step's second-order term: the stepped block's held directions keep
// their levels and couplings, but its coupling B with the others takes the
// Schur complement below them. The term adds V X V' to the block (X from
// complement_raise, at the lowest of the held levels), which changes the
// held part alone. Where V X V' has elements the block cannot change
// (structural zeros), the least change of the step's equations that gives
// V'dG V the same value stands in. A share t of the step couples by t B,
// so t^2 of the term is taken with it.
void curvature_term(const std::vector<block_direction>& directions, const std::vector<std::size_t>& held,
                    const estimates& point, const parameter_map& map, const mat1<double>& a,
                    const vec1<double>& step, vec1<double>& curvature) {
  std::vector<step_constraint> fallback;
  for (std::int32_t e = 1; e <= map.effects(); ++e) {
    std::vector<const block_direction*> v, u;
    double level = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < directions.size(); ++i) {
      if (directions[i].effect != e) continue;
      const bool is_held = std::find(held.begin(), held.end(), i) != held.end();
      (is_held ? v : u).push_back(&directions[i]);
      if (is_held) level = std::fmin(level, hold_level(directions[i], hold_mode::step));
    }
    if (v.empty()) continue;
    mat1<double> schur, raise;
    if (!held_schur_complement(v, u, block_after_step(point, map, e, step), schur)) continue;
    if (!complement_raise(schur, level, raise)) continue;
    const mat1<double> dg = raise_in_block(v, raise, map.order(e));
    if (estimated_only(map, e, dg)) {
      for_each_g_parameter(map, [&](std::int32_t pe, std::int32_t r, std::int32_t c, std::int32_t p) {
        if (pe == e) curvature(p) = -dg(r, c);
      });
      continue;
    }
    mat1<double> change = raise;
    for (double& x : change.vec()) x = -x;
    for (auto& c : held_constraints(v, change, map)) fallback.push_back(std::move(c));
  }
  if (fallback.empty()) return;
  // The held residual directions are linear: the term keeps them where the
  // step leaves them.
  for (const std::size_t i : held)
    if (directions[i].residual) fallback.push_back({directions[i].derivative, 0.0});
  const restricted_step extra = restrict_step(fallback, a, vec1<double>(curvature.size(), 0.0));
  for (std::int64_t p = 1; p <= curvature.size(); ++p) curvature(p) += extra.step(p);
}

}  // namespace

void hold_block_directions(const std::vector<block_direction>& point_directions, const estimates& point,
                           const parameter_map& map, const mat1<double>& a, vec1<double>& step,
                           vec1<double>& curvature, hold_mode mode) {
  curvature.allocate(step.size(), 0.0);
  if (point_directions.empty()) return;
  // The blocks' held directions may be turned (turn_held_blocks): a copy.
  std::vector<block_direction> directions = point_directions;
  std::vector<std::int32_t> turned;
  std::vector<held_block> blocks;
  const vec1<double> free = step;
  const std::vector<std::int32_t> collapsing = collapsing_blocks(directions, free);
  auto holdable = [&](const block_direction& d) {
    if (mode == hold_mode::gain) return true;
    return !d.largest && std::find(collapsing.begin(), collapsing.end(), d.effect) == collapsing.end();
  };
  auto contains = [](const std::vector<std::size_t>& set, std::size_t i) {
    return std::find(set.begin(), set.end(), i) != set.end();
  };
  std::vector<std::size_t> held, released, loose, diagonal;
  restricted_step solved{free, {}, {}};
  // An active set: directions are added while the step takes another below
  // its level, and the one whose multiplier is most negative (the
  // conditions together hold it down, not up: the face's optimum lies
  // inside) is released, each direction at most once, so that this ends.
  const std::size_t passes = estimation::active_set_passes * directions.size() + 1;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < directions.size(); ++i) {
      const auto& d = directions[i];
      if (!holdable(d) || contains(held, i) || contains(released, i)) continue;
      if (d.value_after(solved.step) < hold_level(d, mode)) {
        held.push_back(i);
        changed = true;
      }
    }
    if (!changed && !held.empty()) {
      if (turn_held_blocks(directions, held, blocks, solved.multipliers, point, map, turned))
        solved = restrict_step(active_conditions(directions, held, loose, point, turned, map, mode, diagonal, blocks), a, free);
      std::size_t worst = held.size();
      auto multiplier = [&](std::size_t x) { return solved.multipliers(static_cast<std::int64_t>(diagonal[x]) + 1); };
      for (std::size_t x = 0; x < held.size(); ++x)
        if (multiplier(x) < 0.0 && (worst == held.size() || multiplier(x) < multiplier(worst))) worst = x;
      if (worst < held.size()) {
        released.push_back(held[worst]);
        if (std::find(turned.begin(), turned.end(), directions[held[worst]].effect) != turned.end())
          loose.push_back(held[worst]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(worst));
        changed = true;
      }
    }
    if (!changed) break;
    solved = restrict_step(active_conditions(directions, held, loose, point, turned, map, mode, diagonal, blocks), a, free);
  }
  step = solved.step;
  if (held.empty() || mode == hold_mode::gain) return;
  curvature_term(directions, held, point, map, a, step, curvature);
}

}  // namespace mv
