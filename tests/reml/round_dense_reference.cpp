/*
 * A dense, matrix-by-matrix REML reference for a model read from a layout and its data records.
 * build turns records into observations, a fixed-effect incidence X and, for each random group,
 * the per-element matrices dV/dG. covariance forms V from residual_matrix plus those matrices
 * scaled by the group parameters. projection, evaluate and m2logl derive P, -2 log L, gradient and
 * average information from V with Cholesky-based inverses, and maximise iterates Newton steps on
 * them. Every routine reads the same parameter vector: group elements term by term in the order of
 * random_term::elements, then theta class by class, npar per class.
 */
#include "tests/reml/round_dense_reference.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>

namespace mv::test::dense_ref {

// Loops in i, k, j order so the innermost loop runs along rows of b and c, and skips zero entries
// of a, which are common in incidence matrices; a.cols must equal b.rows, which is not checked.
dmat multiply(const dmat& a, const dmat& b) {
  dmat c(a.rows, b.cols);
  for (int i = 0; i < a.rows; ++i)
    for (int k = 0; k < a.cols; ++k) {
      double x = a(i, k);
      if (x == 0.0) continue;
      for (int j = 0; j < b.cols; ++j) c(i, j) += x * b(k, j);
    }
  return c;
}

dmat transpose(const dmat& a) {
  dmat t(a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  return t;
}

namespace {

// Lower Cholesky factor of a symmetric positive definite matrix and the
// log-determinant of the matrix.
dmat cholesky(const dmat& a, double* logdet) {
  // Crout-style factorisation, column by column: d is the pivot left after removing earlier
  // columns, and ln|A| is the sum of ln d because |A| is the product of l(j,j)^2. Example: A =
  // [[4,2],[2,3]] gives l00 = 2, l10 = 1, d = 3 - 1 = 2, so ld = ln 4 + ln 2 = ln 8 = ln|A|.
  const int n = a.rows;
  dmat l(n, n);
  double ld = 0.0;
  for (int j = 0; j < n; ++j) {
    double d = a(j, j);
    for (int k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
    // The negated test also rejects a NaN pivot; the runtime_error thrown here is what maximise
    // catches to fall back to Fisher scoring.
    if (!(d > 0.0)) throw std::runtime_error("spd_inverse: matrix not positive definite");
    l(j, j) = std::sqrt(d);
    ld += std::log(d);
    for (int i = j + 1; i < n; ++i) {
      double s = a(i, j);
      for (int k = 0; k < j; ++k) s -= l(i, k) * l(j, k);
      l(i, j) = s / l(j, j);
    }
  }
  if (logdet) *logdet = ld;
  return l;
}

// L^-1 B by forward substitution.
dmat forward_solve(const dmat& l, dmat b) {
  // b is taken by value and overwritten row by row; row i uses only rows k < i, which are already
  // solved.
  for (int i = 0; i < b.rows; ++i) {
    for (int k = 0; k < i; ++k) {
      const double x = l(i, k);
      if (x == 0.0) continue;
      for (int c = 0; c < b.cols; ++c) b(i, c) -= x * b(k, c);
    }
    for (int c = 0; c < b.cols; ++c) b(i, c) /= l(i, i);
  }
  return b;
}

}  // namespace

// Needs a to be symmetric positive definite, else cholesky throws; logdet, when given, receives
// ln|a|.
dmat spd_inverse(const dmat& a, double* logdet) {
  const int n = a.rows;
  const dmat l = cholesky(a, logdet);
  // L^-1 column by column, then A^-1 = L^-T L^-1.
  dmat li(n, n);
  for (int c = 0; c < n; ++c) {
    // Column c of L^-1 is zero above row c, so each column starts at row c with the identity entry
    // as right-hand side.
    for (int i = c; i < n; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (int k = c; k < i; ++k) s -= l(i, k) * li(k, c);
      li(i, c) = s / l(i, i);
    }
  }
  dmat inv(n, n);
  // Only the lower triangle of L^-T L^-1 is computed and mirrored; k starts at i because li(k, i)
  // is zero for k < i.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = i; k < n; ++k) s += li(k, i) * li(k, j);
      inv(i, j) = inv(j, i) = s;
    }
  return inv;
}

dmat from_rows(const std::vector<std::vector<double>>& rows) {
  // Every row is taken to be as long as the first; an empty list gives a 0 x 0 matrix.
  dmat a(static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()));
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) a(i, j) = rows[i][j];
  return a;
}

namespace {

// The inverse of A^-1 built by Henderson's rules from lines (level, parent
// 1, parent 2) with the weights 1, w1, w2 and the factor of each line.
template <class Factor>
dmat relationship(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& second,
                  double w1, double w2, Factor factor) {
  // Index 0 of the parent vectors is unused, so n levels need n + 1 entries; parents must be 0 or
  // numbered 1 .. n.
  const int n = static_cast<int>(first.size()) - 1;
  dmat ainv(n, n);
  for (int a = 1; a <= n; ++a) {
    const std::int64_t p[3] = {a, first[a], second[a]};
    const double w[3] = {1.0, w1, w2};
    // The factor depends only on which parents are known; a line with a 0 parent leaves that
    // parent's row and column untouched through the test at the inner loop.
    const double k = factor(p[1] != 0, p[2] != 0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (p[i] && p[j]) ainv(static_cast<int>(p[i]) - 1, static_cast<int>(p[j]) - 1) += w[i] * w[j] * k;
  }
  // The inverse is taken here, so the returned matrix is the relationship matrix itself, not A^-1.
  // Example, both parents known (k = 2, weights 1, -1/2, -1/2): animal 3 of sire 1 and dam 2 adds
  // 2 at (2,2), -1 at (2,0) and (2,1), and 0.5 at each of (0,0), (0,1), (1,0), (1,1).
  return spd_inverse(ainv);
}

}  // namespace

dmat additive_relationship(const std::vector<std::int64_t>& sire,
                           const std::vector<std::int64_t>& dam, double one_parent_k) {
  return relationship(sire, dam, -0.5, -0.5, [&](bool s, bool d) {
    return s && d ? 2.0 : s || d ? one_parent_k : 1.0;
  });
}

dmat sire_relationship(const std::vector<std::int64_t>& sire, const std::vector<std::int64_t>& mgs) {
  // The factors are divided in float and only then widened to double, so they carry float
  // rounding.
  return relationship(sire, mgs, -0.5, -0.25, [](bool s, bool m) {
    return static_cast<double>(s && m ? 16.0f / 11.0f : s ? 4.0f / 3.0f : m ? 16.0f / 15.0f : 1.0f);
  });
}

model build(const layout& l, const std::vector<std::vector<float>>& records) {
  model m;
  m.traits = l.traits;
  m.r = l.residual;
  m.classes = l.classes;
  m.npar = l.npar;
  // Data column c is record element c - 1; a level is the truncated column value, and column 0 in
  // an effect means level 0, which later steps treat as no level.
  auto value = [&](std::size_t rec, int column) { return records[rec][static_cast<std::size_t>(column - 1)]; };
  auto level = [&](std::size_t rec, int e, int t) {
    const int column = l.effects[static_cast<std::size_t>(e)].column[static_cast<std::size_t>(t - 1)];
    return column == 0 ? 0 : static_cast<int>(std::trunc(value(rec, column)));
  };
  // Observations: the nonzero observations of every record, trait by trait.
  std::vector<std::size_t> source;
  // Observations are appended record by record and, within a record, trait by trait;
  // residual_matrix relies on one record's observations being adjacent.
  for (std::size_t i = 0; i < records.size(); ++i)
    for (int t = 1; t <= l.traits; ++t) {
      const float y = value(i, l.observation[static_cast<std::size_t>(t - 1)]);
      // A zero observation counts as missing, so a record yields between 0 and traits
      // observations.
      if (y == 0.0f) continue;
      source.push_back(i);
      m.y.push_back(y);
      m.w.push_back(l.weight ? value(i, l.weight) : 1.0);
      m.record.push_back(static_cast<int>(i));
      m.trait.push_back(t);
      m.cls.push_back(static_cast<int>(std::trunc(value(i, l.cls))));
      // The key value, truncated, picks the information vector as a 1-based index into l.info, so
      // keys must run from 1.
      m.info.push_back(l.info[static_cast<std::size_t>(std::trunc(value(i, l.key))) - 1]);
    }
  const int n = m.observations();
  // Fixed effects: one column per (effect, level, trait) that an observation reaches.
  std::vector<bool> in_group(l.effects.size(), false);
  // Effects that belong to any random group are excluded from X; group first is 1-based.
  for (const auto& g : l.groups)
    for (int i = 0; i < g.size; ++i) in_group[static_cast<std::size_t>(g.first - 1 + i)] = true;
  std::map<std::tuple<int, int, int>, int> fixed_column;
  std::vector<std::pair<int, int>> fixed_entries;
  for (int j = 0; j < n; ++j)
    for (int e = 0; e < static_cast<int>(l.effects.size()); ++e) {
      if (in_group[static_cast<std::size_t>(e)]) continue;
      const int lv = level(source[static_cast<std::size_t>(j)], e, m.trait[j]);
      if (lv == 0) continue;
      // emplace keeps the existing column for a tuple already seen, so columns are numbered by
      // first appearance: the first observation reaching (effect 0, level 5, trait 1) gets column
      // 0.
      auto at = fixed_column.emplace(std::make_tuple(e, lv, m.trait[j]), static_cast<int>(fixed_column.size()));
      fixed_entries.emplace_back(j, at.first->second);
    }
  // X has columns only for levels some observation reaches; if two columns are still collinear,
  // inverting X'V^-1X in projection throws.
  m.x = dmat(n, static_cast<int>(fixed_column.size()));
  for (auto [j, c] : fixed_entries) m.x(j, c) = 1.0;
  // Random groups.
  for (const auto& g : l.groups) {
    random_term term;
    term.k = g.k;
    const int levels = g.k.rows;
    // Per block row, the level (0-based) of every observation, -1 for none.
    std::vector<std::vector<int>> at;
    // Block rows are numbered b = i x traits + (t - 1); an observation of another trait, or with
    // level 0, leaves its row of Z_b empty and -1 in at.
    for (int i = 0; i < g.size; ++i)
      for (int t = 1; t <= l.traits; ++t) {
        dmat z(n, levels);
        std::vector<int> lv(static_cast<std::size_t>(n), -1);
        for (int j = 0; j < n; ++j) {
          if (m.trait[j] != t) continue;
          const int v = level(source[static_cast<std::size_t>(j)], g.first - 1 + i, t);
          if (v == 0) continue;
          z(j, v - 1) = 1.0;
          lv[static_cast<std::size_t>(j)] = v - 1;
        }
        term.z.push_back(std::move(z));
        at.push_back(std::move(lv));
      }
    const int q = static_cast<int>(term.z.size());
    // Only upper-triangle elements with a nonzero start are estimated, and their (b, c) order here
    // is the order of the group's parameters.
    for (int b = 0; b < q; ++b)
      for (int c = b; c < q; ++c) {
        if (g.start(b, c) == 0.0) continue;
        term.elements.emplace_back(b, c);
        // (Z_b K Z_c')(i, j) = K(level_b(i), level_c(j)).
        const auto& lb = at[static_cast<std::size_t>(b)];
        const auto& lc = at[static_cast<std::size_t>(c)];
        // For b != c both Z_b K Z_c' and Z_c K Z_b' are added, because the single parameter G(b,
        // c) also stands for G(c, b); the matrix is built from the level indices without forming
        // Z.
        dmat d(n, n);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            if (lb[i] >= 0 && lc[j] >= 0) d(i, j) += g.k(lb[i], lc[j]);
            if (b != c && lc[i] >= 0 && lb[j] >= 0) d(i, j) += g.k(lc[i], lb[j]);
          }
        term.dv.push_back(std::move(d));
      }
    m.random.push_back(std::move(term));
  }
  return m;
}

std::vector<std::vector<float>> data_records(const sim::data_set& d) {
  std::vector<std::vector<float>> out;
  for (const auto& r : d.records) {
    // The column order here must agree with the sim::column_* numbers from_simulation uses:
    // herd-year, animal, diagonal level, key, class, weight, the traits, then dam and sire when
    // the options add them.
    std::vector<float> row = {static_cast<float>(r.herd_year), static_cast<float>(r.animal),
                              static_cast<float>(r.diagonal_level), static_cast<float>(r.key),
                              static_cast<float>(r.cls), r.weight};
    row.insert(row.end(), r.y.begin(), r.y.end());
    if (d.opt.maternal_effect) row.push_back(static_cast<float>(d.dam[r.animal]));
    if (d.opt.sire_model) row.push_back(static_cast<float>(d.sire[r.animal]));
    out.push_back(std::move(row));
  }
  return out;
}

model from_simulation(const sim::data_set& d) {
  const auto& o = d.opt;
  const int t = o.traits;
  // A traits x traits block with var on the diagonal and cov elsewhere, used as the starting block
  // of the diagonal group.
  auto block = [&](double var, double cov) {
    dmat b(t, t);
    for (int i = 0; i < t; ++i)
      for (int j = 0; j < t; ++j) b(i, j) = i == j ? var : cov;
    return b;
  };
  auto effect = [&](int column, int levels) { return layout::effect{std::vector<int>(t, column), levels}; };
  layout l;
  l.traits = t;
  for (int k = 0; k < t; ++k) l.observation.push_back(sim::column_first_trait + k);
  l.weight = o.weights ? sim::column_weight : 0;
  l.effects.push_back(effect(sim::column_herd_year, static_cast<int>(d.herd_years)));
  const int animals = static_cast<int>(o.animals);
  l.effects.push_back(effect(o.sire_model ? sim::column_sire(o) : sim::column_animal, animals));
  if (o.maternal_effect) l.effects.push_back(effect(sim::column_dam(o), animals));
  const auto [sire, mgs] = sim::sire_pedigree(d);
  // The genetic group starts at effect 2 (animal or sire) and spans effect 3 as well when the
  // dam's effect is present.
  l.groups.push_back({2, o.maternal_effect ? 2 : 1,
                      o.sire_model ? sire_relationship(sire, mgs) : additive_relationship(d.sire, d.dam),
                      from_rows(sim::start_genetic_block(o))});
  if (o.diagonal_levels) {
    l.effects.push_back(effect(sim::column_diagonal, o.diagonal_levels));
    dmat identity(o.diagonal_levels, o.diagonal_levels);
    for (int i = 0; i < o.diagonal_levels; ++i) identity(i, i) = 1.0;
    // The diagonal group is the last effect added, so its 1-based index is effects.size(), with
    // identity K and no starting covariances.
    l.groups.push_back({static_cast<int>(l.effects.size()), 1, identity, block(o.start_diagonal, 0.0)});
  }
  l.residual = from_rows(sim::start_residual_block(o));
  l.key = sim::column_key;
  l.cls = sim::column_class;
  l.classes = o.classes;
  l.npar = o.npar;
  l.info = d.info;
  return build(l, data_records(d));
}

// Per observation: its residual variance exp(x' theta) / w.
std::vector<double> residual_variances(const model& m, const std::vector<double>& params) {
  // Theta of class c, element k, sits at ng + (c - 1) npar + k. Example: npar 1, theta = ln 2,
  // weight 4 gives variance 2 / 4 = 0.5.
  const int ng = m.group_parameters();
  std::vector<double> r(static_cast<std::size_t>(m.observations()));
  for (int j = 0; j < m.observations(); ++j) {
    double s = 0.0;
    for (int k = 0; k < m.npar; ++k) s += m.info[j][k] * params[ng + (m.cls[j] - 1) * m.npar + k];
    r[j] = std::exp(s) / m.w[j];
  }
  return r;
}

// The residual covariance matrix of all observations (block diagonal by record).
dmat residual_matrix(const model& m, const std::vector<double>& params) {
  // The diagonal comes from the exponential model; off-diagonals use R's trait covariances divided
  // by the record's weight, which is shared by the pair.
  const int n = m.observations();
  const auto rv = residual_variances(m, params);
  dmat r(n, n);
  for (int j = 0; j < n; ++j)
    for (int j2 = j; j2 >= 0 && m.record[j2] == m.record[j]; --j2) {
      r(j, j2) = r(j2, j) = j == j2 ? rv[j] : m.r(m.trait[j] - 1, m.trait[j2] - 1) / m.w[j];
    }
  return r;
}

// a.cols must equal x.size(); no check is made.
std::vector<double> times(const dmat& a, const std::vector<double>& x) {
  std::vector<double> y(a.rows, 0.0);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) y[i] += a(i, j) * x[j];
  return y;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// dV/d theta_lk: diagonal, x_k exp(x' theta) / w at the observations of class l.
std::vector<double> residual_derivative(const model& m, const std::vector<double>& rv, int l, int k) {
  // The derivative of exp(x' theta) / w with respect to theta_k is x_k times that variance, so rv
  // is reused rather than recomputed.
  std::vector<double> d(rv.size(), 0.0);
  for (int j = 0; j < m.observations(); ++j)
    if (m.cls[j] == l) d[j] = m.info[j][k] * rv[j];
  return d;
}

namespace {

// The group element of parameter position p (p below group_parameters()).
const dmat& group_derivative(const model& m, int p) {
  // Subtracts each term's element count until p falls inside a term, mirroring the parameter
  // order; p at or beyond group_parameters() throws out_of_range.
  for (const auto& t : m.random) {
    if (p < static_cast<int>(t.dv.size())) return t.dv[static_cast<std::size_t>(p)];
    p -= static_cast<int>(t.dv.size());
  }
  throw std::out_of_range("group_derivative");
}

// V = R + sum over group elements of G(b, c) dV/dG(b, c).
dmat covariance(const model& m, const std::vector<double>& params) {
  // V is linear in the group parameters, so each element's dV/dG, scaled by its value, is added to
  // R.
  dmat v = residual_matrix(m, params);
  for (int a = 0; a < m.group_parameters(); ++a) {
    const dmat& d = group_derivative(m, a);
    for (std::size_t e = 0; e < v.v.size(); ++e) v.v[e] += params[a] * d.v[e];
  }
  return v;
}

// V, P, ln|V| + ln|X'V^-1X| and y'Py.
void projection(const model& m, const std::vector<double>& params, dmat& v, dmat& p,
                double& m2) {
  // Both inverses throw if V or X'V^-1X is not positive definite; corr is V^-1X (X'V^-1X)^-1
  // X'V^-1, subtracted elementwise.
  v = covariance(m, params);
  double ldv = 0.0, ldx = 0.0;
  dmat vi = spd_inverse(v, &ldv);
  dmat vix = multiply(vi, m.x);
  dmat xvx = multiply(transpose(m.x), vix);
  dmat xvxi = spd_inverse(xvx, &ldx);
  dmat corr = multiply(multiply(vix, xvxi), transpose(vix));
  p = vi;
  for (std::size_t e = 0; e < p.v.size(); ++e) p.v[e] -= corr.v[e];
  m2 = ldv + ldx + dot(m.y, times(p, m.y));
}

}  // namespace

result evaluate(const model& m, const std::vector<double>& params) {
  result out;
  projection(m, params, out.v, out.p, out.m2logl);
  const int n = m.observations(), ng = m.group_parameters(), np = m.parameters();
  const auto py = times(out.p, m.y);
  const auto rv = residual_variances(m, params);
  std::vector<std::vector<double>> yp;  // the working variables
  for (int a = 0; a < ng; ++a) {
    const dmat& d = group_derivative(m, a);
    double tr = 0.0;
    // P and dV are symmetric, so the elementwise product sum equals tr(P dV).
    for (std::size_t e = 0; e < d.v.size(); ++e) tr += out.p.v[e] * d.v[e];
    yp.push_back(times(d, py));
    out.gradient.push_back(tr - dot(py, yp.back()));
    out.trace.push_back(tr);
  }
  for (int l = 1; l <= m.classes; ++l)
    for (int k = 0; k < m.npar; ++k) {
      // The residual dV is diagonal, so its trace with P needs only P's diagonal and its working
      // variable is d_j (Py)_j.
      const auto d = residual_derivative(m, rv, l, k);
      double tr = 0.0, size = 0.0;
      std::vector<double> y(static_cast<std::size_t>(n));
      for (int j = 0; j < n; ++j) {
        tr += d[j] * out.p(j, j);
        y[j] = d[j] * py[j];
        if (m.cls[j] == l) size += std::fabs(m.info[j][k]);
      }
      out.gradient.push_back(tr - dot(py, y));
      // For theta the trace entry holds the sum of |x_k| over the class, not a trace.
      out.trace.push_back(size);
      yp.push_back(std::move(y));
    }
  out.ai = dmat(np, np);
  // ai(a, b) = (V_a P y)' P (V_b P y); yp holds the group working variables first, then theta's,
  // matching parameter order.
  for (int a = 0; a < np; ++a) {
    const auto pa = times(out.p, yp[a]);
    for (int b = 0; b < np; ++b) out.ai(a, b) = dot(pa, yp[b]);
  }
  return out;
}

dmat theta_em_information(const model& m, const std::vector<double>& params) {
  // Only R enters here, so the effects are taken as known; its diagonal derivatives make R^-1 dR a
  // column scaling of R^-1.
  const dmat ri = spd_inverse(residual_matrix(m, params));
  const auto rv = residual_variances(m, params);
  const int n = m.observations(), nt = m.classes * m.npar;
  std::vector<dmat> rid;  // R^-1 dR/dtheta per parameter
  for (int l = 1; l <= m.classes; ++l)
    for (int k = 0; k < m.npar; ++k) {
      const auto d = residual_derivative(m, rv, l, k);
      dmat a(n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a(i, j) = ri(i, j) * d[j];
      rid.push_back(std::move(a));
    }
  dmat out(nt, nt);
  for (int a = 0; a < nt; ++a)
    for (int b = 0; b < nt; ++b) {
      double t = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) t += rid[a](i, j) * rid[b](j, i);
      out(a, b) = t;
    }
  return out;
}

double m2logl(const model& m, const std::vector<double>& params) {
  // With V = L L', B = L^-1 [X y]: X'V^-1X = B_x'B_x, and
  // y'P y = y'V^-1 y - y'V^-1 X (X'V^-1 X)^-1 X'V^-1 y.
  double ldv = 0.0, ldx = 0.0;
  // Works through L^-1 [X y] without forming V^-1, so it agrees with projection's m2 up to
  // rounding; cholesky throws if V is not positive definite.
  const dmat l = cholesky(covariance(m, params), &ldv);
  const int n = m.observations(), p = m.x.cols;
  dmat xy(n, p + 1);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < p; ++c) xy(i, c) = m.x(i, c);
    xy(i, p) = m.y[i];
  }
  const dmat b = forward_solve(l, xy);
  const dmat btb = multiply(transpose(b), b);
  dmat xvx(p, p);
  std::vector<double> xvy(static_cast<std::size_t>(p));
  for (int r = 0; r < p; ++r) {
    for (int c = 0; c < p; ++c) xvx(r, c) = btb(r, c);
    xvy[r] = btb(r, p);
  }
  const dmat xvxi = spd_inverse(xvx, &ldx);
  // btb(p, p) is y'V^-1 y and xvy is X'V^-1 y, giving y'Py by the identity above.
  return ldv + ldx + btb(p, p) - dot(xvy, times(xvxi, xvy));
}

double central_difference(const model& m, const std::vector<double>& params, int p, double h) {
  // Copies of params are perturbed, so the caller's vector is unchanged; the result's error
  // shrinks with h squared.
  auto a = params, b = params;
  a[static_cast<std::size_t>(p)] += h;
  b[static_cast<std::size_t>(p)] -= h;
  return (m2logl(m, a) - m2logl(m, b)) / (2 * h);
}

double em_update(const model& m, const std::vector<double>& params, int k) {
  dmat v, p;
  double m2 = 0.0;
  projection(m, params, v, p, m2);
  int at = 0;
  // at is the position of group k's first parameter, the count of elements in earlier groups.
  for (int g = 0; g < k; ++g) at += static_cast<int>(m.random[g].elements.size());
  const auto& t = m.random[k];
  // Only a group with one block row, one effect of one trait, has a single variance to update.
  if (t.z.size() != 1) throw std::invalid_argument("em_update: not a single variance");
  const dmat& z = t.z[0];
  const double s = params[at];
  const int q = t.k.rows;
  dmat kzt = multiply(t.k, transpose(z));
  // u = s K Z'P y, the predicted levels of the group.
  std::vector<double> u = times(kzt, times(p, m.y));
  for (auto& x : u) x *= s;
  double ld = 0.0;
  dmat kinv = spd_inverse(t.k, &ld);
  // tr(K^-1 C^uu) = s q - s^2 tr(Z'P Z K).
  dmat zpzk = multiply(multiply(multiply(transpose(z), p), z), t.k);
  double tr = 0.0;
  for (int i = 0; i < q; ++i) tr += zpzk(i, i);
  // Adds u'K^-1 u to the trace term s q - s^2 tr(Z'P Z K) and divides by the level count q.
  return (dot(u, times(kinv, u)) + s * q - s * s * tr) / q;
}

std::vector<double> maximise(const model& m, std::vector<double> x) {
  const int np = m.parameters(), ng = m.group_parameters(), n = m.observations();
  // Positions of the variances (diagonal elements) among the group parameters.
  std::vector<bool> variance(static_cast<std::size_t>(np), false);
  int at = 0;
  for (const auto& t : m.random)
    for (auto [b, c] : t.elements) variance[static_cast<std::size_t>(at++)] = b == c;
  double f = m2logl(m, x);
  for (int it = 0; it < 100; ++it) {
    // Fisher scoring: expected information tr(P V_p P V_q); the residual
    // V_p are diagonal, so P V_p scales the columns of P.
    dmat v, p;
    double m2 = 0.0;
    projection(m, x, v, p, m2);
    const auto rv = residual_variances(m, x);
    std::vector<dmat> pv;
    for (int q = 0; q < np; ++q) {
      if (q < ng) {
        pv.push_back(multiply(p, group_derivative(m, q)));
        continue;
      }
      // Maps position q to its class and element. Example: ng = 3, npar = 2, q = 6 gives class 2,
      // k = 1.
      const auto d = residual_derivative(m, rv, (q - ng) / m.npar + 1, (q - ng) % m.npar);
      dmat pd(n, n);
      for (int j = 0; j < n; ++j) {
        if (d[j] == 0.0) continue;
        for (int i = 0; i < n; ++i) pd(i, j) = p(i, j) * d[j];
      }
      pv.push_back(std::move(pd));
    }
    auto py = times(p, m.y);
    std::vector<double> g(np);
    std::vector<std::vector<double>> vpy(np), pvpy(np);  // V_a P y, P V_a P y
    for (int a = 0; a < np; ++a) {
      double tr = 0.0;
      for (int i = 0; i < n; ++i) tr += pv[a](i, i);
      // V_a P y = (P V_a)' y.
      vpy[a].assign(n, 0.0);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) vpy[a][i] += pv[a](j, i) * m.y[j];
      pvpy[a] = times(p, vpy[a]);
      g[a] = tr - dot(py, vpy[a]);
    }
    // Newton: the Hessian of -2 log L,
    // tr(P V_ab) - y'P V_ab P y - tr(P V_a P V_b) + 2 y'P V_a P V_b P y,
    // with V_ab nonzero only for two residual parameters of one class.
    dmat info(np, np), hess(np, np);
    for (int a = 0; a < np; ++a)
      for (int b = 0; b < np; ++b) {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) s += pv[a](i, j) * pv[b](j, i);
        info(a, b) = s;
        hess(a, b) = 2.0 * dot(vpy[a], pvpy[b]) - s;
        // Only two theta entries of one class have a nonzero V_ab, diagonal with x_ka x_kb rv; its
        // terms tr(P V_ab) - y'P V_ab P y reduce to the sum over the class's observations.
        if (a >= ng && b >= ng && (a - ng) / m.npar == (b - ng) / m.npar) {
          const int l = (a - ng) / m.npar + 1, ka = (a - ng) % m.npar, kb = (b - ng) % m.npar;
          for (int j = 0; j < n; ++j)
            if (m.cls[j] == l)
              hess(a, b) += rv[j] * m.info[j][ka] * m.info[j][kb] * (p(j, j) - py[j] * py[j]);
        }
      }
    // info is reused: it ends up holding the inverse of the Hessian, or of the expected
    // information when spd_inverse throws on the Hessian.
    try {
      info = spd_inverse(hess);
    } catch (const std::runtime_error&) {
      info = spd_inverse(info);  // far from the maximum: Fisher scoring
    }
    // step = H^-1 g, subtracted because -2 log L is minimised.
    std::vector<double> step = times(info, g);
    double scale = 1.0;
    std::vector<double> nx(np);
    double nf = 0.0;
    // Up to 40 halvings; a trial with a nonpositive variance is skipped without evaluating -2 log
    // L.
    for (int h = 0; h < 40; ++h, scale *= 0.5) {
      bool ok = true;
      for (int a = 0; a < np; ++a) {
        nx[a] = x[a] - scale * step[a];
        if (variance[static_cast<std::size_t>(a)] && !(nx[a] > 0.0)) ok = false;
      }
      if (!ok) continue;
      nf = m2logl(m, nx);
      // Accept any step that does not raise -2 log L beyond rounding.
      if (nf <= f + 1e-10 * std::fabs(f)) break;
    }
    double change = 0.0;
    for (int a = 0; a < np; ++a) change = std::max(change, std::fabs(nx[a] - x[a]));
    x = nx;
    f = nf;
    // Stops when no parameter moves by 1e-9 or more, or after 100 iterations.
    if (change < 1e-9) break;
  }
  return x;
}

}  // namespace mv::test::dense_ref
