// KELMU90: the one door to the sparse factorisation package. It keeps one
// factorisation of a symmetric row-compressed matrix between calls, runs the
// ordering, symbolic and numeric steps when they are due, and grows the
// package's work storage to exactly what the package asks for.
//
// Operation words: "factorize", "solve", "inv_fact_mult", "fact_mult",
// "inverse"/"invert", "reset", "det", "ldet", "statistics" (first three
// letters matter, case-sensitive; the two *_mult words whole).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "matrix/matrix_types.h"
#include "runtime/array1.h"

namespace mv {

// A vector argument of n elements at a fixed stride: a whole vec1, or a row or
// column of a mat1. Absent when not given; a given vector of no elements (for
// a matrix of order 0) is present.
template <class T>
struct vec_arg {
  using elem = std::remove_const_t<T>;
  T* data = nullptr;
  std::int64_t size = 0;
  std::int64_t stride = 1;
  bool present = false;

  vec_arg() = default;
  vec_arg(T* first, std::int64_t n, std::int64_t step = 1)
      : data(first), size(n), stride(step), present(true) {}
  vec_arg(vec1<elem>& v) : data(v.data()), size(v.size()), present(true) {}  // NOLINT: implicit by design
  template <class U = T, class = std::enable_if_t<std::is_const_v<U>>>
  vec_arg(const vec1<elem>& v) : data(v.data()), size(v.size()), present(true) {}  // NOLINT
  // Row i of a column-major matrix.
  template <class M>
  static vec_arg row(M& m, std::int64_t i) { return vec_arg(m.data() + (i - 1), m.cols(), m.rows()); }
  // Column j of a column-major matrix.
  template <class M>
  static vec_arg column(M& m, std::int64_t j) { return vec_arg(m.data() + (j - 1) * m.rows(), m.rows()); }

  bool given() const { return present; }
  T& operator()(std::int64_t i) const { return data[(i - 1) * stride]; }
};

// The optional arguments of one KELMU90 call; absent ones stay default.
// Use designated initialisers: {.rank = &r, .rs8 = rhs, .sol8 = sol}.
struct kelmu90_args {
  vec_arg<const float> rs{};               // right-hand side, 4-byte form
  vec_arg<float> sol{};                    // result, 4-byte form
  double* det = nullptr;                   // result of "det" / "ldet"
  std::optional<std::int32_t> verbosity{};   // 0: quiet; >0 growth; >1 times; >2 sizes
  std::optional<std::int64_t> memory_limit{};  // largest store in words; absent: no limit
  std::int64_t* rank = nullptr;            // nonzero pivots of the latest factorisation
  vec_arg<const double> rs8{};             // right-hand side, 8-byte form
  vec_arg<double> sol8{};                  // result, 8-byte form
};

// The one held factorisation and the package's work storage. The program uses
// the process-wide instance kelmu90_shared(); tests may create their own.
class kelmu90_state {
 public:
  kelmu90_state();
  ~kelmu90_state();
  kelmu90_state(const kelmu90_state&) = delete;
  kelmu90_state& operator=(const kelmu90_state&) = delete;

  // -1 nothing held; 0 store only; 1 ordering and symbolic structure; 2 numeric factor.
  std::int32_t factor_state() const { return factor_state_; }
  // Order of the matrix that factor_state refers to.
  std::int32_t factor_n() const { return factor_n_; }
  // Size of the work storage in 4-byte words, as told to the package.
  std::int64_t memory_words() const { return memory_words_; }
  // Nonzero pivots of the latest numeric factorisation.
  std::int64_t factor_rank() const { return factor_rank_; }
  // Numeric factorisations served by the factor kept across "inverse".
  std::int64_t factor_reuses() const;

  struct impl;

 private:
  friend void KELMU90(kelmu90_state&, std::string_view, sparse_ija&, const kelmu90_args&);
  friend void kelmu90_order_ahead(kelmu90_state&, const sparse_ija&);
  std::int32_t factor_state_ = -1;
  std::int32_t factor_n_ = 0;
  std::int64_t memory_words_ = 100;
  std::int64_t factor_rank_ = 0;
  std::unique_ptr<impl> p_;  // work store and the package's own state
};

// The program's one shared factorisation.
kelmu90_state& kelmu90_shared();

// Runs one operation on the shared factorisation / on a given one.
void KELMU90(std::string_view operation, sparse_ija& a, const kelmu90_args& args = {});
void KELMU90(kelmu90_state& state, std::string_view operation, sparse_ija& a,
             const kelmu90_args& args = {});

// Starts ordering the pattern of a matrix that a later call will factorise,
// on another thread, when the environment grants the BLAS more than one
// thread (blas_threads_granted); otherwise nothing. Results, the ordering
// file and the statistics' counts are those without it.
void kelmu90_order_ahead(kelmu90_state& state, const sparse_ija& a);
void kelmu90_order_ahead(const sparse_ija& a);

// The same with only the 8-byte vectors given.
void kelmu90_r8(std::string_view operation, sparse_ija& a, vec_arg<const double> rs8,
                vec_arg<double> sol8);

}  // namespace mv
