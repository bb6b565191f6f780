#include "tests/app/trial_dense_reml.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <stdexcept>

#include "matrix/blas_lapack.h"

namespace mv_trial {

namespace {

// Numerator relationship matrix A = T D T' from a pedigree whose parents come
// before their offspring: A(i,j) = (A(j,s) + A(j,d))/2 for j < i and
// A(i,i) = d_i + (A(s,s) + A(d,d) + 2 A(s,d))/4 over the known parents, with the
// Mendelian sampling variance d_i = 1/k_i of Henderson's rules without
// inbreeding: k_i = 2, one_parent_k or 1 for two, one or no known parents.
// When no parent is inbred and one_parent_k = 4/3 this is the exact A.
// `parent_inbreeding` receives the largest inbreeding coefficient A(p,p) - 1 of a parent.
std::vector<double> relationship_matrix(const std::vector<int>& sire, const std::vector<int>& dam,
                                        double one_parent_k, double& parent_inbreeding) {
  const std::size_t n = sire.size();
  std::vector<double> a(n * n, 0.0);
  auto at = [&](std::size_t i, std::size_t j) -> double& { return a[i * n + j]; };
  parent_inbreeding = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const int s = sire[i], d = dam[i];
    if (s > static_cast<int>(i) || d > static_cast<int>(i) || s < 0 || d < 0)
      throw std::runtime_error("pedigree: a parent after its offspring");
    for (std::size_t j = 0; j < i; ++j) {
      double v = 0.0;
      if (s > 0) v += 0.5 * at(j, s - 1);
      if (d > 0) v += 0.5 * at(j, d - 1);
      at(i, j) = at(j, i) = v;
    }
    const double k = (s > 0 && d > 0) ? 2.0 : (s > 0 || d > 0) ? one_parent_k : 1.0;
    double v = 1.0 / k;
    for (const int p : {s, d})
      if (p > 0) {
        v += 0.25 * at(p - 1, p - 1);
        parent_inbreeding = std::max(parent_inbreeding, at(p - 1, p - 1) - 1.0);
      }
    if (s > 0 && d > 0) v += 0.5 * at(s - 1, d - 1);
    at(i, i) = v;
  }
  return a;
}

// Helmert contrasts within each class: for a class with members g_1 .. g_m the
// contrast k = 1 .. m-1 is (v(g_1) + ... + v(g_k) - k v(g_{k+1})) / sqrt(k (k + 1)).
// `get(i)` gives v at record i; the contrasts are appended class by class.
template <class Get>
void helmert(const std::vector<std::vector<int>>& classes, Get get, double* out) {
  std::size_t row = 0;
  for (const auto& members : classes) {
    double sum = 0.0;
    for (std::size_t k = 1; k < members.size(); ++k) {
      sum += get(members[k - 1]);
      out[row++] = (sum - static_cast<double>(k) * get(members[k])) /
                   std::sqrt(static_cast<double>(k) * static_cast<double>(k + 1));
    }
  }
}

}  // namespace

dense_reml::dense_reml(const std::vector<int>& fixed_level, const std::vector<int>& animal,
                       const std::vector<float>& y, const std::vector<int>& sire,
                       const std::vector<int>& dam, double one_parent_k) {
  const std::size_t n = y.size();
  animal_ = animal;
  y_.assign(y.begin(), y.end());
  auto& classes = classes_;
  for (std::size_t i = 0; i < n; ++i) {
    if (fixed_level[i] < 1) throw std::runtime_error("fixed level below 1");
    if (classes.size() < static_cast<std::size_t>(fixed_level[i])) classes.resize(fixed_level[i]);
    classes[fixed_level[i] - 1].push_back(static_cast<int>(i));
  }
  for (const auto& c : classes)
    if (!c.empty()) {
      ++fixed_rank_;
      log_det_xtx_ += std::log(static_cast<double>(c.size()));
    }
  const std::size_t m = n - static_cast<std::size_t>(fixed_rank_);

  // K' Z A Z' K: contrasts of the columns of Z A Z', then of the rows.
  a_ = relationship_matrix(sire, dam, one_parent_k, parent_inbreeding_);
  const std::vector<double>& a = a_;
  const std::size_t na = sire.size();
  std::vector<double> t(m * n);  // t(r, j) at r + m j: contrast r of column j
  for (std::size_t j = 0; j < n; ++j) {
    const double* col = &a[static_cast<std::size_t>(animal[j] - 1) * na];
    helmert(classes, [&](int i) { return col[animal[i] - 1]; }, &t[j * m]);
  }
  std::vector<double> kak(m * m);  // symmetric, column-major
  std::vector<double> row(m);
  for (std::size_t r = 0; r < m; ++r) {
    helmert(classes, [&](int j) { return t[r + m * static_cast<std::size_t>(j)]; }, row.data());
    for (std::size_t c = 0; c < m; ++c) kak[r + m * c] = row[c];
  }

  // K' Z A Z' K = U D U'.
  d_.resize(m);
  const int order = static_cast<int>(m);
  int info = 0, lwork = -1;
  double best = 0.0;
  dsyev_("V", "U", &order, kak.data(), &order, d_.data(), &best, &lwork, &info, 1, 1);
  lwork = static_cast<int>(best);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("V", "U", &order, kak.data(), &order, d_.data(), work.data(), &lwork, &info, 1, 1);
  if (info != 0) throw std::runtime_error("dsyev failed");

  // z = U' K' y.
  std::vector<double> ky(m);
  helmert(classes, [&](int i) { return static_cast<double>(y[i]); }, ky.data());
  z_.assign(m, 0.0);
  for (std::size_t c = 0; c < m; ++c)
    for (std::size_t r = 0; r < m; ++r) z_[c] += kak[r + m * c] * ky[r];
  u_ = std::move(kak);
}

dense_reml::blup dense_reml::solutions(double sigma_a2, double sigma_e2) const {
  const std::size_t m = z_.size(), n = y_.size(), na = static_cast<std::size_t>(std::sqrt(a_.size()));
  // P y = K U diag(1/lambda) z.
  std::vector<double> w(m), v(m, 0.0), py(n, 0.0);
  for (std::size_t c = 0; c < m; ++c) w[c] = z_[c] / (sigma_a2 * d_[c] + sigma_e2);
  for (std::size_t c = 0; c < m; ++c)
    for (std::size_t r = 0; r < m; ++r) v[r] += u_[r + m * c] * w[c];
  std::size_t row = 0;
  for (const auto& members : classes_)  // K v: the contrasts back on the records
    for (std::size_t k = 1; k < members.size(); ++k, ++row) {
      const double c = v[row] / std::sqrt(static_cast<double>(k) * static_cast<double>(k + 1));
      for (std::size_t j = 0; j < k; ++j) py[members[j]] += c;
      py[members[k]] -= static_cast<double>(k) * c;
    }
  // u = sigma_a^2 A Z' P y; X b = y - V P y = y - Z u - sigma_e^2 P y.
  blup b;
  std::vector<double> zpy(na, 0.0);
  for (std::size_t i = 0; i < n; ++i) zpy[animal_[i] - 1] += py[i];
  b.animal.assign(na, 0.0);
  for (std::size_t i = 0; i < na; ++i)
    for (std::size_t j = 0; j < na; ++j) b.animal[i] += sigma_a2 * a_[i * na + j] * zpy[j];
  for (const auto& members : classes_) {
    double sum = 0.0;
    for (int i : members) sum += y_[i] - b.animal[animal_[i] - 1] - sigma_e2 * py[i];
    b.fixed.push_back(members.empty() ? 0.0 : sum / static_cast<double>(members.size()));
  }
  return b;
}

double dense_reml::minus2logl(double sigma_a2, double sigma_e2) const {
  double v = log_det_xtx_;
  for (std::size_t i = 0; i < d_.size(); ++i) {
    const double lambda = sigma_a2 * d_[i] + sigma_e2;
    v += std::log(lambda) + z_[i] * z_[i] / lambda;
  }
  return v;
}

// Derivative in the ratio r = sigma_a^2 / sigma_e^2 of the profiled -2 log L
//   N ln(S(r) / N) + sum ln(r d_i + 1) + N,  S(r) = sum z_i^2 / (r d_i + 1).
double dense_reml::profiled_slope(double ratio) const {
  double s = 0.0, ds = 0.0, dlog = 0.0;
  for (std::size_t i = 0; i < d_.size(); ++i) {
    const double f = ratio * d_[i] + 1.0;
    s += z_[i] * z_[i] / f;
    ds -= z_[i] * z_[i] * d_[i] / (f * f);
    dlog += d_[i] / f;
  }
  return static_cast<double>(d_.size()) * ds / s + dlog;
}

std::pair<double, double> dense_reml::optimum() const {
  double lo = 0.0, hi = 1.0;
  if (profiled_slope(lo) >= 0.0) throw std::runtime_error("optimum at the boundary");
  while (profiled_slope(hi) < 0.0) hi *= 2.0;
  for (int k = 0; k < 200 && hi - lo > 1e-15 * hi; ++k) {
    const double mid = 0.5 * (lo + hi);
    (profiled_slope(mid) < 0.0 ? lo : hi) = mid;
  }
  const double ratio = 0.5 * (lo + hi);
  double s = 0.0;
  for (std::size_t i = 0; i < d_.size(); ++i) s += z_[i] * z_[i] / (ratio * d_[i] + 1.0);
  const double sigma_e2 = s / static_cast<double>(d_.size());
  return {ratio * sigma_e2, sigma_e2};
}

dense_reml load_gryphon(const std::string& data_file, const std::string& pedigree_file,
                        double one_parent_k, bool sex_fixed) {
  std::ifstream data(data_file), pedigree(pedigree_file);
  if (!data || !pedigree) throw std::runtime_error("cannot open the gryphon inputs");
  std::vector<int> sex, animal, sire, dam;
  std::vector<float> y;
  int one = 0, s = 0, a = 0;
  float v = 0.0f;
  while (data >> one >> s >> a >> v) {
    sex.push_back(sex_fixed ? s : 1);
    animal.push_back(a);
    y.push_back(v);
  }
  int level = 0, si = 0, da = 0;
  while (pedigree >> level >> si >> da) {
    if (level != static_cast<int>(sire.size()) + 1) throw std::runtime_error("pedigree levels out of order");
    sire.push_back(si);
    dam.push_back(da);
  }
  return dense_reml(sex, animal, y, sire, dam, one_parent_k);
}

}  // namespace mv_trial
