// Random groups with independent levels (G^-1 x I) and with levels related
// by an additive pedigree (G^-1 x A^-1).
#pragma once
#include <cstdint>

#include "reml/run_state.h"

namespace mv {

// Group of kind diagonal starting at effect e.
void add_diagonal_effect(run_state& rs, std::int32_t e);
// Group of kind add_animal, add_an_upg, add_an_upginb or add_sire (kind
// code 3 .. 6) starting at effect e; reads its pedigree file from where it
// stands. In round 1 the file's structure is checked (see pedigree_check.h);
// a later pass that reads other contents stops the run.
void add_additive_pedigree(run_state& rs, std::int32_t kind, std::int32_t e);

}  // namespace mv
