// Gauss-Seidel solution of A x = b on the storage forms, with the iteration
// settings (settings(): conv_criterion, max_rounds, relax_factor, zero_start,
// solver_print_level) that the conjugate-gradient solvers share.
#pragma once
#include <cstdint>
#include <optional>

#include "matrix/matrix_types.h"

namespace mv {

// Each given argument replaces its setting; absent ones keep theirs.
void set_solver_defaults(std::optional<float> criterion = std::nullopt,
                         std::optional<std::int32_t> rounds = std::nullopt,
                         std::optional<float> relax = std::nullopt,
                         std::optional<std::int32_t> zero = std::nullopt);

// Solve A sol = rhs; sol starts at 0 when zero_start is set. The sparse
// forms hold the upper triangle of a symmetric A. solve_hashm packs and
// sorts its table (status 2) first.
void solve_densem(const densem& a, const vec1<double>& rhs, vec1<double>& sol);
void solve_densem_packed(const densem_packed& a, const vec1<double>& rhs, vec1<double>& sol);
void solve_hashm(sparse_hashm& a, const vec1<double>& rhs, vec1<double>& sol);
void solve_ija(const sparse_ija& a, const vec1<double>& rhs, vec1<double>& sol);

// The iterations themselves, from the current sol.
void gauss_seidel_densem(const densem& a, const vec1<double>& rhs, vec1<double>& sol);
void gauss_seidel_densem_packed(const densem_packed& a, const vec1<double>& rhs,
                                vec1<double>& sol);
void gauss_seidel_hashm(const sparse_hashm& a, const vec1<double>& rhs, vec1<double>& sol);
void gauss_seidel_ija(const sparse_ija& a, const vec1<double>& rhs, vec1<double>& sol);

}  // namespace mv
