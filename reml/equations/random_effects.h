// The random groups' part of a round's equations: the contributions of
// every group (its inverse (co)variance block times the identity or the
// inverse relationship matrix of its pedigree), by the kind of the group.
#pragma once
#include "reml/run_state.h"

namespace mv {

// Every random group's contributions (the group files are rewound here);
// a group of a kind without a builder (user_file, user_file_inv) writes
// "unimplemented random type" with its code and stops the run.
void add_random_effects(run_state& rs);

}  // namespace mv
