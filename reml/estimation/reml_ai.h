// The average-information matrix y_p' P y_q, with y_p = V_p P y the working
// variable of parameter p.
#pragma once
#include <cstdint>

#include "reml/estimation/reml_params.h"
#include "reml/run_state.h"

namespace mv {

// The record's working variables and their products and right-hand sides.
void record_working_variables(run_state& rs, reml_round_data& rd);
// After the pass: the equations again, one solve per parameter, the AI matrix.
void average_information(run_state& rs, reml_round_data& rd);

// The level of effect e (first of its group or a later one) for trait t in
// the current record, read from the record as the equations read it; only
// asked for effects present in the record.
std::int64_t record_level(const run_state& rs, std::int32_t e, std::int32_t t);

}  // namespace mv
