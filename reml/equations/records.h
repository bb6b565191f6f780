// Decoding of one data record into the quantities of the mixed-model
// equations, and the numbering of the equations.
#pragma once
#include <cstdint>

#include "reml/run_state.h"

namespace mv {

// Values read per data record: the largest data column the model uses
// (weight, observations, effects, nesting columns, key and class columns).
// Stops when a column addresses no value, an effect has no level, or an
// effect of a random group has fewer levels than the group's first effect.
std::int32_t data_record_length(const run_state& rs);

// rs.record's weight (1.0 without a weight column) and observations; a
// negative weight is a bad value of the data file.
void record_observations(run_state& rs);

// rs.record's address, multiplier and level of every effect and trait; an
// absent or missing effect gets address 1, multiplier 0 and level 0. Stops on
// an unknown effect kind, a negative nesting column or a level that is not a
// whole number in 1 .. levels.
void record_addresses(run_state& rs);

// The record just read into rs.record.values, decoded: its observations,
// its addresses, then its R_i^-1 (set_record_residual), each step stopping
// the run as it says.
void decode_record(run_state& rs);

// Equation of level l of effect e for trait t:
// trait_count x (levels of effects 1 .. e-1 + l - 1) + t.
std::int64_t equation_number(const run_state& rs, std::int32_t e, std::int64_t l, std::int32_t t);

}  // namespace mv
