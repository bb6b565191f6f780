// The description of the mixed model: data file, traits, effects and their
// data columns, random groups with their kinds, file names and starting
// (co)variance blocks, and the starting residual (co)variance matrix. Filled
// once by the parameter-file reader, then handed to what reads it as a
// const reference; the estimates of the rounds are the run's own
// (run_state's point).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/allocation.h"
#include "runtime/array1.h"

namespace mv {

// Largest order of one random group's (co)variance block.
inline constexpr std::int32_t maxcorr = 50;

// Kind codes of the effect that starts a random group (`random_kind`).
enum random_kind_code : std::int32_t {
  kind_fixed = 1,
  kind_diagonal = 2,
  kind_add_animal = 3,
  kind_add_an_upg = 4,
  kind_add_an_upginb = 5,
  kind_add_sire = 6,
  kind_par_domin = 7,
  kind_user_file = 8,
  kind_user_file_inv = 9,
};

// Whether the equations of a group of this kind leave out an (effect, trait)
// pair that is absent (effect column 0): the additive pedigrees do; diagonal
// and dominance groups give every pair its equations.
inline bool leaves_out_absent_pairs(std::int32_t kind) {
  return kind >= kind_add_animal && kind <= kind_add_sire;
}

// Effect kinds (`effect_kind`); a kind word the reader does not know gets
// effect_kind_unknown.
inline constexpr std::int32_t effect_cross_classified = 0;
inline constexpr std::int32_t effect_covariable = 1;
inline constexpr std::int32_t effect_kind_unknown = -1;

// neff slabs of maxcorr x maxcorr 8-byte reals; slab e is column-major with
// leading dimension maxcorr, element (e, i, j) is row i, column j.
class slab_array {
 public:
  static constexpr std::int64_t slab_size = std::int64_t{maxcorr} * maxcorr;

  void allocate(std::int64_t slabs) {
    const std::int64_t n = slabs > 0 ? slabs : 0;
    allocate_sized("random (co)variance blocks", n, slab_size, sizeof(double),
                   static_cast<std::int64_t>(v_.capacity()),
                   [&] { v_.assign(static_cast<std::size_t>(n * slab_size), 0.0); });
    n_ = n;
  }
  void fill(double value) { v_.assign(v_.size(), value); }
  std::int64_t slabs() const { return n_; }
  double& operator()(std::int64_t e, std::int64_t i, std::int64_t j) {
    return v_[static_cast<std::size_t>((e - 1) * slab_size + (i - 1) + (j - 1) * maxcorr)];
  }
  double operator()(std::int64_t e, std::int64_t i, std::int64_t j) const {
    return v_[static_cast<std::size_t>((e - 1) * slab_size + (i - 1) + (j - 1) * maxcorr)];
  }
  // First element of slab e.
  double* slab(std::int64_t e) { return v_.data() + (e - 1) * slab_size; }
  const double* slab(std::int64_t e) const { return v_.data() + (e - 1) * slab_size; }
  std::vector<double>& vec() { return v_; }
  const std::vector<double>& vec() const { return v_; }

 private:
  std::vector<double> v_;
  std::int64_t n_ = 0;
};

struct model_definition {
  std::string parameter_file_name;  // answer to the prompt, without its blanks around
  std::string data_file_name;       // first word of the line after DATAFILE, whole
  std::int32_t trait_count = 0;     // ntr
  std::int32_t effect_count = 0;    // neff
  vec1<std::int32_t> observation_column;  // ntr: data column of each trait
  std::int32_t weight_column = 0;         // 0 = no weights
  std::int32_t missing_value = 0;         // code of a missing value / absent effect
  mat1<std::int32_t> effect_column;       // neff x ntr; 0 = absent for that trait
  vec1<std::int32_t> effect_levels;       // neff
  vec1<std::int32_t> effect_kind;         // neff: 0 cross-classified, 1 covariable
  mat1<std::int32_t> nested_column;       // neff x ntr; 0 = not nested
  vec1<std::int32_t> random_kind;         // neff: random_kind_code, 1 = fixed
  vec1<std::int32_t> group_size;          // neff: effects in the group starting here
  vec1<std::string> random_file_name;     // neff
  mat1<double> residual_covariance;       // ntr x ntr: the starting R
  slab_array random_covariance;           // neff slabs: the starting G blocks
};

}  // namespace mv
