// Random symmetric test matrices held both densely (the reference) and in
// the sparse storage forms.
#pragma once
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "matrix/matrix_types.h"

namespace mv::test {

// A symmetric n x n matrix with about `density` of its off-diagonal
// elements nonzero, its diagonal nonzero, given as full dense.
inline densem random_symmetric(std::int32_t n, double density, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0), v(-2.0, 2.0);
  densem d;
  init_densem(d, n);
  for (std::int32_t j = 1; j <= n; ++j)
    for (std::int32_t i = 1; i <= j; ++i)
      if (i == j || u(rng) < density) d.x(i, j) = d.x(j, i) = v(rng);
  return d;
}

// Its upper triangle in a hash table, inserted in a scrambled order.
inline sparse_hashm upper_hashm(const densem& d, unsigned seed) {
  std::vector<std::pair<int, int>> keys;
  for (std::int32_t i = 1; i <= d.n; ++i)
    for (std::int32_t j = i; j <= d.n; ++j)
      if (d.x(i, j) != 0.0) keys.emplace_back(i, j);
  std::mt19937 rng(seed);
  std::shuffle(keys.begin(), keys.end(), rng);
  sparse_hashm h;
  init_hashm(h, d.n);
  for (auto [i, j] : keys) add_element_hashm(d.x(i, j), i, j, h);
  return h;
}

// One random symmetric matrix in three forms: dense, its upper triangle in a
// hash table (scrambled with seed + 1), and that table row-compressed.
struct random_forms {
  densem d;
  sparse_hashm h;
  sparse_ija j;
};
inline random_forms random_forms_of(std::int32_t n, double density, unsigned seed) {
  random_forms f;
  f.d = random_symmetric(n, density, seed);
  f.h = upper_hashm(f.d, seed + 1);
  convert_hashm_to_ija(f.j, f.h);
  return f;
}

// The same with its diagonal raised above the sum of the row's other
// magnitudes by `margin`: diagonally dominant, positive definite.
inline densem dominant(std::int32_t n, unsigned seed, double margin = 0.5) {
  densem d = random_symmetric(n, 0.3, seed);
  for (std::int32_t i = 1; i <= n; ++i) {
    double off = 0;
    for (std::int32_t j = 1; j <= n; ++j) off += j == i ? 0 : std::abs(d.x(i, j));
    d.x(i, i) = off + margin;
  }
  return d;
}

// A hash table of order n holding the given elements, added in this order.
struct element {
  double value;
  std::int32_t i, j;
};
inline sparse_hashm hashm_of(std::int32_t n, std::initializer_list<element> elements) {
  sparse_hashm h;
  init_hashm(h, n);
  for (const element& e : elements) add_element_hashm(e.value, e.i, e.j, h);
  return h;
}

inline vec1<double> random_vector(std::int32_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  vec1<double> x(n);
  for (auto& e : x) e = v(rng);
  return x;
}

}  // namespace mv::test
