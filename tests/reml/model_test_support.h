// Test support for the estimation program's model: a scratch working
// directory with a model of its own, and a model read from text.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "reml/equations/records.h"
#include "reml/model/model_definition.h"
#include "reml/model/parameter_file.h"
#include "reml/run_state.h"
#include "runtime/text_in.h"
#include "tests/support/captured.h"
#include "tests/support/files.h"

namespace mv::test {

// The run's arrays as the main program sizes them, once the dialogue fields
// of rs are set and the model is read; info vectors 0, parameters 0; the
// point at the model's starting G blocks and R.
inline void allocate_run(run_state& rs) {
  const model_definition& m = rs.model;
  const std::int32_t npar = rs.residual_parameter_count;
  rs.info_vectors.allocate(npar, rs.key_last, 0.0);
  rs.point.residual_parameters.allocate(std::int64_t{rs.lactation_count} * npar, 0.0);
  rs.new_residual_parameters.allocate(std::int64_t{rs.lactation_count} * npar, 0.0);
  rs.point.random_covariance = m.random_covariance;
  rs.point.residual_covariance = m.residual_covariance;
  std::int64_t levels = 0;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) levels += m.effect_levels(e);
  rs.equation_count = m.trait_count * levels;
  rs.record_length = data_record_length(rs);
  rs.right_hand_side.allocate(rs.equation_count, 0.0);
  rs.solution.allocate(rs.equation_count, 0.0);
  rs.record.allocate(rs.record_length, m.effect_count, m.trait_count);
  rs.recorded_levels.allocate(m.effect_count);
  rs.relationship_inverse_hash.allocate(m.effect_count);
  rs.relationship_inverse_ija.allocate(m.effect_count);
  rs.pedigree_records.allocate(m.effect_count, 0);
  rs.relationship_order.allocate(m.effect_count, 0);
  rs.group_block_order.allocate(m.effect_count, 0);
  rs.residual_correlation.allocate(m.trait_count, m.trait_count, 0.0);
  rs.round = 1;
}

// A residual model of one class and one parameter (0 after allocate_run:
// every variance 1); the key and the class are read from column, which
// must hold 1 in every record.
inline void unit_residual_model(run_state& rs, std::int32_t column) {
  rs.key_column = column;
  rs.key_first = rs.key_last = 1;
  rs.lactation_count = 1;
  rs.lactation_column = column;
  rs.residual_parameter_count = 1;
}

// A model a test reads, and a run on it (which holds the model's open files).
struct test_model {
  model_definition md;
  run_state rs{md};

  // Reads the parameter file "param.txt" holding text (the console answers
  // with its name) into md, its files into rs.inputs.
  outcome read(const std::string& text) {
    write_file("param.txt", text);
    std::istringstream answer("param.txt\n");
    text_in console;
    console.attach(answer, "standard input");
    return run_captured([&] { read_parameter_file(console, md, rs.inputs); });
  }
  // The model read from text, a unit residual model on column and the run's
  // arrays; false when reading the model stops.
  bool start(const std::string& text, std::int32_t column) {
    if (read(text).stopped) return false;
    unit_residual_model(rs, column);
    allocate_run(rs);
    return true;
  }
};

// A scratch working directory (tests/support/files.h) for the life of the
// object, with a model of its own.
class model_dir : public scratch_dir, public test_model {};

// A parameter file: the given traits' observation columns, the weight line,
// the effect lines, the residual values and the random groups.
inline std::string model_text(std::int32_t traits, const std::string& observations,
                              const std::string& weight, const std::vector<std::string>& effects,
                              const std::string& residual, const std::string& groups = "") {
  std::string t = "DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n" + std::to_string(traits) +
                  "\nNUMBER_OF_EFFECTS\n" + std::to_string(effects.size()) + "\nOBSERVATION(S)\n" +
                  observations + "\nWEIGHT(S)\n" + weight + "\nEFFECTS:\n";
  for (const std::string& e : effects) t += e + "\n";
  return t + "RANDOM_RESIDUAL\n" + residual + "\n" + groups;
}

}  // namespace mv::test
