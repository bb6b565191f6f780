// One step of the blocked inverse: the block of Z of one supernode (or of
// one block of relaxed supernodes) from the block of Z on its rows below.
// For a supernode J with columns J and the rows R below them, the stored form
// S_JJ = -M_JJ (strictly lower), V = S_RJ = -M_RJ and T = I + M_JJ unit
// lower, the recursion Z L1 = L1^-T D+ gives
//   Z_RJ = Z_RR V T^-1
//   Z_JJ = T^-T D+ T^-1 + T^-T V' Z_RJ
// where Z_RR is already known when the supernodes are taken from the last.
#pragma once
#include <cstdint>
#include <vector>

#include "factor/dense/dense_area.h"
#include "factor/inverse/supernode_rows.h"
#include "factor/inverse/tail_blocks.h"
#include "factor/symbolic/relax.h"

namespace mv::blocked {

// What the supernodes of one inverse share: the factor, which each
// supernode's step overwrites in its own columns only, and the settings.
struct inverse_shared {
  supernode_view& v;
  i32 blas_width;
  dense_area* area;           // for the trailing block, when given
  i64 ahead = 0;              // elements fetched ahead when reading Z
  std::vector<char> zeroed;   // pivots zeroed by the factorisation
  relaxed_supernodes blocks;  // the steps' units
  i32 tail_width = 0;         // trailing blocks from this width make tail products
  tail_products tail;
  tail_copy_plan copies;
};

// The step of one block of supernodes, with its own work arrays: one per
// thread.
class blocked_inverse {
 public:
  explicit blocked_inverse(inverse_shared& sh)
      : v_(sh.v), diag_(sh.v.diag), blas_width_(sh.blas_width), area_(sh.area), ahead_(sh.ahead),
        zeroed_(sh.zeroed), blocks_(sh.blocks), tail_width_(sh.tail_width), tail_(sh.tail),
        plan_(sh.copies), copies_(sh.v, sh.blocks, sh.copies) {}

  void step_block(i32 B);

 private:
  // Narrow supernodes: the column recursion (by_columns).
  void by_loops(i32 J);
  // Row R[a] of column c, and rows R[a], R[a + 1] at once.
  void add_z_column(const double* zc, const i32* rel, const double* q, double* rr, i64 a,
                    i64 r) const;
  void add_z_columns(const double* z0, const double* z1, const i32* rel, const double* q,
                     double* rr, i64 a, i64 r) const;
  // Wide supernodes with rows below (and small roots) through BLAS.
  void by_blas(i32 J);
  // The trailing dense block: its inverse as one dense inverse.
  void invert_trailing_block(i32 J);
  // A relaxed block through BLAS.
  void by_blas_merged(i32 B);
  // The block's stored form into G (below its diagonal), by column blocks
  // on the threads for `bytes` (tuning::threaded_pass_bytes).
  void load_block(i32 fJ, i32 w, double* G, double bytes) const;
  // Z_JJ from G and Z_RJ from P into the factor's columns of J, zeros at
  // zeroed pivots' rows and columns.
  void store_block(i32 fJ, i32 w, i64 r, const i32* R, const double* G, const double* P,
                   double bytes);
  const double* dense_block(i32 w, i64 r, const i32* R, double* G, const double* dplus,
                            const double* V, double* T);

  supernode_view& v_;
  view1<double> diag_;
  i32 blas_width_;
  dense_area* area_;
  i64 ahead_;
  const std::vector<char>& zeroed_;
  const relaxed_supernodes& blocks_;
  i32 tail_width_;
  tail_products& tail_;
  const tail_copy_plan& plan_;
  tail_copies copies_;
  row_groups groups_;
  // Work arrays, named after what they hold for the current step (J its
  // columns, R its rows below).
  scratch<double> r_below_;  // by_loops: r on R
  scratch<double> r_block_;  // by_loops: r on J
  scratch<double> s_below_;  // V = S_RJ, the stored form on R
  scratch<double> z_below_block_;  // P, then Z_RJ
  scratch<double> z_block_;  // G: the stored form of J's block, then Z_JJ
  scratch<double> t_unit_;   // T = I + M_JJ
  scratch<double> t_v_z_;    // T^-T V' Z_RJ
  scratch<double> z_below_;  // Z_RR
  scratch<double> d_plus_;   // D+ of a merged block's columns
  std::vector<i32> columns_, at_;  // a merged block's columns; panel row of a factor row
};

}  // namespace mv::blocked
