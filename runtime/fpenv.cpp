#include "runtime/fpenv.h"

#include <cfenv>

namespace mv {

void set_fp_environment() {
  // Doubles are evaluated in SSE registers (53-bit mantissa) on x86-64.
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__GLIBC__)
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

}  // namespace mv
