// The storage forms of every matrix of the system, their set-up, release and
// element access, and the matrix library's settings.
//
// Symmetric matrices keep their upper triangle (row <= column); densem keeps
// both triangles. Arrays are indexed from 1.
#pragma once
#include <cstdint>

#include "runtime/array1.h"

namespace mv {

// Dense square matrix, column-major: element (i,j) is x(i,j).
struct densem {
  std::int32_t n = 0;
  mat1<double> x;
};

// Symmetric matrix as its upper triangle packed row by row:
// (i,j), i <= j, at position n(i-1) - i(i-1)/2 + j.
struct densem_packed {
  std::int32_t n = 0;
  vec1<double> x;
};

// Sparse matrix as an open-addressing hash table of (row, column, value)
// slots: slot k holds x(1,k) row, x(2,k) column, x(3,k) value. Row 0 marks an
// empty slot.
struct sparse_hashm {
  std::int32_t n = 0;
  std::int64_t hsize = 0;   // number of slots; kept by the default state
  std::int64_t filled = 0;  // occupied slots
  std::int32_t status = 0;  // 0 not set up, 1 ready, 2 packed and sorted
  mat1<double> x;           // 3 x hsize
};

// Row-compressed sparse matrix: row i holds positions ia(i) .. ia(i+1)-1.
struct sparse_ija {
  std::int32_t n = 0;
  std::int64_t nel = 0;
  vec1<std::int64_t> ia;
  vec1<std::int32_t> ja;
  vec1<double> a;
};

// One element of a row list of sparse_ll.
struct ll_node {
  std::int32_t col = 0;
  float val = 0.0f;
  ll_node* next = nullptr;
};

// Sparse matrix as one linked list per row; only its set-up exists.
struct sparse_ll {
  std::int32_t n = 0;
  vec1<ll_node> rows;
};

// Settings of the matrix library (one instance per run).
struct matrix_settings {
  float conv_criterion = 1e-10f;
  std::int32_t max_rounds = 1000;
  float relax_factor = 1.0f;
  std::int32_t zero_start = 1;
  std::int64_t default_hash_size = 5000;
  float hash_growth_factor = 1.5f;
  float hash_fill_limit = 0.9f;
  std::int32_t solver_print_level = 2;
  std::int32_t upper_only = 1;
  std::int32_t ija_both_triangles = 0;
};

// The run's settings; tests may reset them with `settings() = {}`.
matrix_settings& settings();

void init_densem(densem& a, std::int32_t n);
void init_densem_packed(densem_packed& a, std::int32_t n);
void init_hashm(sparse_hashm& a, std::int32_t n);
void init_hashm(sparse_hashm& a, std::int32_t n, std::int64_t size);
void init_ll(sparse_ll& a, std::int32_t n);
void reset_densem(densem& a);
void reset_densem_packed(densem_packed& a);
void reset_hashm(sparse_hashm& a);
void reset_ija(sparse_ija& a);
void clear_ija(sparse_ija& a);

void add_element_densem(double value, std::int32_t i, std::int32_t j, densem& a);
void set_element_densem(double value, std::int32_t i, std::int32_t j, densem& a);
double get_element_densem(std::int32_t i, std::int32_t j, const densem& a);
std::int64_t index_densem_packed(std::int32_t i, std::int32_t j, const densem_packed& a);
void add_element_densem_packed(double value, std::int32_t i, std::int32_t j, densem_packed& a);
void set_element_densem_packed(double value, std::int32_t i, std::int32_t j, densem_packed& a);
double get_element_densem_packed(std::int32_t i, std::int32_t j, const densem_packed& a);
double get_element_ija(std::int32_t i, std::int32_t j, const sparse_ija& a);

}  // namespace mv
