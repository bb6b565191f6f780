// The hash-stored sparse matrix: key search, add/set/get of elements with
// automatic growth, and the packing and sorting of a slot table into row
// order.
//
// A slot table is a 2-D array of reals: rows 1..nkey hold the key (whole
// numbers), the next rows the payload; a slot is empty when its key entries
// are all 0. For sparse_hashm: x(1,k) row, x(2,k) column, x(3,k) value.
#pragma once
#include <cstdint>
#include <string_view>

#include "matrix/matrix_types.h"

namespace mv {

// Probe step, then the multipliers of keys 1..10.
inline constexpr std::int32_t hash_multipliers[11] = {17, 433, 1039, 53, 761, 197,
                                                      31, 887, 389, 277, 97};
// Key rows by which a matrix table is sorted: row, then column.
inline constexpr std::int32_t hash_sort_keys[2] = {1, 2};
// Most slots examined by one search.
inline constexpr std::int64_t hash_probe_limit = 5000;

// Slot of key(1..nkey) (key[0] is key 1) in table(.,1..hsize):
//  mode 0: the slot holding the key, 0 when absent;
//  mode 1: the slot holding the key, or the empty slot where it is inserted
//          (filled += 1);
//  other:  the slot holding the key or where it would go, no insertion.
// -1 when the probe limit is reached. `rows` is not used.
std::int64_t hash_search(const double* key, std::int32_t nkey, mat1<double>& table,
                         std::int64_t hsize, std::int32_t rows, std::int32_t mode,
                         std::int64_t& filled);

// Element (i,j) += value, inserting it when new (also for a value of 0);
// drops j < i while settings().upper_only is set; grows the table by
// hash_growth_factor when more than hash_fill_limit of it is full.
void add_element_hashm(double value, std::int32_t i, std::int32_t j, sparse_hashm& a);
// The same; an option beginning with 'f' first switches upper_only off for
// the rest of the run.
void add_element_hashm(double value, std::int32_t i, std::int32_t j, sparse_hashm& a,
                       std::string_view option);
// Fetches the slot where the search for element (i,j) starts (nothing for
// an element add_element_hashm would drop): adds at scattered places that
// are announced first wait for memory side by side.
void prefetch_element_hashm(std::int32_t i, std::int32_t j, const sparse_hashm& a);
// Element (i,j) = value (ignored for j < i); never grows.
void set_element_hashm(double value, std::int32_t i, std::int32_t j, sparse_hashm& a);
// Value of element (i,j); 0 when absent or j < i.
double get_element_hashm(std::int32_t i, std::int32_t j, const sparse_hashm& a);

// Moves the occupied columns of table(1..nrows, 1..ncols) to columns
// 1..filled, keeping their order; zeroes the rest.
void pack_table(mat1<double>& table, std::int64_t ncols, std::int32_t nrows,
                std::int64_t filled);
// Sorts columns 1..filled by the key rows keys[0..nkeys-1] (entries taken as
// integers), exchanging rows 1..nswap. `ncols`, `nrows` are not used.
void sort_table_columns(mat1<double>& table, std::int64_t ncols, std::int32_t nrows,
                        std::int64_t filled, std::int32_t nswap, const std::int32_t* keys,
                        std::int32_t nkeys);

}  // namespace mv
