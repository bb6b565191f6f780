// Conversions between the storage forms, copies of each form, and hashia,
// the conversion of a plain slot table into caller-supplied arrays.
// Destination first, source second.
//
// Hash -> row-compressed keeps each row's diagonal first (0 when absent),
// then the row's other elements in slot order: never sorted.
#pragma once
#include <cstdint>
#include <optional>

#include "matrix/matrix_types.h"

namespace mv {

// convert_hashm_to_ija_opt(j, h) without the option.
void convert_hashm_to_ija(sparse_ija& j, const sparse_hashm& h);
// J = h in row-compressed form; a given option is first stored in
// settings().ija_both_triangles (1: every off-diagonal element also mirrored).
void convert_hashm_to_ija_opt(sparse_ija& j, const sparse_hashm& h,
                              std::optional<std::int32_t> option = std::nullopt);
void convert_ija_to_hashm(sparse_hashm& h, const sparse_ija& j);
void convert_densem_to_hashm(sparse_hashm& h, const densem& d);
void convert_densem_to_ija(sparse_ija& j, const densem& d);
void convert_hashm_to_densem(densem& d, const sparse_hashm& h);
void convert_ija_to_densem(densem& d, const sparse_ija& j);
void convert_densem_packed_to_densem(densem& d, const densem_packed& p);

void copy_densem(densem& b, const densem& a);
void copy_densem_packed(densem_packed& b, const densem_packed& a);
void copy_ija(sparse_ija& b, const sparse_ija& a);
void copy_hashm(sparse_hashm& b, const sparse_hashm& a);

// Fills ia(1..n+1), ja(1..m), a(1..m) from the 3 x nslots table x, rows in
// slot order, no diagonal added; slots with an index above n are emptied in x
// and reported.
void hashia(mat1<double>& x, std::int64_t nslots, std::int32_t n, vec1<std::int64_t>& ia,
            vec1<std::int32_t>& ja, vec1<double>& a, std::int64_t m);

}  // namespace mv
