// Runs the package's steps directly on small matrices, with independent
// dense results to compare with.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "factor/kelmu.h"
#include "matrix/matrix_types.h"
#include "tests/factor/dense_reference.h"

namespace mv::test {

// One package instance with its work storage and a matrix.
struct kelmu_run {
  kelmu_package pkg;
  kelmu_work work;
  sparse_ija m;
  std::stringstream ord;            // the ordering file
  std::ostringstream messages;      // the message unit
  std::int64_t free_words = std::int64_t{1} << 40;
  std::int64_t needed = 0;
  std::int32_t rank = -1;

  explicit kelmu_run(const sparse_ija& s) : m(s) {}

  std::int32_t call(std::int32_t mode, std::span<double> vec = {}) {
    std::int32_t flag = 0;
    double scratch = 0;
    if (vec.empty()) vec = {&scratch, 1};
    KELMU(pkg, mode, m.n, m.ia, m.ja, m.a, vec, flag, messages, &ord, free_words, needed, work,
          kelmu_paths{}, rank);
    return flag;
  }
  // Ordering, symbolic and numeric factorisation; all must succeed.
  bool factorize() { return call(10) == 0 && call(20) == 0 && call(40) == 0; }
  std::vector<double> solve(std::vector<double> b) {
    call(50, b);
    return b;
  }
  double value(std::int32_t mode) {
    double r = 0;
    call(mode, {&r, 1});
    return r;
  }
  std::int32_t n() const { return m.n; }
  std::int32_t perm(std::int32_t k) const { return work.perm(k); }
  std::int32_t inv_perm(std::int32_t i) const { return work.inv_perm(i); }
  // Input indices whose pivot was zeroed.
  std::set<int> dropped() const {
    std::set<int> d;
    for (std::int32_t k = 1; k <= m.n; ++k)
      if (work.diagonal(k) == 0.0) d.insert(work.perm(k) - 1);
    return d;
  }
};

// A random sparse matrix of rank r: B'B with B of r x n, few nonzeros a row.
inline dense random_rank(int n, int r, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
  dense b(r, std::vector<double>(n, 0.0));
  for (int i = 0; i < r; ++i) {
    b[i][i] = 2.0 + coin(gen);  // keeps rank r
    for (int j = 0; j < n; ++j)
      if (j != i && coin(gen) < 0.15) b[i][j] = u(gen);
  }
  dense m(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < r; ++k) m[i][j] += b[k][i] * b[k][j];
  return m;
}

// A matrix whose factor ends in a dense block: fully coupled and regular for
// an odd seed, else sparse of rank n - deficit.
inline dense dense_tail_matrix(int n, unsigned seed, int deficit) {
  return seed % 2 ? random_spd(n, seed, 1.0) : random_rank(n, n - deficit, seed);
}

// A fully coupled block of `tail` equations (eliminated last) reached by
// trees: levels[0] = {count, reach} equations couple each to `reach` of the
// block's equations; under each equation of level l, levels[l + 1].first
// equations couple to it and to levels[l + 1].second of its block equations.
// The factor's trailing block is then read by subtrees that each reach few
// of its rows, fewer at every level down.
inline dense tail_reached_by_trees(int tail, const std::vector<std::pair<int, int>>& levels,
                                   unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int n = tail, below = 1;
  for (const auto& [count, reach] : levels) n += (below *= count);
  dense m(n, std::vector<double>(n, 0.0));
  auto couple = [&](int i, int j) { m[i][j] = m[j][i] = u(gen); };
  for (int i = 0; i < tail; ++i)
    for (int j = i + 1; j < tail; ++j) couple(i, j);
  int next = tail;
  // Equations under `parent` (none: the top) whose block equations are `from`.
  auto grow = [&](auto& self, std::size_t level, int parent, std::vector<int> from) -> void {
    if (level == levels.size()) return;
    for (int k = 0; k < levels[level].first; ++k) {
      const int e = next++;
      if (parent >= 0) couple(e, parent);
      std::shuffle(from.begin(), from.end(), gen);
      std::vector<int> own(from.begin(), from.begin() + levels[level].second);
      for (const int t : own) couple(e, t);
      self(self, level + 1, e, own);
    }
  };
  std::vector<int> all(tail);
  for (int i = 0; i < tail; ++i) all[i] = i;
  grow(grow, 0, -1, all);
  make_dominant(m, [] { return 0.0; });
  return m;
}

// Coefficients of an animal model: records with a herd effect, Henderson's
// inverse relationship contributions of a random pedigree. Herds first, then
// animals.
inline dense animal_model(int herds, int animals, unsigned seed) {
  std::mt19937 gen(seed);
  const int n = herds + animals;
  dense m(n, std::vector<double>(n, 0.0));
  std::uniform_int_distribution<int> herd(0, herds - 1);
  for (int a = 0; a < animals; ++a) {
    const int h = herd(gen), e = herds + a;
    m[h][h] += 1;
    m[h][e] += 1;
    m[e][h] += 1;
    m[e][e] += 1;
    // Parents among earlier animals (unknown when none).
    int s = -1, d = -1;
    if (a > 4) {
      std::uniform_int_distribution<int> parent(0, a - 1);
      s = herds + parent(gen);
      d = herds + parent(gen);
      if (d == s) d = -1;
    }
    const double alpha = 2.0 * (s >= 0 && d >= 0 ? 2.0 : s >= 0 || d >= 0 ? 4.0 / 3.0 : 1.0);
    const int idx[3] = {e, s, d};
    const double w[3] = {1.0, -0.5, -0.5};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (idx[i] >= 0 && idx[j] >= 0) m[idx[i]][idx[j]] += alpha * w[i] * w[j];
  }
  return m;
}

// Sixteen positive definite matrices of growing order: sparse random ones
// and animal models, the factorisation tests' common set.
inline std::vector<dense> spd_fixtures() {
  std::vector<dense> ms;
  for (unsigned seed = 1; seed <= 8; ++seed) ms.push_back(random_spd(20 + 25 * seed, seed, 0.04));
  for (unsigned seed = 1; seed <= 8; ++seed) ms.push_back(animal_model(2 + seed, 30 * seed, seed));
  return ms;
}

// Equations of several traits: element (t i + a, t j + b) = m(i, j) g(a, b),
// so every animal's traits form one supernode of the factor.
inline dense per_trait(const dense& m, const dense& g) {
  const std::size_t n = m.size(), t = g.size();
  dense k(n * t, std::vector<double>(n * t, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t a = 0; a < t; ++a)
        for (std::size_t b = 0; b < t; ++b) k[t * i + a][t * j + b] = m[i][j] * g[a][b];
  return k;
}

// Log of the absolute determinant by elimination with partial pivoting.
inline double dense_logdet(dense m) {
  double s = 0.0;
  eliminate(std::move(m), [&](double d, bool) { s += std::log(std::fabs(d)); });
  return s;
}

// The principal submatrix on the given indices.
inline dense submatrix(const dense& m, const std::vector<int>& keep) {
  dense s(keep.size(), std::vector<double>(keep.size()));
  for (std::size_t i = 0; i < keep.size(); ++i)
    for (std::size_t j = 0; j < keep.size(); ++j) s[i][j] = m[keep[i]][keep[j]];
  return s;
}

// Every upper-triangle position stored, zeros included: a dense pattern
// whatever the values.
inline sparse_ija full_upper_ija(const dense& m) {
  const auto n = static_cast<std::int32_t>(m.size());
  sparse_ija s;
  s.n = n;
  s.nel = std::int64_t{n} * (n + 1) / 2;
  s.ia.allocate(n + 1);
  s.ja.allocate(s.nel);
  s.a.allocate(s.nel);
  std::int64_t k = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    s.ia(i) = k + 1;
    for (std::int32_t j = i; j <= n; ++j) {
      ++k;
      s.ja(k) = j;
      s.a(k) = m[i - 1][j - 1];
    }
  }
  s.ia(n + 1) = k + 1;
  return s;
}

// P A P' of a factorised run: element (k, l) is A(perm(k), perm(l)).
inline dense permuted(const kelmu_run& r, const dense& m) {
  const int n = r.n();
  dense p(n, std::vector<double>(n));
  for (int k = 1; k <= n; ++k)
    for (int l = 1; l <= n; ++l) p[k - 1][l - 1] = m[r.perm(k) - 1][r.perm(l) - 1];
  return p;
}

// Textbook dense Cholesky, column by column, with the dependent-equation
// rule: a column is zeroed when its starting diagonal is below 1e-8 in single
// precision (9.99999993922529e-09) or not a number, or when its updated
// pivot is below tol times that diagonal; otherwise L_jj = sqrt(pivot).
struct plain_factor {
  dense l;                   // lower triangle of L, zero columns where dropped
  std::vector<int> dropped;  // zeroed columns, 0-based, increasing
  int rank = 0;
};
inline plain_factor plain_cholesky(const dense& m, double tol) {
  const int n = static_cast<int>(m.size());
  plain_factor f;
  f.l.assign(n, std::vector<double>(n, 0.0));
  for (int j = 0; j < n; ++j) {
    const double ajj = m[j][j];
    double d = ajj;
    for (int k = 0; k < j; ++k) d -= f.l[j][k] * f.l[j][k];
    bool zeroed = std::isnan(ajj) || ajj < 9.99999993922529e-09;
    if (!zeroed && d < ajj * tol) zeroed = true;
    if (zeroed) {
      f.dropped.push_back(j);
      continue;
    }
    ++f.rank;
    f.l[j][j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = m[i][j];
      for (int k = 0; k < j; ++k) s -= f.l[i][k] * f.l[j][k];
      f.l[i][j] = s / f.l[j][j];
    }
  }
  return f;
}

}  // namespace mv::test
