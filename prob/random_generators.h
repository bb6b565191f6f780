// Random numbers: L'Ecuyer's combined multiplicative congruential generator,
// split into 32 virtual generators (L'Ecuyer and Cote), and the
// single-precision deviates of Ahrens and Dieter drawn from it.
//
// Rounding of the 4-byte routines: every expression is evaluated in double
// precision and rounded to a 4-byte real where it is assigned. A value that
// leaves a routine unrounded (RANDOM_UNIFORM, STD_NORMAL) is returned as a
// double; a caller keeping it in a 4-byte variable rounds it there.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/array1.h"

namespace mv {

// (a * s) mod m without overflow; stops the run unless 0 < a < m, 0 < s < m.
std::int32_t MLTMOD(std::int32_t a, std::int32_t s, std::int32_t m);
// Position of the last non-blank character; 0 for a blank or empty text.
std::int32_t LEN_NONBLANK(std::string_view text);
// A seed pair for SET_ALL_SEEDS made from a phrase.
void PHRASE_TO_SEEDS(std::string_view phrase, std::int32_t& seed1, std::int32_t& seed2);

// The generator state of the whole library. One program-wide instance
// (default_random_generators()); tests make fresh ones.
class random_generators {
 public:
  static constexpr int numg = 32;  // virtual generators

  // Generators and seeds.
  void INIT_GENERATOR_CONSTANTS();
  bool RNG_INITIALISED() const { return generators_initialised_; }
  void RNG_SET_INITIALISED(bool value) { generators_initialised_ = value; }
  void RNG_SEEDED(bool& seeded) const { seeded = seeds_set_; }
  void GET_CURRENT_GENERATOR(std::int32_t& g) const { g = current_generator_; }
  void SETCGN(std::int32_t g);
  void SET_ALL_SEEDS(std::int32_t iseed1, std::int32_t iseed2);
  void INITGN(std::int32_t isdtyp);
  void SETSD(std::int32_t iseed1, std::int32_t iseed2);
  void GETSD(std::int32_t& iseed1, std::int32_t& iseed2) const;
  // Next value of the current generator, uniform on 1..2147483562.
  std::int32_t NEXT_RANDOM_INT();
  // NEXT_RANDOM_INT times 2^-31, exact; in (0, 1) also when rounded to 4 bytes.
  double RANDOM_UNIFORM();

  // Standard deviates.
  double STD_NORMAL();
  float STD_EXPONENTIAL();
  float STD_GAMMA(float a);
  float GEN_NORMAL_SD(float av, float sd);
  float GEN_GAMMA(float a, float r);
  float GENCHI(float df);
  float GENUNF(float low, float high);
  std::int32_t IGNUIN(std::int32_t low, std::int32_t high);

  // Single-precision multivariate normal (covm is overwritten by its factor).
  void GEN_MV_NORMAL_SINGLE(const vec1<float>& meanv, mat1<float>& covm, std::int32_t p,
                            vec1<float>& x);
  void GEN_MV_NORMAL_FROM_PARM(const vec1<float>& parm, vec1<float>& x, vec1<float>& work);

 private:
  // Stops the run when the constants are not set yet.
  void require_initialised(std::string_view routine) const;

  std::int32_t m1_ = 0, m2_ = 0, a1_ = 0, a2_ = 0, a1w_ = 0, a2w_ = 0, a1vw_ = 0, a2vw_ = 0;
  std::array<std::int32_t, numg> initial_seed1_{}, initial_seed2_{};
  std::array<std::int32_t, numg> block_seed1_{}, block_seed2_{};
  std::array<std::int32_t, numg> current_seed1_{}, current_seed2_{};
  bool generators_initialised_ = false;
  bool seeds_set_ = false;
  std::int32_t current_generator_ = 1;

  // Set-up values STD_GAMMA keeps between calls (4-byte values held in
  // doubles). GD's b and GS's b are kept apart so that neither method
  // leaves a stale value for the other.
  struct gamma_setup {
    double aa = 0, aaa = 0, s2 = 0, s = 0, d = 0, q0 = 0, b = 0, si = 0, c = 0;
    double b_gs = 0;
  } gamma_;
};

// The program-wide generator state.
random_generators& default_random_generators();

// LINPACK's column Cholesky factor A = R'R of a 4-byte matrix: R replaces the
// upper triangle of a (leading order n); info = 0, or the order of the first
// leading minor that is not positive.
void CHOLESKY_SINGLE(mat1<float>& a, std::int32_t n, std::int32_t& info);
// Fills parm (p(p+3)/2 + 1 values): p, the mean, the factor R by rows.
void SETGMN(const vec1<float>& meanv, mat1<float>& covm, std::int32_t p, vec1<float>& parm);

}  // namespace mv
