// All state of one estimation run, owned by the main program and passed by
// reference to every procedure that works on the run: the model description
// it reads (read-only), its open input files, the current point of the
// estimation and what the passes over the data build.
#pragma once
#include <cstdint>
#include <string>

#include "matrix/matrix_types.h"
#include "reml/model/model_definition.h"
#include "reml/model/model_inputs.h"
#include "reml/settings.h"
#include "runtime/array1.h"
#include "runtime/text_in.h"

namespace mv {

// One data record as the equations read it: the values of its line and
// what they decode to (decode_record, equations/records.h), a value the
// passes over the data fill record by record.
struct data_record {
  vec1<float> values;                // the line's values, record_length of them
  float weight = 0.0f;               // w, 1 without a weight column
  vec1<float> observations;          // trait_count: y, the missing code where missing
  mat1<std::int64_t> address;        // (effect_count+1) x trait_count: equation, 1 when absent
  mat1<float> multiplier;            // effect_count x trait_count: x, 0 when absent
  mat1<std::int32_t> level;          // effect_count x trait_count: level, 0 when absent
  std::int32_t key = 0;              // key of its information vector
  std::int32_t residual_class = 0;   // class of its residual-function parameters
  double variance = 0.0;             // exp(x_key' theta_class) of every observed trait
  mat1<double> residual_inverse;     // trait_count x trait_count: R_i^-1

  // Every array sized for the model, zero.
  void allocate(std::int32_t record_length, std::int32_t effects, std::int32_t traits) {
    address.allocate(effects + 1, traits, 0, "equation addresses");
    multiplier.allocate(effects, traits, 0.0f, "effect values");
    level.allocate(effects, traits, 0, "effect levels");
    observations.allocate(traits, 0.0f, "trait values");
    values.allocate(record_length, 0.0f, "data record");
    residual_inverse.allocate(traits, traits, 0.0, "record residual matrix");
  }
};

// One point of the estimation, a value the run owns and that can be kept and
// put back by assignment: the G blocks (covariance form, laid out like the
// model's starting blocks), R and the residual-function parameters.
struct estimates {
  slab_array random_covariance;      // neff slabs: the G blocks
  mat1<double> residual_covariance;  // ntr x ntr: R
  vec1<double> residual_parameters;  // L*npar: class l at (l-1)*npar+1 .. l*npar
};

struct run_state {
  explicit run_state(const model_definition& m) : model(m) {}

  const model_definition& model;  // the description, read-only once the reader filled it
  model_inputs inputs;            // the files the parameter file names, open

  // The current point: the starting values, then each trial a step moves it
  // to (or the accepted point, when a step is taken back).
  estimates point;

  // Residual-variance dialogue.
  std::int32_t key_column = 0;                // data column of the key covariable
  std::int32_t key_first = 0, key_last = 0;   // t1, t2: keys with an information vector
  std::int32_t lactation_count = 0;           // residual-variance classes, L
  std::int32_t lactation_column = 0;          // data column of a record's class
  std::int32_t residual_parameter_count = 0;  // npar per class
  std::string info_vector_file_name;          // name of the information-vector file

  mat1<double> info_vectors;             // npar x key_last: column k for key k
  vec1<double> new_residual_parameters;  // like point.residual_parameters: after the current step

  // Sizes, fixed before the round loop.
  std::int64_t equation_count = 0;  // trait_count x sum of effect_levels
  std::int32_t record_length = 0;   // values read per data record

  // The current data record, and the records read in the current round.
  data_record record;
  std::int64_t record_count = 0;

  // Sums of the round's data pass over its records: -sum ln det(w R_i^-1)
  // and y'(w R_i^-1)y, with their absolute terms (the size of the rounding).
  double record_logdet_sum = 0.0, record_yry_sum = 0.0, record_logdet_abs = 0.0;

  // The mixed-model equations.
  sparse_hashm mme_hash;       // upper triangle being built
  sparse_ija mme_ija;          // row-compressed copy handed to the sparse package
  vec1<double> right_hand_side;  // equation_count
  vec1<double> solution;         // equation_count

  // Per effect e (that starts a random group).
  vec1<sparse_hashm> relationship_inverse_hash;  // inverse relationship matrix, round 1
  vec1<sparse_ija> relationship_inverse_ija;     // its row-compressed copy (REML round)
  vec1<std::int64_t> pedigree_records;           // lines read in the current round
  vec1<std::int64_t> relationship_order;         // order used in ln det G
  vec1<std::int32_t> group_block_order;          // group_size x trait_count, 0 elsewhere
  // Round 1, per effect of an add_animal or add_sire group: 1 for each level
  // that has records (its pedigree must give it a line); empty otherwise.
  vec1<vec1<std::uint8_t>> recorded_levels;

  // G_e^-1 of every group, built from the point's G blocks by
  // g_inverse_blocks at the start of every round; laid out like them.
  slab_array g_inverse;

  std::int32_t max_block_square = 0;   // largest (group_size x trait_count)^2
  std::int32_t random_group_count = 0;
  std::int32_t parameter_count = 0;    // np

  mat1<double> ai_matrix, ai_matrix_copy;  // np x np
  mat1<double> residual_correlation;       // trait_count x trait_count

  double convergence = estimation::starting_measure,
         delta_convergence = estimation::starting_measure,
         residual_convergence = estimation::starting_measure,
         ai_gain = estimation::starting_measure,  // of the point the last step left
         converging_step = 0.0;                   // and its AI step's (reml_round_data)
  std::int32_t round = 0;  // 1 .. estimation::max_rounds

  // Saved by the REML round between calls: sum over groups of
  // -(group order) x ln det of the inverse relationship matrix (round 1).
  double relationship_logdet_sum = 0.0;

  // Open files of the run: the data file (unit 50), re-read every round,
  // and the information-vector file (unit 501).
  text_in data_file;
  text_in info_vector_file;
};

}  // namespace mv
