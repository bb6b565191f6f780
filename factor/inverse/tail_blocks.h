// What the steps under a wide trailing block T share of its inverse Z_TT:
// the tail products (Z_TT q_T of the narrow columns that reach much of T, by
// one product as soon as Z_TT is known) and the tail copies (Z_TT on the
// rows of a block kept densely while the steps below it read them).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "factor/inverse/supernode_rows.h"
#include "factor/symbolic/relax.h"

namespace mv::blocked {

// Whether a narrow column reaching `reached` rows of a trailing block of
// `width` takes the tail products (tuning::tail_product_share).
inline bool takes_tail_product(double reached, double width) {
  return reached >= tuning::tail_product_share * width;
}

// Z_TT q_T for the narrow columns whose rows below reach a quarter or more
// of a wide trailing block T (q: the column's stored entries on T's rows,
// zeros elsewhere), all by one product as soon as Z_TT is known. Column by
// column those pairs cost a scattered read of Z each, far more than their
// share of the product.
struct tail_products {
  i32 first = 0;                // T's first column
  i64 len = 0;                  // its width
  std::vector<i32> column_of;   // factor column -> its column of y, -1 for none
  std::unique_ptr<double[]> y;  // len x columns

  const double* of(i32 c) const {
    if (column_of.empty() || column_of[c] < 0) return nullptr;
    return y.get() + static_cast<i64>(column_of[c]) * len;
  }
};

// The tail products of the trailing block from column fT (width s, Z_TT in
// the lower triangle of G) for the narrow supernodes (by_columns with
// blas_width) that reach enough of it; none when there are none or they
// would take more than tuning::tail_products_bytes.
tail_products make_tail_products(const supernode_view& v, const relaxed_supernodes& bl,
                                 i32 blas_width, i32 fT, i32 s, const double* G);

// Which blocks keep a tail copy (tail_view) of Z_TT on their rows in a
// wide trailing block T while the steps below them run. Read from T's long
// columns, each element of Z_TT costs a cache line of its own; the blocks
// under a block whose rows in T are few read them from its copy, which the
// processor's caches hold. A block keeps one when its rows in T are at most
// half those of the nearest keeping block above it (T's width for none),
// between tuning::tail_copy_min_rows and tail_copy_max_rows of them, and the
// steps below it read them at least twice over; its copy is made from the
// copy above it.
struct tail_copy_plan {
  i32 first = 0;               // T's first column; 0: no copies
  std::vector<char> keeps;     // of every block
  std::vector<i32> above;      // the nearest keeping block above, -1 none
  // Block B's rows in T (its top supernode's rows below from T on): s of them.
  const i32* rows_in_tail(const supernode_view& v, const relaxed_supernodes& bl, i32 B,
                          i64& s) const {
    const i32 t = bl.top(B);
    const i64 at = v.below_from(t, first);
    s = v.len(t) - v.width(t) - at;
    return s > 0 ? v.below(t) + at : nullptr;
  }
};

// The plan when the last supernode is a trailing block of
// tuning::tail_copy_min_width columns or more; none otherwise. parent_of
// gives the block of a block's first row below (-1 for none).
tail_copy_plan plan_tail_copies(const supernode_view& v, const relaxed_supernodes& bl,
                                i32 blas_width, const std::function<i32(i32)>& parent_of);

// One thread's tail copies: those of the keeping blocks above the current
// step, nearest last, and the places of the nearest one's rows.
class tail_copies {
 public:
  tail_copies(const supernode_view& v, const relaxed_supernodes& blocks,
              const tail_copy_plan& plan)
      : v_(v), blocks_(blocks), plan_(plan) {}

  // Makes the copies that block B's step reads current: those of the
  // keeping blocks above it (the nearest, at least: a thread may take up a
  // block away from the last one's subtree) and its own when it keeps one.
  void enter(i32 B);
  // The nearest copy; none (null z) when there is none.
  const tail_view& view() const { return view_; }

 private:
  struct copy {
    i32 block = -1;
    i64 s = 0;
    const i32* rows = nullptr;
    scratch<double> z;
  };
  // pos_ for the rows of copy c.
  void place_rows(const copy& c);
  // Block X's copy, from the last copy (whose rows hold X's) or else from T.
  void push(i32 X);

  const supernode_view& v_;
  const relaxed_supernodes& blocks_;
  const tail_copy_plan& plan_;
  std::vector<std::unique_ptr<copy>> copies_;  // copies_[0 .. depth_)
  i32 depth_ = 0;
  std::vector<i32> pos_;
  tail_view view_;
};

}  // namespace mv::blocked
