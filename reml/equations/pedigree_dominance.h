// Random groups of parental dominance (G^-1 x the inverse dominance
// relationship matrix of the parental subclasses).
#pragma once
#include <array>
#include <cstdint>

#include "reml/run_state.h"

namespace mv {

// Group of kind par_domin starting at effect e; reads its file from where it
// stands; a later pass that reads other contents stops the run.
void add_dominance_pedigree(run_state& rs, std::int32_t e);

// Scale factor of a dominance line for each of the 256 patterns of known
// ancestral subclasses.
void dominance_inverse_table(std::array<double, 256>& table);

}  // namespace mv
