#include "tests/reml/round_dense_reference.h"

#include <cmath>
#include <stdexcept>

namespace mv::dense_ref {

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

dmat spd_inverse(const dmat& a, double* logdet) {
  const int n = a.rows;
  dmat l(n, n);
  double ld = 0.0;
  for (int j = 0; j < n; ++j) {
    double d = a(j, j);
    for (int k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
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
  // L^-1 column by column, then A^-1 = L^-T L^-1.
  dmat li(n, n);
  for (int c = 0; c < n; ++c) {
    for (int i = c; i < n; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (int k = c; k < i; ++k) s -= l(i, k) * li(k, c);
      li(i, c) = s / l(i, i);
    }
  }
  dmat inv(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = i; k < n; ++k) s += li(k, i) * li(k, j);
      inv(i, j) = inv(j, i) = s;
    }
  return inv;
}

model from_simulation(const sim::data_set& d) {
  model m;
  const int animals = static_cast<int>(d.opt.animals);
  random_term animal{dmat(), dmat(animals, animals), dmat()};
  // A^-1 by the rules for a pedigree without inbreeding, then inverted.
  dmat ainv(animals, animals);
  for (int a = 1; a <= animals; ++a) {
    std::int64_t p[3] = {a, d.sire[a], d.dam[a]};
    double w[3] = {1.0, -0.5, -0.5};
    int known = (p[1] != 0) + (p[2] != 0);
    double k = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (p[i] && p[j]) ainv(static_cast<int>(p[i]) - 1, static_cast<int>(p[j]) - 1) += w[i] * w[j] * k;
  }
  animal.k = spd_inverse(ainv);
  const int dl = d.opt.diagonal_levels;
  random_term diag{dmat(), dmat(dl, dl), dmat()};
  for (int i = 0; i < dl; ++i) diag.k(i, i) = 1.0;
  // Records whose observation is 0 (missing) are not part of the model.
  int kept = 0;
  for (const auto& rec : d.records) kept += rec.y[0] != 0.0f;
  m.x = dmat(kept, static_cast<int>(d.herd_years));
  animal.z = dmat(kept, animals);
  diag.z = dmat(kept, dl);
  int r = -1;
  for (const auto& rec : d.records) {
    if (rec.y[0] == 0.0f) continue;
    ++r;
    m.x(r, static_cast<int>(rec.herd_year) - 1) = 1.0;
    animal.z(r, static_cast<int>(rec.animal) - 1) = 1.0;
    if (dl) diag.z(r, static_cast<int>(rec.diagonal_level) - 1) = 1.0;
    m.y.push_back(rec.y[0]);
    m.w.push_back(rec.weight);
    m.cls.push_back(rec.cls);
    m.info.push_back(d.info[rec.key - 1]);
  }
  m.random.push_back(animal);
  if (dl) m.random.push_back(diag);
  for (auto& t : m.random) t.zkz = multiply(multiply(t.z, t.k), transpose(t.z));
  m.classes = d.opt.classes;
  m.npar = 2;
  return m;
}

namespace {

std::vector<double> residual_variances(const model& m, const std::vector<double>& params) {
  const int nk = static_cast<int>(m.random.size());
  std::vector<double> r(m.records());
  for (int i = 0; i < m.records(); ++i) {
    double s = 0.0;
    for (int k = 0; k < m.npar; ++k) s += m.info[i][k] * params[nk + (m.cls[i] - 1) * m.npar + k];
    r[i] = std::exp(s) / m.w[i];
  }
  return r;
}

// Z K Z' of a random term.
const dmat& zkz(const random_term& t) { return t.zkz; }

// dV/d(parameter p) for every parameter.
std::vector<dmat> derivative_matrices(const model& m, const std::vector<double>& params) {
  std::vector<dmat> out;
  for (const auto& t : m.random) out.push_back(zkz(t));
  auto r = residual_variances(m, params);
  for (int l = 1; l <= m.classes; ++l)
    for (int k = 0; k < m.npar; ++k) {
      dmat d(m.records(), m.records());
      for (int i = 0; i < m.records(); ++i)
        if (m.cls[i] == l) d(i, i) = r[i] * m.info[i][k];
      out.push_back(d);
    }
  return out;
}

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

// V, P, ln|V| + ln|X'V^-1X| and y'Py.
void projection(const model& m, const std::vector<double>& params, dmat& v, dmat& p,
                double& m2) {
  const int n = m.records();
  v = dmat(n, n);
  for (std::size_t k = 0; k < m.random.size(); ++k) {
    const dmat& g = zkz(m.random[k]);
    for (std::size_t e = 0; e < v.v.size(); ++e) v.v[e] += params[k] * g.v[e];
  }
  auto r = residual_variances(m, params);
  for (int i = 0; i < n; ++i) v(i, i) += r[i];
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
  auto vp = derivative_matrices(m, params);
  auto py = times(out.p, m.y);
  const int np = m.parameters();
  std::vector<std::vector<double>> yp;  // V_p P y
  for (int q = 0; q < np; ++q) {
    dmat pv = multiply(out.p, vp[q]);
    double tr = 0.0;
    for (int i = 0; i < m.records(); ++i) tr += pv(i, i);
    yp.push_back(times(vp[q], py));
    out.gradient.push_back(tr - dot(py, yp.back()));
  }
  out.ai = dmat(np, np);
  for (int a = 0; a < np; ++a) {
    auto pa = times(out.p, yp[a]);
    for (int b = 0; b < np; ++b) out.ai(a, b) = dot(pa, yp[b]);
  }
  return out;
}

double m2logl(const model& m, const std::vector<double>& params) {
  dmat v, p;
  double m2 = 0.0;
  projection(m, params, v, p, m2);
  return m2;
}

double em_update(const model& m, const std::vector<double>& params, int k) {
  dmat v, p;
  double m2 = 0.0;
  projection(m, params, v, p, m2);
  const auto& t = m.random[k];
  const double s = params[k];
  const int q = t.k.rows;
  dmat kzt = multiply(t.k, transpose(t.z));
  std::vector<double> u = times(kzt, times(p, m.y));
  for (auto& x : u) x *= s;
  double ld = 0.0;
  dmat kinv = spd_inverse(t.k, &ld);
  // tr(K^-1 C^uu) = s q - s^2 tr(Z'P Z K).
  dmat zpzk = multiply(multiply(multiply(transpose(t.z), p), t.z), t.k);
  double tr = 0.0;
  for (int i = 0; i < q; ++i) tr += zpzk(i, i);
  return (dot(u, times(kinv, u)) + s * q - s * s * tr) / q;
}

std::vector<double> maximise(const model& m, std::vector<double> x) {
  const int np = m.parameters();
  double f = m2logl(m, x);
  for (int it = 0; it < 100; ++it) {
    // Fisher scoring: expected information tr(P V_p P V_q); the residual
    // V_p are diagonal, so P V_p scales the columns of P.
    dmat v, p;
    double m2 = 0.0;
    projection(m, x, v, p, m2);
    const int n = m.records(), nk = static_cast<int>(m.random.size());
    auto r = residual_variances(m, x);
    std::vector<dmat> pv;
    for (int q = 0; q < np; ++q) {
      if (q < nk) {
        pv.push_back(multiply(p, zkz(m.random[q])));
        continue;
      }
      const int l = (q - nk) / m.npar + 1, k = (q - nk) % m.npar;
      dmat d(n, n);
      for (int j = 0; j < n; ++j) {
        if (m.cls[j] != l) continue;
        const double s = r[j] * m.info[j][k];
        for (int i = 0; i < n; ++i) d(i, j) = p(i, j) * s;
      }
      pv.push_back(d);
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
        if (a >= nk && b >= nk && (a - nk) / m.npar == (b - nk) / m.npar) {
          const int l = (a - nk) / m.npar + 1, ka = (a - nk) % m.npar, kb = (b - nk) % m.npar;
          for (int i = 0; i < n; ++i)
            if (m.cls[i] == l)
              hess(a, b) += r[i] * m.info[i][ka] * m.info[i][kb] * (p(i, i) - py[i] * py[i]);
        }
      }
    try {
      info = spd_inverse(hess);
    } catch (const std::runtime_error&) {
      info = spd_inverse(info);  // far from the maximum: Fisher scoring
    }
    std::vector<double> step = times(info, g);
    double scale = 1.0;
    std::vector<double> nx(np);
    double nf = 0.0;
    for (int h = 0; h < 40; ++h, scale *= 0.5) {
      bool ok = true;
      for (int a = 0; a < np; ++a) {
        nx[a] = x[a] - scale * step[a];
        if (a < static_cast<int>(m.random.size()) && !(nx[a] > 0.0)) ok = false;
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
    if (change < 1e-9) break;
  }
  return x;
}

}  // namespace mv::dense_ref
