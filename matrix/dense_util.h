// Small building blocks on plain dense arrays: packed symmetric storage, the
// identity and diagonal matrices, the Kronecker product, the diagonal, and
// printing a matrix row by row under a format.
//
// Packed symmetric storage: the upper triangle by rows, n(n+1)/2 reals,
// element (i,j), i <= j, at n(i-1) - i(i-1)/2 + j.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "runtime/array1.h"

namespace mv {

// Packed position of (i,j) in a matrix of order n; the order of i, j is free.
std::int32_t packed_index(std::int32_t i, std::int32_t j, std::int32_t n);
// Order of a packed vector of length m: the largest n with n(n+1)/2 <= m.
std::int32_t packed_order(std::int64_t m);

// The identity of order rows(a).
mat1<double> identity_matrix(const mat1<double>& a);
mat1<float> identity_matrix(const mat1<float>& a);

// (p r) x (q s) matrix of r x s blocks, block (i,j) = B(i,j) A.
mat1<double> kronecker_product(const mat1<double>& a, const mat1<double>& b);
mat1<float> kronecker_product(const mat1<float>& a, const mat1<float>& b);

// p(packed_index(i,j,n)) = a(i,j) for j <= i (diagonal and lower triangle).
void pack_symmetric(const mat1<double>& a, vec1<double>& p);
void pack_symmetric(const mat1<float>& a, vec1<float>& p);
// a (order = rows of a) set to 0, then both triangles from p.
void unpack_symmetric(const vec1<double>& p, mat1<double>& a);
void unpack_symmetric(const vec1<float>& p, mat1<float>& a);

vec1<double> matrix_diagonal(const mat1<double>& a);
vec1<float> matrix_diagonal(const mat1<float>& a);
mat1<double> diagonal_matrix(const vec1<double>& v);
mat1<float> diagonal_matrix(const vec1<float>& v);

// Writes the title (a free-format line, or alone on the unit's line when a
// unit is given), then each of the n rows (n = rows of a) as one formatted
// write of its n values under the format (first 40 characters; default
// "(10g12.4/)") to the unit, or standard output when no unit is given.
// The packed members print the unpacked symmetric matrix.
void print_matrix(const mat1<double>& a, std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> format = std::nullopt,
                  std::ostream* unit = nullptr);
void print_matrix(const mat1<float>& a, std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> format = std::nullopt,
                  std::ostream* unit = nullptr);
void print_matrix(const vec1<double>& p, std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> format = std::nullopt,
                  std::ostream* unit = nullptr);
void print_matrix(const vec1<float>& p, std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> format = std::nullopt,
                  std::ostream* unit = nullptr);

}  // namespace mv
