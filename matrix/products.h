// Matrix-vector products and scaling on the storage forms. The sparse
// products take the matrix as symmetric, stored by its upper triangle: a
// stored (i,j,v) adds v x(j) to y(i) and, for i < j, v x(i) to y(j);
// elements below the diagonal are ignored. The dense products use the full
// array.
#pragma once
#include "matrix/matrix_types.h"

namespace mv {

vec1<double> mult_hashm_vector(const sparse_hashm& a, const vec1<double>& x);
vec1<double> mult_vector_hashm(const vec1<double>& x, const sparse_hashm& a);
vec1<double> mult_ija_vector(const sparse_ija& a, const vec1<double>& x);
vec1<double> mult_vector_ija(const vec1<double>& x, const sparse_ija& a);
// A v and v' A; a vector whose length is not A's order stops the run.
vec1<double> mult_densem_vector(const densem& a, const vec1<double>& v);
vec1<double> mult_vector_densem(const vec1<double>& v, const densem& a);

// Every stored value multiplied by s.
void scale_densem(densem& a, double s);
void scale_hashm(sparse_hashm& a, double s);
void scale_ija(sparse_ija& a, double s);

}  // namespace mv
