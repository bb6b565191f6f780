/*
 * Dense-matrix helpers on 1-based arrays: packed upper-triangle storage of symmetric matrices,
 * identity and diagonal builders, a block Kronecker product, and printing row by row. Each task is
 * done once by a template in the unnamed namespace, and the exported functions are double and
 * float overloads that forward to it. Packing, unpacking and packed printing all place elements
 * through packed_index. Packed printing first recovers the order from the vector length with
 * packed_order, then unpacks into a full matrix and prints that.
 */
#include "matrix/dense_util.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/format.h"

namespace mv {

std::int32_t packed_index(std::int32_t i, std::int32_t j, std::int32_t n) {
  // Swapping so that k <= l sends (i,j) and (j,i) to one slot. For n = 3: (1,1)->1, (1,3)->3,
  // (2,2)->3-1+2=4, (3,3)->6-3+3=6.
  const std::int32_t k = std::min(i, j), l = std::max(i, j);
  return n * (k - 1) - k * (k - 1) / 2 + l;
}

std::int32_t packed_order(std::int64_t m) {
  // Solves n(n+1)/2 = m and truncates toward zero. m = 6 gives sqrt(49) = 7, so n = 3; m = 7 gives
  // about 3.27, so also 3.
  return static_cast<std::int32_t>((std::sqrt(8.0 * static_cast<double>(m) + 1.0) - 1.0) / 2.0);
}

namespace {

template <class T>
mat1<T> identity_of(const mat1<T>& a) {
  const std::int64_t n = a.rows();
  mat1<T> r(n, n, T(0));
  for (std::int64_t i = 1; i <= n; ++i) r(i, i) = T(1);
  return r;
}

template <class T>
mat1<T> kronecker_of(const mat1<T>& a, const mat1<T>& b) {
  const std::int64_t p = a.rows(), q = a.cols(), r = b.rows(), s = b.cols();
  // Element (k,l) of A, scaled by B(i,j), goes to row (i-1)p+k and column (j-1)q+l, so B picks the
  // block and A fills it.
  mat1<T> c(p * r, q * s, T(0));
  // block (i,j) of c = B(i,j) A
  for (std::int64_t i = 1; i <= r; ++i)
    for (std::int64_t j = 1; j <= s; ++j)
      for (std::int64_t k = 1; k <= p; ++k)
        for (std::int64_t l = 1; l <= q; ++l) c((i - 1) * p + k, (j - 1) * q + l) = b(i, j) * a(k, l);
  return c;
}

template <class T>
void pack_of(const mat1<T>& a, vec1<T>& p) {
  const auto n = static_cast<std::int32_t>(a.rows());
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t j = 1; j <= i; ++j) p(packed_index(i, j, n)) = a(i, j);
}

template <class T>
void unpack_of(const vec1<T>& p, mat1<T>& a) {
  // Zeroing first leaves any part of a beyond order rows(a) at 0.
  a.fill(T(0));
  const auto n = static_cast<std::int32_t>(a.rows());
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t j = 1; j <= i; ++j) a(i, j) = a(j, i) = p(packed_index(i, j, n));
}

template <class T>
vec1<T> diagonal_of(const mat1<T>& a) {
  vec1<T> d(a.rows());
  for (std::int64_t i = 1; i <= a.rows(); ++i) d(i) = a(i, i);
  return d;
}

template <class T>
mat1<T> diagonal_matrix_of(const vec1<T>& v) {
  const std::int64_t m = v.size();
  mat1<T> r(m, m, T(0));
  for (std::int64_t i = 1; i <= m; ++i) r(i, i) = v(i);
  return r;
}

// Title line, then every row of the matrix as one formatted write (a row
// holds the matrix's columns, n for the square matrices printed here).
template <class T>
void print_full(const mat1<T>& a, std::optional<std::string_view> title,
                std::optional<std::string_view> format, std::ostream* unit) {
  std::ostream& os = unit != nullptr ? *unit : out();
  if (title) {
    if (unit != nullptr) {
      // With a unit, the title is written with its own newline; without one, it goes out as a
      // free-format line.
      write_to(os, std::string(*title) + '\n');
    } else {
      write_free(std::string(*title));
    }
  }
  // A longer format is cut to its first 40 characters.
  const std::string_view fmt = format ? format->substr(0, 40) : std::string_view("(10g12.4/)");
  const std::int64_t n = a.rows();
  flist row;
  for (std::int64_t i = 1; i <= n; ++i) {
    // The item list is reused, so it is cleared before each row's values are added.
    row.items.clear();
    for (std::int64_t j = 1; j <= a.cols(); ++j) row.add(a(i, j));
    write_to(os, format_text(fmt, row));
  }
}

template <class T>
void print_packed(const vec1<T>& p, std::optional<std::string_view> title,
                  std::optional<std::string_view> format, std::ostream* unit) {
  // A length that is not n(n+1)/2 gives the largest order that fits; the trailing elements are not
  // printed.
  const std::int32_t n = packed_order(p.size());
  mat1<T> a(n, n);
  unpack_of(p, a);
  print_full(a, title, format, unit);
}

}  // namespace

// Each overload below forwards to the template for its element type.
mat1<double> identity_matrix(const mat1<double>& a) { return identity_of(a); }
mat1<float> identity_matrix(const mat1<float>& a) { return identity_of(a); }
mat1<double> kronecker_product(const mat1<double>& a, const mat1<double>& b) {
  return kronecker_of(a, b);
}
mat1<float> kronecker_product(const mat1<float>& a, const mat1<float>& b) {
  return kronecker_of(a, b);
}
void pack_symmetric(const mat1<double>& a, vec1<double>& p) { pack_of(a, p); }
void pack_symmetric(const mat1<float>& a, vec1<float>& p) { pack_of(a, p); }
void unpack_symmetric(const vec1<double>& p, mat1<double>& a) { unpack_of(p, a); }
void unpack_symmetric(const vec1<float>& p, mat1<float>& a) { unpack_of(p, a); }
vec1<double> matrix_diagonal(const mat1<double>& a) { return diagonal_of(a); }
vec1<float> matrix_diagonal(const mat1<float>& a) { return diagonal_of(a); }
mat1<double> diagonal_matrix(const vec1<double>& v) { return diagonal_matrix_of(v); }
mat1<float> diagonal_matrix(const vec1<float>& v) { return diagonal_matrix_of(v); }

void print_matrix(const mat1<double>& a, std::optional<std::string_view> title,
                  std::optional<std::string_view> format, std::ostream* unit) {
  print_full(a, title, format, unit);
}
void print_matrix(const mat1<float>& a, std::optional<std::string_view> title,
                  std::optional<std::string_view> format, std::ostream* unit) {
  print_full(a, title, format, unit);
}
void print_matrix(const vec1<double>& p, std::optional<std::string_view> title,
                  std::optional<std::string_view> format, std::ostream* unit) {
  print_packed(p, title, format, unit);
}
void print_matrix(const vec1<float>& p, std::optional<std::string_view> title,
                  std::optional<std::string_view> format, std::ostream* unit) {
  print_packed(p, title, format, unit);
}

}  // namespace mv
