#include "factor/kelmu90/kelmu90.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "factor/kelmu.h"
#include "factor/kelmu90/kept_factor.h"
#include "factor/ordering/ordering.h"
#include "factor/parallel/threads.h"
#include "runtime/allocation.h"
#include "runtime/format.h"
#include "runtime/output_file.h"
#include "runtime/stop.h"
#include "runtime/timer.h"

namespace mv {

// The package's work storage (its typed arrays, accounted in words by
// memory_words), the package's own state (statistics, pivot tolerance) and
// the factor kept across "inverse".
struct kelmu90_state::impl {
  kelmu_work work_store;
  kelmu_package package;
  kept_factor kept;
};

kelmu90_state::kelmu90_state() : p_(std::make_unique<impl>()) {}
kelmu90_state::~kelmu90_state() = default;

std::int64_t kelmu90_state::factor_reuses() const { return p_->kept.reuses; }

kelmu90_state& kelmu90_shared() {
  static kelmu90_state state;
  return state;
}

namespace {

constexpr std::int64_t no_memory_limit = std::numeric_limits<std::int64_t>::max();

enum class operation { factorize, solve, inv_fact_mult, fact_mult, inverse, reset, det, ldet, statistics, unknown };

// The word's operation: the two *_mult words whole (trailing blanks ignored),
// then the first three letters.
operation match_operation(std::string_view word) {
  std::string_view whole = word;
  while (!whole.empty() && whole.back() == ' ') whole.remove_suffix(1);
  if (whole == "inv_fact_mult") return operation::inv_fact_mult;
  if (whole == "fact_mult") return operation::fact_mult;
  if (word.size() < 3) return operation::unknown;
  const std::string_view head = word.substr(0, 3);
  if (head == "fac") return operation::factorize;
  if (head == "sol") return operation::solve;
  if (head == "inv") return operation::inverse;
  if (head == "res") return operation::reset;
  if (head == "det") return operation::det;
  if (head == "lde") return operation::ldet;
  if (head == "sta") return operation::statistics;
  return operation::unknown;
}

// Internal steps and the package modes that run them.
enum class step { ordering, symbolic_fact, numeric_fact, solve, s_inverse, s_original, det, ldet, inverse, statistics };

std::int32_t mode_of(step s) {
  switch (s) {
    case step::ordering: return 10;
    case step::symbolic_fact: return 20;
    case step::numeric_fact: return 40;
    case step::solve: return 50;
    case step::s_inverse: return 90;
    case step::s_original: return 100;
    case step::det: return 54;
    case step::ldet: return 55;
    case step::inverse: return 61;
    case step::statistics: return 80;
  }
  return 0;
}

// One call of KELMU90: the state, the matrix and the per-call settings.
class call {
 public:
  call(kelmu90_state::impl& p, std::int32_t& state, std::int64_t& words, std::int64_t& rank_held,
       sparse_ija& a, const kelmu90_args& args)
      : p_(p), state_(state), words_(words), rank_held_(rank_held), a_(a), args_(args),
        verbosity_(args.verbosity.value_or(0)),
        limit_(args.memory_limit.value_or(no_memory_limit)) {}

  // Brings the held factorisation to state 2, running every step still due.
  void make_factorized() {
    if (state_ == -1) state_ = 0;  // the store holds nothing yet; its size is memory_words
    if (state_ == 0) {
      double unused = 0;
      run_operation(step::ordering, {&unused, 1});
      run_operation(step::symbolic_fact, {&unused, 1});
      state_ = 1;
    }
    if (state_ == 1) {
      if (p_.kept.take_back(a_, p_.work_store, p_.package)) {
        // The factor of these very values, kept across an inverse: the
        // numeric step's result without its work.
        rank_held_ = p_.kept.rank;
        p_.package.stats.numeric_calls += 1;
        if (verbosity_ > 1) write_free("numerical factorization time=", wall_clock_seconds());
        if (args_.rank) *args_.rank = rank_held_;
      } else {
        p_.kept.record(a_);
        double unused = 0;
        run_operation(step::numeric_fact, {&unused, 1});
      }
      state_ = 2;
    }
  }

  // Keeps a copy of the factor before the inverse uses it up.
  void keep_factor() { p_.kept.keep(p_.work_store, p_.package, rank_held_, words_, limit_); }

  // Runs one step through the package, growing the store and repeating the
  // step while the package asks for more words.
  void run_operation(step name, std::span<double> vec) {
    for (;;) {
      const std::int32_t mode = mode_of(name);
      std::fstream ordering_file;
      if (name == step::ordering) {
        errno = 0;
        ordering_file.open("kelmu90.ord", std::ios::out | std::ios::trunc);
        if (!ordering_file) {
          // The system's reason, as in the program's other file messages.
          const int error = errno;
          if (error != 0) fail("KELMU90: cannot open the ordering file kelmu90.ord: ", std::strerror(error));
          fail("KELMU90: cannot open the ordering file kelmu90.ord");
        }
        errno = 0;
      }
      std::int32_t flag = 0, rank = static_cast<std::int32_t>(rank_held_);
      std::int64_t needed = 0;
      const kelmu_paths placeholder{};
      KELMU(p_.package, mode, a_.n, a_.ia, a_.ja, a_.a, vec, flag, out(),
            name == step::ordering ? &ordering_file : nullptr, words_, needed, p_.work_store,
            placeholder, rank);
      rank_held_ = rank;
      after_step(name, ordering_file, vec);
      if (flag == 0) {
        if (args_.rank) *args_.rank = rank_held_;
        return;
      }
      // A storage request; one that asks for no more than the store holds
      // would repeat the step for ever.
      if (flag >= 101 && flag <= 3999999 && needed > words_) {
        grow(needed);
        continue;
      }
      fail("kelmu: unknown error flag: ", flag);
    }
  }

 private:
  // What follows a package call whatever its flag.
  void after_step(step name, std::fstream& ordering_file, std::span<const double> vec) {
    // A step's time, from the second verbosity level.
    auto report_time = [&](const char* label) {
      if (verbosity_ > 1) write_free(label, wall_clock_seconds());
    };
    switch (name) {
      case step::ordering:
        ordering_file.close();
        if (!ordering_file) stop_write_failed("kelmu90.ord", errno);
        if (verbosity_ > 2) write_free("KELMU90: size=", a_.n, "  #nonzeroes=", a_.nel);
        report_time("ordering time =");
        break;
      case step::symbolic_fact:
        report_time("symbolic factorization time=");
        break;
      case step::numeric_fact:
        report_time("numerical factorization time=");
        break;
      case step::inverse:
        report_time("inversion time=");
        break;
      case step::det:
      case step::ldet:
        if (args_.det) *args_.det = vec[0];
        break;
      default:
        break;
    }
  }

  // Grows the store to exactly `needed` words. The package's arrays stay as
  // they are: growing grants the package more words.
  void grow(std::int64_t needed) {
    if (needed > limit_) {
      write_free("KELMU90: memory needed:", needed);
      // "maxmimum": the system's own text, kept as it is.
      write_free("         maxmimum memory allowed:", limit_);
      stop_run(" ");
    }
    if (verbosity_ > 0) write_free("memory increased from:", words_, " to:", needed);
    words_ = needed;
  }

  kelmu90_state::impl& p_;
  std::int32_t& state_;
  std::int64_t& words_;
  std::int64_t& rank_held_;
  sparse_ija& a_;
  const kelmu90_args& args_;
  std::int32_t verbosity_;
  std::int64_t limit_;
};

// A vector argument must hold exactly n elements.
template <class T>
void check_length(const vec_arg<T>& v, const char* name, std::int32_t n) {
  if (v.size != n)
    fail("KELMU90: vector ", name, " of length", v.size, " differs from the matrix order", n);
}

}  // namespace

void KELMU90(kelmu90_state& s, std::string_view word, sparse_ija& a, const kelmu90_args& args) {
  // A matrix of another order drops the held ordering, structure and factor.
  if (a.n != s.factor_n_) {
    s.factor_state_ = std::min(s.factor_state_, 0);
    s.factor_n_ = a.n;
    s.p_->kept.park();
  }
  call c(*s.p_, s.factor_state_, s.memory_words_, s.factor_rank_, a, args);
  const operation op = match_operation(word);
  switch (op) {
    case operation::factorize:
      s.factor_state_ = std::min(s.factor_state_, 1);
      c.make_factorized();
      return;
    case operation::solve:
    case operation::inv_fact_mult:
    case operation::fact_mult: {
      const std::int32_t n = a.n;
      vec1<double> work(n);
      const bool wide = args.rs8.given() && args.sol8.given();
      if (wide) {
        check_length(args.rs8, "RS8", n);
        check_length(args.sol8, "SOL8", n);
        for (std::int32_t i = 1; i <= n; ++i) work(i) = args.rs8(i);
      } else if (args.rs.given() && args.sol.given()) {
        check_length(args.rs, "RS", n);
        check_length(args.sol, "SOL", n);
        for (std::int32_t i = 1; i <= n; ++i) work(i) = args.rs(i);
      } else {
        fail("KELMU90: optional parameter SOL or RS missing");
      }
      c.make_factorized();
      const step st = op == operation::solve           ? step::solve
                      : op == operation::inv_fact_mult ? step::s_inverse
                                                       : step::s_original;
      c.run_operation(st, {work.data(), static_cast<std::size_t>(n)});
      if (wide) {
        for (std::int32_t i = 1; i <= n; ++i) args.sol8(i) = work(i);
      } else {
        for (std::int32_t i = 1; i <= n; ++i) args.sol(i) = static_cast<float>(work(i));
      }
      return;
    }
    case operation::inverse: {
      c.make_factorized();
      c.keep_factor();
      double unused = 0;
      c.run_operation(step::inverse, {&unused, 1});
      s.factor_state_ = 1;
      return;
    }
    case operation::reset:
      // The factor's storage stays for the next factorisation while it takes
      // at most half the free memory (round 1 resets between the equations
      // and the relationship matrices, and then factorises the equations again).
      if (s.factor_state_ >= 0) {
        kelmu_work& w = s.p_->work_store;
        if (fits_in_half_free(w.large_bytes())) w.release_keeping_large();
        else w.release();
      }
      s.p_->kept.park();
      s.factor_state_ = -1;
      s.memory_words_ = 100;
      return;
    case operation::det:
    case operation::ldet: {
      if (!args.det) {
        // "misiing" (for "ldet"): the system's own text, kept as it is.
        write_free(op == operation::det ? "KELMU90: optional parameter DET missing"
                                        : "KELMU90: optional parameter DET misiing");
        return;
      }
      c.make_factorized();
      double result = 0;
      c.run_operation(op == operation::det ? step::det : step::ldet, {&result, 1});
      return;
    }
    case operation::statistics: {
      double unused = 0;
      c.run_operation(step::statistics, {&unused, 1});
      return;
    }
    case operation::unknown:
      write_free("KELMU90 operation ", word, " unknown");
      return;
  }
}

void KELMU90(std::string_view operation, sparse_ija& a, const kelmu90_args& args) {
  KELMU90(kelmu90_shared(), operation, a, args);
}

void kelmu90_order_ahead(kelmu90_state& s, const sparse_ija& a) {
  if (blas_threads_granted() < 2) return;
  kelmu_order_ahead(s.p_->package, a.n, a.ia, a.ja);
}

void kelmu90_order_ahead(const sparse_ija& a) { kelmu90_order_ahead(kelmu90_shared(), a); }

void kelmu90_r8(std::string_view operation, sparse_ija& a, vec_arg<const double> rs8,
                vec_arg<double> sol8) {
  KELMU90(operation, a, {.rs8 = rs8, .sol8 = sol8});
}

}  // namespace mv
