// The data pass of a round: every record's contributions to the mixed-model
// equations, and the later passes of the round over the same records.
#pragma once
#include "reml/run_state.h"

namespace mv {

class data_coverage;

// Reads every record of rs.data_file (from where it stands) and adds its
// contributions to rs.mme_hash and rs.right_hand_side, counting
// rs.record_count; in round 1 writes the "read ... records" line, stops
// when the file has no record or no observed value, and marks the levels of
// add_animal and add_sire groups that have records (rs.recorded_levels). The
// caller has rewound the file, set up mme_hash and zeroed the right-hand side
// and record_count. A value that is not a number stops the run, and so does
// a pass that reads other contents than round 1's first (the file changed:
// " data file changed during the run: " and its name). Every record is also
// added to `coverage` when one is given.
void data_pass(run_state& rs, data_coverage* coverage = nullptr);

// A later pass of the round over the rewound data file reads the same
// records: reread_data_record reads the next into rs.record.values, and
// expect_data_end follows the last; a file that ends before record_count
// records, holds more or other contents stops the run as data_pass does.
void reread_data_record(run_state& rs);
void expect_data_end(run_state& rs);

}  // namespace mv
