// Floating-point environment of the run: round to nearest, every exception
// masked (a division by zero gives an infinity and computation goes on).
#pragma once

namespace mv {
void set_fp_environment();
}
