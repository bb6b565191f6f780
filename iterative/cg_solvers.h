// Preconditioned conjugate-gradient solution of a symmetric positive-definite
// system A x = b, A dense or hash-stored (upper triangle). The preconditioner
// is the inverse diagonal (block_size 1) or the inverses of the diagonal
// blocks of order block_size, obtained from the sparse package. One line per
// round and a closing line on standard output; the matrix library's
// conv_criterion and max_rounds settings apply.
#pragma once
#include <cstdint>
#include <optional>

#include "factor/kelmu90/kelmu90.h"
#include "matrix/matrix_types.h"

namespace mv {

// block_size absent: 1. block_size must divide A's order and b hold n
// elements; x is made n long. The block preconditioner goes through `factor`, which is reset
// before and after (the program's shared factorisation by default).
void pcg_densem(const densem& a, const vec1<double>& b, vec1<double>& x,
                std::optional<std::int32_t> block_size = std::nullopt,
                kelmu90_state& factor = kelmu90_shared());
void pcg_hashm(const sparse_hashm& a, const vec1<double>& b, vec1<double>& x,
               std::optional<std::int32_t> block_size = std::nullopt,
               kelmu90_state& factor = kelmu90_shared());

}  // namespace mv
