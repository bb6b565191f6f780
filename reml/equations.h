// Building the mixed-model equations of a round: the data pass and the
// contributions of the random groups (inverse (co)variance block times the
// identity or the inverse relationship matrix of the group's pedigree).
#pragma once
#include <array>
#include <cstdint>

#include "reml/run_state.h"

namespace mv {

// Reads every record of rs.data_file (from where it stands) and adds its
// contributions to rs.mme_hash and rs.right_hand_side, counting
// rs.record_count; in round 1 writes the "read ... records" line, stops
// when the file has no record or no observed value, and marks the levels of
// add_animal and add_sire groups that have records (rs.recorded_levels). The
// caller has rewound the file, set up mme_hash and zeroed the right-hand side
// and record_count. A value that is not a number stops the run, and so does
// a pass that reads other contents than round 1's first (the file changed:
// " data file changed during the run: " and its name).
void data_pass(run_state& rs);

// A later pass of the round over the rewound data file reads the same
// records: reread_data_record reads the next into record_values, and
// expect_data_end follows the last; a file that ends before record_count
// records, holds more or other contents stops the run as data_pass does.
void reread_data_record(run_state& rs);
void expect_data_end(run_state& rs);

// Every random group's contributions (the group files are rewound here);
// a group of a kind without a builder (user_file, user_file_inv) writes
// "unimplemented random type" with its code and stops the run.
void add_random_effects(run_state& rs);

// Group of kind diagonal starting at effect e.
void add_diagonal_effect(run_state& rs, std::int32_t e);
// Group of kind add_animal, add_an_upg, add_an_upginb or add_sire (kind
// code 3 .. 6) starting at effect e; reads its pedigree file from where it
// stands. In round 1 the file's structure is checked (see pedigree_check.h);
// a later pass that reads other contents stops the run.
void add_additive_pedigree(run_state& rs, std::int32_t kind, std::int32_t e);
// Group of kind par_domin starting at effect e; reads its file from where it
// stands; a later pass that reads other contents stops the run.
void add_dominance_pedigree(run_state& rs, std::int32_t e);

// Scale factor of a dominance line for each of the 256 patterns of known
// ancestral subclasses.
void dominance_inverse_table(std::array<double, 256>& table);

}  // namespace mv
