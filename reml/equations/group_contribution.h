// The contribution of one pair of levels of a random group to the
// mixed-model equations: scale x the group's inverse (co)variance block at
// the equations of level la (rows) and level lb (columns) of its effects.
#pragma once
#include <cstdint>

#include "reml/run_state.h"

namespace mv {

// Adds scale x Gi(i ntr + t1, j ntr + t2) at (equation of effect e+i, level la,
// trait t1; equation of effect e+j, level lb, trait t2) for every effect pair
// i, j of the group starting at e and every trait pair; with present_only,
// only where both effects are present for their traits.
void add_group_contribution(run_state& rs, std::int32_t e, std::int64_t la, std::int64_t lb,
                            double scale, bool present_only);
// Fetches the hash slots where those elements' searches start, so that the
// adds of several pairs wait for memory side by side.
void prefetch_group_contribution(run_state& rs, std::int32_t e, std::int64_t la, std::int64_t lb,
                                 bool present_only);

}  // namespace mv
