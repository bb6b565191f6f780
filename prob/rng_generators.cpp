// The combined generator of L'Ecuyer (1988) with the splitting facilities of
// L'Ecuyer and Cote (1991): 32 virtual generators 2^50 values apart, each
// split into blocks of 2^30 values.
#include <cstdint>
#include <string_view>

#include "prob/random_generators.h"
#include "runtime/format.h"

namespace mv {

// A single instance is created on the first call and shared by every caller after that, so its
// seeds and current generator persist between calls.
random_generators& default_random_generators() {
  static random_generators state;
  return state;
}

// SET_ALL_SEEDS and NEXT_RANDOM_INT call this on demand. INITGN, SETSD and GETSD stop the run if
// it has not been called.
void random_generators::INIT_GENERATOR_CONSTANTS() {
  m1_ = 2147483563;
  m2_ = 2147483399;
  a1_ = 40014;
  a2_ = 40692;
  a1w_ = 1033780774;  // a1^(2^30) mod m1
  a2w_ = 1494757890;  // a2^(2^30) mod m2
  a1vw_ = 2082007225;  // a1^(2^50) mod m1
  a2vw_ = 784306273;   // a2^(2^50) mod m2
  RNG_SET_INITIALISED(true);
}

void random_generators::require_initialised(std::string_view routine) const {
  if (RNG_INITIALISED()) return;
  const std::string name(routine);
  write_free(" " + name + " called before random number generator ", " initialized -- abort!");
  stop_run(" " + name + " called before random number generator initialized");
}

void random_generators::SETCGN(std::int32_t g) {
  if (g < 1 || g > numg) {
    write_free(" Generator number out of range in SETCGN:", " Legal range is 1 to ", numg,
               " -- ABORT!");
    stop_run(" Generator number out of range in SETCGN");
  }
  current_generator_ = g;
}

void random_generators::SET_ALL_SEEDS(std::int32_t iseed1, std::int32_t iseed2) {
  if (!RNG_INITIALISED()) INIT_GENERATOR_CONSTANTS();
  // Initial seeds of generators 1..32, each 2^50 values after the one before.
  // They are all formed before the state changes, so that a pair MLTMOD
  // rejects leaves the generators as they were.
  std::array<std::int32_t, numg> s1{}, s2{};
  s1[0] = iseed1;
  s2[0] = iseed2;
  for (int g = 1; g < numg; ++g) {
    s1[g] = MLTMOD(a1vw_, s1[g - 1], m1_);
    s2[g] = MLTMOD(a2vw_, s2[g - 1], m2_);
  }
  seeds_set_ = true;
  // INITGN works on current_generator_, so each generator is selected in turn and the caller's
  // choice is restored afterwards.
  const std::int32_t keep = current_generator_;
  initial_seed1_ = s1;
  initial_seed2_ = s2;
  for (std::int32_t g = 1; g <= numg; ++g) {
    current_generator_ = g;
    INITGN(-1);
  }
  current_generator_ = keep;
}

// isdtyp -1 restarts at the initial seed, 1 moves the block seed 2^30 values ahead, and 0 restarts
// the current block. In each accepted case, the current seeds then start at the block seeds.
void random_generators::INITGN(std::int32_t isdtyp) {
  require_initialised("INITGN");
  const int g = current_generator_ - 1;
  if (isdtyp == -1) {
    block_seed1_[g] = initial_seed1_[g];
    block_seed2_[g] = initial_seed2_[g];
  } else if (isdtyp == 1) {
    block_seed1_[g] = MLTMOD(a1w_, block_seed1_[g], m1_);
    block_seed2_[g] = MLTMOD(a2w_, block_seed2_[g], m2_);
  } else if (isdtyp != 0) {
    stop_run("ISDTYP NOT IN RANGE");
  }
  current_seed1_[g] = block_seed1_[g];
  current_seed2_[g] = block_seed2_[g];
}

void random_generators::SETSD(std::int32_t iseed1, std::int32_t iseed2) {
  require_initialised("SETSD");
  // A seed outside 1..m-1 of its component would stick the generator at 0.
  if (iseed1 < 1 || iseed1 > m1_ - 1 || iseed2 < 1 || iseed2 > m2_ - 1) {
    write_free(" Seed out of range in SETSD:", " ISEED1 = ", iseed1, " ISEED2 = ", iseed2);
    write_free(" Legal ranges are 1 to ", m1_ - 1, " and 1 to ", m2_ - 1, " -- ABORT!");
    stop_run(" Seed out of range in SETSD");
  }
  // Only the current generator's initial seeds change. INITGN(-1) then restarts its block and
  // current seeds from them.
  const int g = current_generator_ - 1;
  initial_seed1_[g] = iseed1;
  initial_seed2_[g] = iseed2;
  INITGN(-1);
}

void random_generators::GETSD(std::int32_t& iseed1, std::int32_t& iseed2) const {
  require_initialised("GETSD");
  iseed1 = current_seed1_[current_generator_ - 1];
  iseed2 = current_seed2_[current_generator_ - 1];
}

std::int32_t random_generators::NEXT_RANDOM_INT() {
  if (!RNG_INITIALISED()) INIT_GENERATOR_CONSTANTS();
  // A first draw made without any seeding uses this fixed pair to seed every generator.
  if (!seeds_set_) SET_ALL_SEEDS(1234567890, 123456789);
  const int g = current_generator_ - 1;
  std::int32_t s1 = current_seed1_[g];
  std::int32_t s2 = current_seed2_[g];
  // s1 = a1 s1 mod m1 by Schrage's decomposition m1 = 40014 * 53668 + 12211.
  std::int32_t k = s1 / 53668;
  // Since s1 < m1, the product stays below 40014 x 53668 < 2^31 and k x 12211 is smaller still, so
  // no step overflows 32 bits. A negative result is exactly one m1 short.
  s1 = a1_ * (s1 - k * 53668) - k * 12211;
  if (s1 < 0) s1 += m1_;
  // s2 = a2 s2 mod m2, with m2 = 40692 * 52774 + 3791.
  k = s2 / 52774;
  s2 = a2_ * (s2 - k * 52774) - k * 3791;
  if (s2 < 0) s2 += m2_;
  current_seed1_[g] = s1;
  current_seed2_[g] = s2;
  // s1 - s2 lies between -(m2 - 2) and m1 - 2, and adding m1 - 1 to values below 1 maps the result
  // into 1 .. m1 - 1; e.g. s1 = s2 gives m1 - 1.
  std::int32_t z = s1 - s2;
  if (z < 1) z += m1_ - 1;
  return z;
}

double random_generators::RANDOM_UNIFORM() {
  return static_cast<double>(NEXT_RANDOM_INT()) * 4.656613057e-10f;  // 2^-31
}

std::int32_t MLTMOD(std::int32_t a, std::int32_t s, std::int32_t m) {
  // Any a or s outside 1 .. m-1, such as a zero seed, stops the run before a residue is formed.
  if (!(a > 0 && a < m && s > 0 && s < m)) {
    write_free(" A, M, S out of order in MLTMOD - ABORT!");
    write_free(" A = ", a, " S = ", s, " M = ", m);
    write_free(" MLTMOD requires: 0 < A < M; 0 < S < M");
    stop_run(" A, M, S out of order in MLTMOD - ABORT!");
  }
  // The residue is exact in 64 bits: a, s < 2^31.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(a) * s % m);
}

std::int32_t LEN_NONBLANK(std::string_view text) {
  // Scans from the end, so an empty or all-blank text gives 0.
  for (std::size_t i = text.size(); i > 0; --i)
    if (text[i - 1] != ' ') return static_cast<std::int32_t>(i);
  return 0;
}

void PHRASE_TO_SEEDS(std::string_view phrase, std::int32_t& seed1, std::int32_t& seed2) {
  static constexpr std::string_view table =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
      "!@#$%^&*()_+[];:'\"<>?,./";
  static constexpr std::int32_t twop30 = 1073741824;
  static constexpr std::int32_t shift[5] = {1, 64, 4096, 262144, 16777216};  // 64^(j-1)
  // A phrase that is empty or all blank leaves these starting values unchanged.
  seed1 = 1234567890;
  seed2 = 123456789;
  const std::int32_t n = LEN_NONBLANK(phrase);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::size_t pos = table.find(phrase[static_cast<std::size_t>(i)]);
    // A character's code is its table position plus one, taken mod 64, with 0 (absent or wrapped)
    // replaced by 63, so every code lies in 1 .. 63.
    std::int32_t ichr = pos == std::string_view::npos ? 0 : static_cast<std::int32_t>(pos + 1) % 64;
    if (ichr == 0) ichr = 63;
    std::int32_t v[5];
    for (int j = 0; j < 5; ++j) {
      // Example: code 1 gives v = 63, 62, 61, 60, 59.
      v[j] = ichr - (j + 1);
      if (v[j] < 1) v[j] += 63;
    }
    for (int j = 0; j < 5; ++j) {
      // Each seed stays below 2^30 and each term is at most 16777216 x 63 < 2^30, so the sum fits
      // in 32 bits before the reduction. seed2 takes the same values in reverse order.
      seed1 = (seed1 + shift[j] * v[j]) % twop30;
      seed2 = (seed2 + shift[j] * v[4 - j]) % twop30;
    }
  }
}

}  // namespace mv
