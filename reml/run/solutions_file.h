// The file "solutions" of a run.
#pragma once
#include "reml/run_state.h"

namespace mv {

// The file "solutions": one line per trait, effect and level.
void write_solutions(run_state& rs);

}  // namespace mv
