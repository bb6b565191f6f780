// Rounding to a 4-byte real where a single-precision routine assigns a value
// that it evaluated in double precision.
#pragma once

namespace mv {

// The nearest 4-byte real, as a double. The empty asm keeps the optimiser
// from folding the rounding into neighbouring double arithmetic.
inline double r4(double x) {
  float f = static_cast<float>(x);
  asm("" : "+x"(f));
  return f;
}

}  // namespace mv
