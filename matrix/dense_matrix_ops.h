// The dense matrix operations of the library in one include.
#pragma once
#include "matrix/dense_cholesky.h"
#include "matrix/dense_ginv.h"
#include "matrix/dense_lu_eigen.h"
#include "matrix/dense_product.h"
#include "matrix/dense_repair.h"
#include "matrix/dense_util.h"
#include "matrix/eigen_fix.h"
#include "matrix/lapack.h"
