/*
 * Checks the two-congruence random number generators: the default stream, the seeds after k draws,
 * the 32 virtual generators and their blocks, the stop messages, and the phrase-to-seed helpers.
 * Each test builds its own `random_generators`, except the last, which checks that
 * `default_random_generators()` returns one shared object. Exact values are checked against a
 * reference recursion written inline, or against `modpow` of the test constants `a1`, `a2`, `m1`,
 * `m2`. Error cases capture the console and expect `run_stopped`, with the exact lines written to
 * stdout and stderr.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "prob/random_generators.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/prob/prob_test_util.h"

namespace mv {
namespace {

using test::a1;
using test::a2;
using test::m1;
using test::m2;
using test::modpow;
using test::seeds_of;

// No seeds are set here. The first draw seeds the generator by itself, so `RNG_SEEDED` then
// reports true. `SETCGN(2)` then switches to generator 2, which starts at its own initial seeds.
TEST(RandomGenerators, DefaultStreamValues) {
  random_generators g;
  EXPECT_EQ(g.NEXT_RANDOM_INT(), 695163044);
  EXPECT_EQ(g.NEXT_RANDOM_INT(), 696626468);
  EXPECT_EQ(g.NEXT_RANDOM_INT(), 1059541850);
  bool seeded = false;
  g.RNG_SEEDED(seeded);
  EXPECT_TRUE(seeded);
  g.SETCGN(2);
  EXPECT_EQ(seeds_of(g), std::pair(1270879355, 1392541422));
  EXPECT_EQ(g.NEXT_RANDOM_INT(), 904644682);
}

// Reference stream: both seeds step by their own multiplier. The output is their difference,
// lifted by m1 - 1 when it is below 1. For example, s1 = 5 and s2 = 9 give -4 + m1 - 1.
TEST(RandomGenerators, StreamMatchesTheTwoCongruencesAndSeedsAfterKDraws) {
  random_generators g;
  g.SET_ALL_SEEDS(987654321, 55555);
  std::int64_t s1 = 987654321, s2 = 55555;
  for (int k = 1; k <= 20000; ++k) {
    s1 = a1 * s1 % m1;
    s2 = a2 * s2 % m2;
    const std::int64_t z = s1 - s2 < 1 ? s1 - s2 + m1 - 1 : s1 - s2;
    ASSERT_EQ(g.NEXT_RANDOM_INT(), z) << "draw " << k;
  }
  // GETSD after k draws: the seeds times a^k.
  std::int32_t g1, g2;
  // GETSD returns the current seeds, not the initial ones. After 20000 draws these are the initial
  // seeds times a^20000 mod m.
  g.GETSD(g1, g2);
  EXPECT_EQ(g1, 987654321LL * modpow(a1, 20000, m1) % m1);
  EXPECT_EQ(g2, 55555LL * modpow(a2, 20000, m2) % m2);
}

// Generator gen starts at the initial seed times (a^(2^50))^(gen - 1) mod m. For gen = 1 the
// exponent is 0, so generator 1 keeps the seeds 11 and 22 as given.
TEST(RandomGenerators, VirtualGeneratorsAre2To50Apart) {
  random_generators g;
  g.SET_ALL_SEEDS(11, 22);
  for (int gen : {1, 2, 17, 32}) {
    g.SETCGN(gen);
    std::int32_t s1, s2;
    g.GETSD(s1, s2);
    EXPECT_EQ(s1, 11 * modpow(modpow(a1, 1ULL << 50, m1), gen - 1, m1) % m1) << gen;
    EXPECT_EQ(s2, 22 * modpow(modpow(a2, 1ULL << 50, m2), gen - 1, m2) % m2) << gen;
  }
}

// Each INITGN(1) moves to the next block, 2^30 draws on. Two calls therefore multiply the seeds by
// a^(2^31).
TEST(RandomGenerators, BlocksAdvance2To30AndRestart) {
  random_generators g;
  g.SET_ALL_SEEDS(1234567890, 123456789);
  g.SETCGN(3);
  std::int32_t i1, i2, s1, s2;
  g.GETSD(i1, i2);
  g.INITGN(1);
  g.INITGN(1);
  g.GETSD(s1, s2);
  EXPECT_EQ(s1, i1 * modpow(a1, 1ULL << 31, m1) % m1);
  EXPECT_EQ(s2, i2 * modpow(a2, 1ULL << 31, m2) % m2);
  for (int k = 0; k < 5; ++k) g.NEXT_RANDOM_INT();
  // Five draws moved the seeds inside the block. INITGN(0) discards them and restores the block's
  // first seeds.
  g.INITGN(0);  // back to the start of the current block
  EXPECT_EQ(seeds_of(g), std::pair(s1, s2));
  g.INITGN(-1);  // back to the initial seed
  EXPECT_EQ(seeds_of(g), std::pair(i1, i2));
}

// Draws on generators 1, 5 and 9 move each of them. SET_ALL_SEEDS must reset all three to what a
// fresh object gives, and must leave generator 5 current.
TEST(RandomGenerators, SetAllSeedsRestartsEveryGeneratorAndKeepsTheCurrentOne) {
  random_generators g;
  g.SET_ALL_SEEDS(5, 7);
  for (int gen : {1, 5, 9}) {
    g.SETCGN(gen);
    g.NEXT_RANDOM_INT();
  }
  g.SETCGN(5);
  g.SET_ALL_SEEDS(5, 7);
  std::int32_t cur;
  g.GET_CURRENT_GENERATOR(cur);
  EXPECT_EQ(cur, 5);
  random_generators fresh;
  fresh.SET_ALL_SEEDS(5, 7);
  for (int gen : {1, 5, 9}) {
    g.SETCGN(gen);
    fresh.SETCGN(gen);
    EXPECT_EQ(g.NEXT_RANDOM_INT(), fresh.NEXT_RANDOM_INT()) << gen;
  }
}

TEST(RandomGenerators, SetsdThenGetsdAndUniformScale) {
  random_generators g;
  g.INIT_GENERATOR_CONSTANTS();
  g.SETSD(12345, 67890);
  EXPECT_EQ(seeds_of(g), std::pair(12345, 67890));
  // The uniform is the integer times 2^-31 exactly, and below 1 in 4 bytes.
  random_generators copy = g;
  const std::int32_t z = copy.NEXT_RANDOM_INT();
  // `copy` draws the same integer that `g` consumes inside RANDOM_UNIFORM. The uniform must equal
  // that integer times 2^-31, with no rounding.
  EXPECT_EQ(g.RANDOM_UNIFORM(), std::ldexp(static_cast<double>(z), -31));
  random_generators top = test::next_value_is(2147483562);
  // 2^31 - 2147483562 = 86, so u = 1 - 86·2^-31, about 1 - 4.0e-8. That is nearer the float 1 -
  // 2^-24 (about 1 - 6.0e-8) than 1.0f, so narrowing to float stays below 1.
  const double u = top.RANDOM_UNIFORM();
  EXPECT_EQ(u, std::ldexp(2147483562.0, -31));
  EXPECT_EQ(static_cast<float>(u), 1.0f - std::ldexp(1.0f, -24));
}

TEST(RandomGenerators, Mltmod) {
  struct Case { std::int32_t a, s, m; };
  const Case cases[] = {{1, 1, 2},          {40014, 2147483562, 2147483563},
                        {2082007225, 1234567890, 2147483563},
                        {2147483398, 2147483398, 2147483399}, {32767, 32769, 65537},
                        {1, 2147483646, 2147483647}};
  // The products reach about 2^62 here. MLTMOD must match the exact 64-bit product mod m.
  for (const Case& c : cases)
    EXPECT_EQ(MLTMOD(c.a, c.s, c.m), static_cast<std::int64_t>(c.a) * c.s % c.m)
        << c.a << " " << c.s << " " << c.m;
  // Each case breaks 0 < A < M or 0 < S < M: a zero, a negative, or a value equal to M.
  const Case bad[] = {{0, 5, 7}, {7, 5, 7}, {3, 0, 7}, {3, 7, 7}, {-1, 5, 7}, {3, -5, 7}};
  for (const Case& c : bad) {
    console_capture cap;
    EXPECT_THROW(MLTMOD(c.a, c.s, c.m), run_stopped);
    // Each number is right-aligned in 12 columns. For example, A = -1 is written after 10 blanks.
    EXPECT_EQ(cap.out_text(),
              "  A, M, S out of order in MLTMOD - ABORT!\n"
              "  A = " + std::string(12 - std::to_string(c.a).size(), ' ') + std::to_string(c.a) +
              " S = " + std::string(12 - std::to_string(c.s).size(), ' ') + std::to_string(c.s) +
              " M = " + std::string(12 - std::to_string(c.m).size(), ' ') + std::to_string(c.m) +
              "\n  MLTMOD requires: 0 < A < M; 0 < S < M\n");
    EXPECT_EQ(cap.err_text(), " STOP  A, M, S out of order in MLTMOD - ABORT!\n");
  }
}

// The rejected seeds are zero, negative, or equal to the moduli 2147483563 and 2147483399. The
// check runs inside MLTMOD before any seed is stored, so the earlier seeds (1, 1) survive.
TEST(RandomGenerators, SeedsOutsideTheirRangeAreRejected) {
  // SET_ALL_SEEDS through MLTMOD, before anything changes.
  for (auto [s1, s2] : {std::pair{0, 5}, {5, 0}, {2147483563, 5}, {5, 2147483399}, {-3, 5}}) {
    random_generators g;
    g.SET_ALL_SEEDS(1, 1);
    console_capture cap;
    EXPECT_THROW(g.SET_ALL_SEEDS(s1, s2), run_stopped);
    EXPECT_EQ(cap.err_text(), " STOP  A, M, S out of order in MLTMOD - ABORT!\n");
    EXPECT_EQ(seeds_of(g), std::pair(1, 1));
  }
  // SETSD: the largest legal pair passes, one beyond does not.
  random_generators g;
  g.INIT_GENERATOR_CONSTANTS();
  // This is the top of both ranges printed below. Each pair in the loop steps one past a bound or
  // down to 0.
  g.SETSD(2147483562, 2147483398);
  for (auto [s1, s2] : {std::pair{0, 5}, {5, 0}, {2147483563, 5}, {5, 2147483399}}) {
    console_capture cap;
    EXPECT_THROW(g.SETSD(s1, s2), run_stopped);
    EXPECT_EQ(cap.out_text(),
              "  Seed out of range in SETSD: ISEED1 = " +
                  std::string(12 - std::to_string(s1).size(), ' ') + std::to_string(s1) +
                  " ISEED2 = " + std::string(12 - std::to_string(s2).size(), ' ') +
                  std::to_string(s2) +
                  "\n  Legal ranges are 1 to   2147483562 and 1 to   2147483398 -- ABORT!\n");
    EXPECT_EQ(cap.err_text(), " STOP  Seed out of range in SETSD\n");
  }
}

// `init` decides whether the constants are set before the call. GETSD, SETSD and INITGN stop
// without them. SETCGN checks 1 to 32 even with them. INITGN(2) writes nothing to stdout, only the
// STOP line.
TEST(RandomGenerators, StopsOfTheGeneratorRoutines) {
  struct Case {
    const char* what;
    std::function<void(random_generators&)> call;
    bool init;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"SETCGN(0)", [](random_generators& g) { g.SETCGN(0); }, true,
       "  Generator number out of range in SETCGN: Legal range is 1 to           32 -- ABORT!\n",
       " STOP  Generator number out of range in SETCGN\n"},
      {"SETCGN(33)", [](random_generators& g) { g.SETCGN(33); }, true,
       "  Generator number out of range in SETCGN: Legal range is 1 to           32 -- ABORT!\n",
       " STOP  Generator number out of range in SETCGN\n"},
      {"GETSD", [](random_generators& g) { std::int32_t a, b; g.GETSD(a, b); }, false,
       "  GETSD called before random number generator  initialized -- abort!\n",
       " STOP  GETSD called before random number generator initialized\n"},
      {"SETSD", [](random_generators& g) { g.SETSD(1, 1); }, false,
       "  SETSD called before random number generator  initialized -- abort!\n",
       " STOP  SETSD called before random number generator initialized\n"},
      {"INITGN", [](random_generators& g) { g.INITGN(0); }, false,
       "  INITGN called before random number generator  initialized -- abort!\n",
       " STOP  INITGN called before random number generator initialized\n"},
      {"INITGN(2)", [](random_generators& g) { g.INITGN(2); }, true, "",
       " STOP ISDTYP NOT IN RANGE\n"},
  };
  for (const Case& c : cases) {
    random_generators g;
    if (c.init) g.INIT_GENERATOR_CONSTANTS();
    console_capture cap;
    EXPECT_THROW(c.call(g), run_stopped) << c.what;
    EXPECT_EQ(cap.out_text(), c.out) << c.what;
    EXPECT_EQ(cap.err_text(), c.err) << c.what;
  }
}

// Setting the constants again after a draw must not touch the seeds, so g and h stay in step.
// RNG_SET_INITIALISED(false) clears the flag again.
TEST(RandomGenerators, ConstantsMayBeSetAgainWithoutTouchingSeeds) {
  random_generators g, h;
  g.NEXT_RANDOM_INT();
  h.NEXT_RANDOM_INT();
  g.INIT_GENERATOR_CONSTANTS();
  EXPECT_TRUE(g.RNG_INITIALISED());
  EXPECT_EQ(g.NEXT_RANDOM_INT(), h.NEXT_RANDOM_INT());
  g.RNG_SET_INITIALISED(false);
  EXPECT_FALSE(g.RNG_INITIALISED());
}

TEST(RandomGenerators, PhraseToSeeds) {
  struct Case { const char* phrase; std::int32_t s1, s2; };
  // An empty or all-blank phrase gives the default pair. Trailing blanks do not change the result.
  const Case cases[] = {{"", 1234567890, 123456789}, {"    ", 1234567890, 123456789},
                        {"abc", 8241812, 190815113}, {"abc   ", 8241812, 190815113}};
  for (const Case& c : cases) {
    std::int32_t s1, s2;
    PHRASE_TO_SEEDS(c.phrase, s1, s2);
    EXPECT_EQ(s1, c.s1) << '"' << c.phrase << '"';
    EXPECT_EQ(s2, c.s2) << '"' << c.phrase << '"';
  }
  // Characters with the same code give the same seeds: '!' (63), '@' (64) and
  // absent ones give 63; '#' (65) gives 1 like 'a'; '/' (86) gives 22 like 'v'.
  const std::pair<const char*, const char*> same[] = {
      {"x!y", "x@y"}, {"x!y", "x~y"}, {"x#y", "xay"}, {"/", "v"}, {" a", " a  "}};
  // Each pair must map to the same seeds. The last pair differs only in trailing blanks.
  for (auto [p, q] : same) {
    std::int32_t p1, p2, q1, q2;
    PHRASE_TO_SEEDS(p, p1, p2);
    PHRASE_TO_SEEDS(q, q1, q2);
    EXPECT_EQ(p1, q1) << p << " " << q;
    EXPECT_EQ(p2, q2) << p << " " << q;
  }
  // The sums do not depend on the order of the characters.
  std::int32_t b1, b2, c1, c2;
  // Both phrases sum the same character codes, so order cannot matter.
  PHRASE_TO_SEEDS("ab", b1, b2);
  PHRASE_TO_SEEDS("ba", c1, c2);
  EXPECT_EQ(b1, c1);
  EXPECT_EQ(b2, c2);
}

TEST(RandomGenerators, LenNonblank) {
  EXPECT_EQ(LEN_NONBLANK(""), 0);
  EXPECT_EQ(LEN_NONBLANK("   "), 0);
  EXPECT_EQ(LEN_NONBLANK("a"), 1);
  // Only trailing blanks are dropped. The leading blank and the inner blank both count, which
  // gives 4 for " a b  ".
  EXPECT_EQ(LEN_NONBLANK(" a b  "), 4);
}

// Both calls must yield the same address, so all users share one generator state.
TEST(RandomGenerators, DefaultInstanceIsOneSharedState) {
  EXPECT_EQ(&default_random_generators(), &default_random_generators());
}

}  // namespace
}  // namespace mv
