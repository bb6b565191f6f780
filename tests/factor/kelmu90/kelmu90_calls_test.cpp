// KELMU90: operation words, the call-sequence state machine, store growth,
// the memory limit, missing and mis-sized arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "factor/kelmu90/kelmu90.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/factor/dense_reference.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv {
namespace {

using test::diagonal;
using test::upper_ija;

// Diagonal fixtures whose needs follow from the package's word formulas with
// no off-diagonal structure (nsub = nnzl = 0, nze = n):
//   ordering 7n + 2nze + 2; symbolic 8n + nsub + 2nze + 4;
//   numeric G0 + 2n with D0 = odd(4n+3+nsub), L0 = D0+2n, E0 = L0+2nnzl,
//   F0 = odd(E0+n+1+nze), G0 = F0+2nze; inverse E0 + 5n + nze.
// n = 20: 182, 204, 245 (D0 83, E0 123, F0 165, G0 205), inverse 243.
// n = 30: 272, 304, 365 (D0 123, E0 183, F0 245, G0 305), inverse 363.
sparse_ija diag_n(int n) {
  // Values 1 to n keep every pivot positive and distinct, so each fixture factorises fully and
  // stores exactly n nonzeroes, the nze = n of the formulas above.
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) d[i] = 1.0 + i;
  return upper_ija(diagonal(d));
}

// Condensed trace of the progress lines: "grow a b", "order", "symbolic",
// "numeric", "inverse"; other lines are left out.
std::string trace(const std::string& text) {
  std::istringstream in(text);
  std::string line, t;
  // A separator is added only between entries, so one matched line gives no "|" and no matched
  // lines give "", which the cases compare against.
  auto add = [&t](const std::string& s) { t += (t.empty() ? "" : "|") + s; };
  while (std::getline(in, line)) {
    // rfind at position 0 tests for a prefix. The prefix " memory increased from:" is 23
    // characters, so for example "         100 to:         182" remains. The stream skips the
    // padding and reads 100, "to:" and 182, giving "grow 100 182".
    if (line.rfind(" memory increased from:", 0) == 0) {
      std::istringstream nums(line.substr(23));
      std::string from, to_label, to;
      nums >> from >> to_label >> to;
      add("grow " + from + " " + to);
    } else if (line.rfind(" ordering time =", 0) == 0) {
      add("order");
    } else if (line.rfind(" symbolic factorization time=", 0) == 0) {
      add("symbolic");
    } else if (line.rfind(" numerical factorization time=", 0) == 0) {
      add("numeric");
    } else if (line.rfind(" inversion time=", 0) == 0) {
      add("inverse");
    }
  }
  return t;
}

// From the initial 100-word store each step is refused once, the store grows to that step's need
// (182, 204, 245), and the step repeats. Each step name therefore appears on both sides of its
// growth line.
const char* const first_factorization_20 =
    "order|grow 100 182|order|symbolic|grow 182 204|symbolic|numeric|grow 204 245|numeric";

// The word "detx" stands for "det" called with no det pointer.
struct call_spec {
  const char* word;
  int order;  // 20 or 30
};

struct sequence_case {
  const char* name;
  std::vector<call_spec> calls;  // the last one is traced
  const char* last_trace;
  // These are expected factor_state values. In the table, -1 follows reset or no factor, 2 follows
  // a factorisation, 1 follows inverse, and 0 follows a call refused on another order.
  int state;
  std::int64_t words;
};

TEST(Kelmu90Calls, StepsStateAndStorePerSequence) {
  // In "larger order" the order-30 needs (272, 304, 365) exceed the 245 words held, so the store
  // grows three times. In "smaller order" every need fits in 365, so there is no growth. Only
  // reset returns the store to 100.
  const std::vector<sequence_case> cases = {
      {"first factorize", {{"factorize", 20}}, first_factorization_20, 2, 245},
      {"factorize twice", {{"factorize", 20}, {"factorize", 20}}, "numeric", 2, 245},
      {"solve after factorize", {{"factorize", 20}, {"solve", 20}}, "", 2, 245},
      {"ldet after factorize", {{"factorize", 20}, {"ldet", 20}}, "", 2, 245},
      {"inverse after factorize", {{"factorize", 20}, {"inverse", 20}}, "inverse", 1, 245},
      {"solve after inverse", {{"factorize", 20}, {"inverse", 20}, {"solve", 20}}, "numeric", 2, 245},
      {"inverse twice", {{"inverse", 20}, {"inverse", 20}}, "numeric|inverse", 1, 245},
      {"larger order", {{"factorize", 20}, {"factorize", 30}},
       "order|grow 245 272|order|symbolic|grow 272 304|symbolic|numeric|grow 304 365|numeric", 2, 365},
      {"smaller order", {{"factorize", 30}, {"factorize", 20}}, "order|symbolic|numeric", 2, 365},
      {"solve on another order", {{"factorize", 30}, {"solve", 20}}, "order|symbolic|numeric", 2, 365},
      {"reset", {{"factorize", 20}, {"reset", 20}}, "", -1, 100},
      {"reset then factorize", {{"factorize", 20}, {"reset", 20}, {"factorize", 20}},
       first_factorization_20, 2, 245},
      {"reset from nothing", {{"reset", 20}}, "", -1, 100},
      {"statistics from nothing", {{"statistics", 20}}, "", -1, 100},
      {"statistics keeps the factor", {{"factorize", 20}, {"statistics", 20}}, "", 2, 245},
      {"det without det on another order", {{"factorize", 20}, {"detx", 30}}, "", 0, 245},
      {"unknown word on another order", {{"factorize", 30}, {"Solve", 20}}, "", 0, 365},
  };
  // Each case builds its own state and matrices, so store size and factor never carry from one
  // case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelmu90_state st;
    sparse_ija m20 = diag_n(20), m30 = diag_n(30);
    vec1<double> b(30, 1.0), x(30, 0.0);
    console_capture cap;
    for (const auto& k : c.calls) {
      // Clearing before each call leaves only the last call's output for the trace.
      cap.clear();
      sparse_ija& m = k.order == 20 ? m20 : m30;
      // b and x hold 30 elements, and the views take the first k.order of them, so one buffer
      // serves both orders.
      vec_arg<const double> rs(b.data(), k.order);
      vec_arg<double> sol(x.data(), k.order);
      double d = 0;
      const bool with_det = std::string(k.word) != "detx";
      // With "detx" the package sees "det" but a null det pointer.
      KELMU90(st, k.word == std::string("detx") ? "det" : k.word, m,
              {.det = with_det ? &d : nullptr, .verbosity = 2, .rs8 = rs, .sol8 = sol});
    }
    EXPECT_EQ(trace(cap.out_text()), c.last_trace);
    EXPECT_EQ(st.factor_state(), c.state);
    EXPECT_EQ(st.memory_words(), c.words);
    // The order recorded is the last call's, even when that call was refused with state 0.
    EXPECT_EQ(st.factor_n(), c.calls.back().order);
  }
}

TEST(Kelmu90Calls, GrowthLinesAtVerbosityOne) {
  kelmu90_state st;
  sparse_ija m = diag_n(20);
  console_capture cap;
  // Verbosity 1 prints only growth lines, with integers right-aligned in 12 columns.
  KELMU90(st, "factorize", m, {.verbosity = 1});
  EXPECT_EQ(cap.out_text(),
            " memory increased from:         100 to:         182\n"
            " memory increased from:         182 to:         204\n"
            " memory increased from:         204 to:         245\n");
  cap.clear();
  // The second call finds the store large enough, so it does not grow, and the default verbosity
  // prints nothing.
  KELMU90(st, "factorize", m);  // quiet by default
  EXPECT_EQ(cap.out_text(), "");
}

TEST(Kelmu90Calls, SizeLineAtVerbosityThree) {
  kelmu90_state st;
  sparse_ija m = diag_n(20);
  console_capture cap;
  KELMU90(st, "factorize", m, {.verbosity = 3});
  const std::string size_line = " KELMU90: size=          20  #nonzeroes=          20\n";
  const std::string text = cap.out_text();
  // One size line per ordering call: the refused one and its repetition.
  const auto first = text.find(size_line);
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 1 finds the second occurrence, which is printed for the repeated
  // ordering call.
  EXPECT_NE(text.find(size_line, first + 1), std::string::npos);
}

TEST(Kelmu90Calls, MemoryLimitEqualToNeedPassesOneLessStops) {
  {
    kelmu90_state st;
    sparse_ija m = diag_n(20);
    // A limit equal to the largest need (245) lets all three growths through.
    KELMU90(st, "factorize", m, {.memory_limit = 245});
    EXPECT_EQ(st.factor_state(), 2);
    EXPECT_EQ(st.memory_words(), 245);
  }
  struct limit_case {
    std::int64_t limit;
    const char* out;
    std::int64_t words_after;
  };
  // With a limit of 244, ordering (182) and symbolic (204) fit, numeric's 245 is refused, and the
  // store stays at 204. With 181 the first growth is refused and the store stays at 100.
  const limit_case cases[] = {
      {244, " KELMU90: memory needed:         245\n          maxmimum memory allowed:         244\n", 204},
      {181, " KELMU90: memory needed:         182\n          maxmimum memory allowed:         181\n", 100},
  };
  for (const auto& c : cases) {
    kelmu90_state st;
    sparse_ija m = diag_n(20);
    console_capture cap;
    // A refused growth surfaces as run_stopped after " STOP  " is written to standard error.
    EXPECT_THROW(KELMU90(st, "factorize", m, {.memory_limit = c.limit}), run_stopped);
    EXPECT_EQ(cap.out_text(), c.out);
    EXPECT_EQ(cap.err_text(), " STOP  \n");
    EXPECT_EQ(st.memory_words(), c.words_after);
  }
}

// diag(4, 9, 16) and b = (1, 1, 1): each operation leaves a distinct trace.
struct word_case {
  const char* word;
  int state;                    // factor_state afterwards
  std::vector<double> sol;      // empty: sol8 untouched
  double det;                   // NAN: det untouched
  std::vector<double> values;   // empty: a's values untouched
  const char* out_prefix;       // start of standard output
};

TEST(Kelmu90Calls, OperationWords) {
  // -7 is not a value any case here produces, so it marks what was left unwritten.
  const double u = -7.0;  // untouched marker
  // For diag(4, 9, 16): det = 4*9*16 = 576; solve gives 1/4, 1/9, 1/16; fact_mult gives square
  // roots 2, 3, 4; inv_fact_mult gives their reciprocals. Inverse overwrites a's values and leaves
  // state 1. Trailing blanks are accepted, but "Solve" and "so" are unknown.
  const std::vector<word_case> cases = {
      {"factorize", 2, {}, NAN, {}, ""},
      {"fac", 2, {}, NAN, {}, ""},
      {"fact_multiply", 2, {}, NAN, {}, ""},
      {"fact_mult", 2, {2, 3, 4}, NAN, {}, ""},
      {"fact_mult   ", 2, {2, 3, 4}, NAN, {}, ""},
      {"inv_fact_mult", 2, {0.5, 1.0 / 3, 0.25}, NAN, {}, ""},
      {"inv_fact_mult  ", 2, {0.5, 1.0 / 3, 0.25}, NAN, {}, ""},
      {"solve", 2, {0.25, 1.0 / 9, 1.0 / 16}, NAN, {}, ""},
      {"sol", 2, {0.25, 1.0 / 9, 1.0 / 16}, NAN, {}, ""},
      {"inverse", 1, {}, NAN, {0.25, 1.0 / 9, 1.0 / 16}, ""},
      {"invert", 1, {}, NAN, {0.25, 1.0 / 9, 1.0 / 16}, ""},
      {"inv_fact", 1, {}, NAN, {0.25, 1.0 / 9, 1.0 / 16}, ""},
      {"det", 2, {}, 576.0, {}, ""},
      {"ldet", 2, {}, std::log(576.0), {}, ""},
      {"reset", -1, {}, NAN, {}, ""},
      {"statistics", -1, {}, NAN, {}, "               **************\n"},
      {"Solve", -1, {}, NAN, {}, " KELMU90 operation Solve unknown\n"},
      {"so", -1, {}, NAN, {}, " KELMU90 operation so unknown\n"},
      {"xyz", -1, {}, NAN, {}, " KELMU90 operation xyz unknown\n"},
      {"", -1, {}, NAN, {}, " KELMU90 operation  unknown\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("word '") + c.word + "'");
    kelmu90_state st;
    // The matrix is rebuilt per case because inverse writes into m.a.
    sparse_ija m = upper_ija(diagonal({4, 9, 16}));
    vec1<double> b(3, 1.0), x(3, u);
    double det = u;
    std::int64_t rank = -5;
    console_capture cap;
    KELMU90(st, c.word, m, {.det = &det, .rank = &rank, .rs8 = b, .sol8 = x});
    EXPECT_EQ(st.factor_state(), c.state);
    // Only a prefix is compared, and an empty prefix matches any output.
    EXPECT_EQ(cap.out_text().substr(0, std::string(c.out_prefix).size()), c.out_prefix);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_DOUBLE_EQ(x(i), c.sol.empty() ? u : c.sol[i - 1]);
      EXPECT_DOUBLE_EQ(m.a(i), c.values.empty() ? (std::vector<double>{4, 9, 16})[i - 1] : c.values[i - 1]);
    }
    if (std::isnan(c.det))
      EXPECT_EQ(det, u);
    else
      EXPECT_NEAR(det, c.det, 1e-12 * std::fabs(c.det));
    // rank: set by every package call that succeeded; left alone otherwise.
    const bool touched = c.state >= 1 || std::string(c.word) == "statistics";
    // A successful factorising step sets rank to 3; statistics with no factor sets it to 0.
    EXPECT_EQ(rank, touched ? (c.state >= 1 ? 3 : 0) : -5);
  }
}

TEST(Kelmu90Calls, FourByteVectorsAndStridedRows) {
  kelmu90_state st;
  sparse_ija m = upper_ija(diagonal({4, 9, 16}));
  // 4-byte pair: result rounded to 4-byte reals.
  vec1<float> rs(3, 1.0f), sol(3, 0.0f);
  KELMU90(st, "solve", m, {.rs = rs, .sol = sol});
  // Exact equality holds because the double result is rounded to float once, as the cast here
  // does.
  EXPECT_EQ(sol(2), static_cast<float>(1.0 / 9));
  // Both pairs given: the 8-byte pair is used, the 4-byte result untouched.
  vec1<double> b8(3, 2.0), x8(3, 0.0);
  vec1<float> sol4(3, -1.0f);
  // The 8-byte pair takes precedence; sol4 keeps its -1 marker.
  KELMU90(st, "solve", m, {.rs = rs, .sol = sol4, .rs8 = b8, .sol8 = x8});
  EXPECT_DOUBLE_EQ(x8(3), 2.0 / 16);
  EXPECT_EQ(sol4(1), -1.0f);
  // Rows of two-dimensional arrays (strided sections).
  mat1<double> rhs(2, 3), solm(2, 3, 0.0);
  // Row 2 of rhs is (1, 2, 3), so its solution is j divided by the j-th diagonal, for example
  // 3/16.
  for (int j = 1; j <= 3; ++j) rhs(1, j) = 1.0, rhs(2, j) = j;
  for (int r = 1; r <= 2; ++r)
    KELMU90(st, "solve", m, {.rs8 = vec_arg<const double>::row(rhs, r), .sol8 = vec_arg<double>::row(solm, r)});
  EXPECT_DOUBLE_EQ(solm(1, 2), 1.0 / 9);
  EXPECT_DOUBLE_EQ(solm(2, 3), 3.0 / 16);
  EXPECT_DOUBLE_EQ(solm(2, 1), 1.0 / 4);
}

TEST(Kelmu90Calls, MissingAndMisSizedArguments) {
  sparse_ija m = upper_ija(diagonal({4, 9, 16}));
  vec1<double> b8(3, 1.0), x8(3, 0.0), short8(2, 1.0);
  vec1<float> x4(3, 0.0f);
  {  // mixed pair counts as missing
    kelmu90_state st;
    console_capture cap;
    // A float solution with a double right-hand side matches neither pair and is reported missing.
    EXPECT_THROW(KELMU90(st, "solve", m, {.sol = x4, .rs8 = b8}), run_stopped);
    EXPECT_EQ(cap.out_text(), " KELMU90: optional parameter SOL or RS missing\n");
    EXPECT_EQ(cap.err_text(), " STOP  \n");
    EXPECT_EQ(st.factor_state(), -1);  // stopped before any factorisation step
  }
  {  // a right-hand side shorter than the order stops instead of reading past it
    kelmu90_state st;
    console_capture cap;
    // The length is checked against order 3 before anything is read from short8.
    EXPECT_THROW(KELMU90(st, "fact_mult", m, {.rs8 = short8, .sol8 = x8}), run_stopped);
    EXPECT_EQ(cap.out_text(),
              " KELMU90: vector RS8 of length           2 differs from the matrix order           3\n");
    EXPECT_EQ(cap.err_text(), " STOP  \n");
  }
  {  // det and ldet without det: message, nothing else
    kelmu90_state st;
    std::int64_t rank = -5;
    console_capture cap;
    // Without det, both words print a message and return without factorising or touching rank.
    KELMU90(st, "det", m, {.rank = &rank});
    KELMU90(st, "ldet", m, {.rank = &rank});
    EXPECT_EQ(cap.out_text(),
              " KELMU90: optional parameter DET missing\n"
              " KELMU90: optional parameter DET misiing\n");
    EXPECT_EQ(st.factor_state(), -1);
    EXPECT_EQ(rank, -5);
  }
  {  // order 0 with both vectors given: they are present, with no elements
    sparse_ija empty = upper_ija(diagonal({}));
    vec1<double> none8(0), out8(0);
    vec1<float> none4(0), out4(0);
    kelmu90_state st;
    std::int64_t rank = -5;
    console_capture cap;
    // Zero-length vectors still count as given, so order 0 factorises silently and sets rank to 0.
    KELMU90(st, "solve", empty, {.rank = &rank, .rs8 = none8, .sol8 = out8});
    KELMU90(st, "solve", empty, {.rs = none4, .sol = out4});
    EXPECT_EQ(cap.out_text(), "");
    EXPECT_EQ(cap.err_text(), "");
    EXPECT_EQ(st.factor_state(), 2);
    EXPECT_EQ(rank, 0);
  }
}

TEST(Kelmu90Calls, LdetAfterChangedValuesUsesTheHeldFactor) {
  kelmu90_state st;
  sparse_ija m = upper_ija(diagonal({4, 9, 16}));
  KELMU90(st, "factorize", m);
  // The values are doubled after factorising, but ldet uses the held factor and still returns log
  // 576.
  for (auto& v : m.a) v *= 2.0;
  double det = 0;
  KELMU90(st, "ldet", m, {.det = &det});
  EXPECT_NEAR(det, std::log(576.0), 1e-12);
  KELMU90(st, "factorize", m);
  KELMU90(st, "ldet", m, {.det = &det});
  // Refactorising sees the doubled values: three diagonals each doubled multiply det by 2^3 = 8.
  EXPECT_NEAR(det, std::log(576.0 * 8), 1e-12);
}

TEST(Kelmu90Calls, ResetAndLdetLeaveTheMatrixAsItIs) {
  // The estimation takes a relationship matrix's log-determinant and then
  // reads the same matrix for its traces: the package must not change it.
  const std::vector<sparse_ija> cases = {upper_ija(test::animal_model(4, 60, 3)),
                                         upper_ija(diagonal({4, 0, 9, 1e-30, 16}))};
  for (const sparse_ija& given : cases) {
    kelmu90_state st;
    sparse_ija m = given;
    double det = 0;
    KELMU90(st, "reset", m);
    KELMU90(st, "ldet", m, {.det = &det});
    EXPECT_EQ(m.n, given.n);
    EXPECT_EQ(m.ia.vec(), given.ia.vec());
    EXPECT_EQ(m.ja.vec(), given.ja.vec());
    // Exact vector equality means not a single stored value may change.
    EXPECT_EQ(m.a.vec(), given.a.vec());
  }
}

TEST(Kelmu90Calls, SolveAfterInverseFactorisesTheInverseElements) {
  kelmu90_state st;
  sparse_ija m = upper_ija(diagonal({4, 9, 16}));
  vec1<double> b(3, 1.0), x(3, 0.0);
  // Inverse replaces a with 1/4, 1/9, 1/16, and the later solve factorises those elements, so b =
  // ones gives (4, 9, 16).
  KELMU90(st, "inverse", m);
  KELMU90(st, "solve", m, {.rs8 = b, .sol8 = x});
  EXPECT_DOUBLE_EQ(x(1), 4.0);
  EXPECT_DOUBLE_EQ(x(2), 9.0);
  EXPECT_DOUBLE_EQ(x(3), 16.0);
}

TEST(Kelmu90Calls, SharedInstanceAndEightByteOverload) {
  sparse_ija m = upper_ija(diagonal({4, 9, 16}));
  vec1<double> b(3, 1.0), x(3, 0.0);
  // Calls without a state use the instance returned by kelmu90_shared, so a reset first keeps
  // earlier calls from leaking in.
  KELMU90("reset", m);
  // kelmu90_r8 passes the double vectors directly as right-hand side and solution.
  kelmu90_r8("solve", m, b, x);
  EXPECT_EQ(kelmu90_shared().factor_state(), 2);
  EXPECT_DOUBLE_EQ(x(3), 1.0 / 16);
  KELMU90("reset", m);
  EXPECT_EQ(kelmu90_shared().factor_state(), -1);
  // Reset also returns the shared store to its initial 100 words.
  EXPECT_EQ(kelmu90_shared().memory_words(), 100);
}

}  // namespace
}  // namespace mv
