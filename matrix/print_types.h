// Printing of the storage forms on standard output, for small systems.
#pragma once
#include <string_view>

#include "matrix/matrix_types.h"

namespace mv {

// Row by row with "(10F12.4)".
void print_densem(const densem& a);
void print_densem_packed(const densem_packed& a);
// Option beginning with "int": one "(2i8,f12.4)" line per element (hash:
// occupied slots in slot order); otherwise the dense symmetric table.
void print_hashm(const sparse_hashm& a, std::string_view option = {});
void print_ija(const sparse_ija& a, std::string_view option = {});
// One "(20f8.2)" record per column of x.
void print_real4_array(const mat1<float>& x);

}  // namespace mv
