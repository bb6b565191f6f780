// Rounding to a 4-byte real where a single-precision routine assigns a value
// that it evaluated in double precision.
#pragma once

namespace mv {

// The nearest 4-byte real, as a double. The barrier keeps the optimiser from
// folding the rounding into neighbouring double arithmetic.
inline double r4(double x) {
#if defined(__x86_64__) || defined(__i386__)
  float f = static_cast<float>(x);
  asm("" : "+x"(f));
  return f;
#else
  volatile float f = static_cast<float>(x);
  return f;
#endif
}

}  // namespace mv
