// reml_bench: time of the REML rounds of the estimation program on simulated
// single-trait animal-model data (herd-year fixed effect, additive animal
// effect, two classes with two residual-function parameters each).
//   reml_bench [-rounds R] [-dir DIR] [ANIMALS ...]  (default 100000 300000 1000000)
// For each size: the seconds of each part of a round (first round and the
// mean of the later ones), the share spent in the sparse package, and the
// peak resident memory of the process. The BLAS runs on one thread unless
// OPENBLAS_NUM_THREADS says otherwise; 1,000,000 animals need about 5 GB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/animal_data.h"
#include "factor/parallel/threads.h"
#include "reml/run/morvelantix.h"
#include "runtime/console.h"
#include "runtime/fpenv.h"
#include "runtime/stop.h"

namespace {

using mv::round_timing;

struct parts {
  double v[12] = {};
  double cpu = 0;  // processor seconds of the process (all threads)
};

double process_cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

parts snapshot(const round_timing& t, double total) {
  return {{t.data_pass, t.random_effects, t.convert, t.factorize_solve, t.ldet_inverse,
           t.relationship_logdets, t.traces, t.second_pass, t.ai_solves, t.ai_products,
           t.search_update, total}};
}

const char* names[] = {"data pass (equations)", "pedigree (equations)", "hash -> ija",
                       "factorize + solve", "ldet + sparse inverse", "relationship ldets (r1)",
                       "traces, quadratic forms", "second data pass", "AI solves (+convert)",
                       "AI products", "EM + step search", "round total"};
// Parts inside the sparse package: factorize/solve, ldet/inverse,
// relationship ldets, AI solves.
const bool in_package[] = {false, false, false, true, true, true,
                           false, false, true, false, false, false};

void report(const char* title, const parts& p) {
  std::printf("  %s\n", title);
  double package = 0;
  for (int i = 0; i < 12; ++i) {
    std::printf("    %-26s %9.2f s\n", names[i], p.v[i]);
    if (in_package[i]) package += p.v[i];
  }
  const double total = p.v[11];
  std::printf("    %-26s %9.2f s (%.1f%% outside the package)\n", "sparse package", package,
              total > 0 ? 100.0 * (total - package) / total : 0.0);
  std::printf("    %-26s %9.2f s (a busy machine shows in wall time first)\n", "round processor time",
              p.cpu);
}

void bench(std::int64_t animals, int rounds, const std::string& root) {
  const std::string dir = root + "/animals_" + std::to_string(animals);
  auto t0 = std::chrono::steady_clock::now();
  mv::bench::write_animal_data(animals, dir);
  const double gen = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ifstream dialogue("dialogue.txt");
  std::printf("%lld animals (data written in %.1f s)\n", static_cast<long long>(animals), gen);
  std::fflush(stdout);
  {
    mv::console_capture cap;
    mv::morvelantix_run run(dialogue);
    try {
      run.start();
      parts before = snapshot(run.rd.timing, 0), first, later;
      int taken_back = 0;
      for (int r = 1; r <= rounds; ++r) {
        run.rs.round = r;
        auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_seconds();
        if (!run.build_equations()) break;
        run.solve_and_estimate();
        taken_back += run.rd.steps.accepted_round != r;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        parts now = snapshot(run.rd.timing, 0);
        for (int i = 0; i < 11; ++i) {
          const double d = now.v[i] - before.v[i];
          (r == 1 ? first : later).v[i] += d;
        }
        (r == 1 ? first : later).v[11] += wall;
        (r == 1 ? first : later).cpu += process_cpu_seconds() - cpu_start;
        before = now;
      }
      // The rounds are timed; the run is not finished (a run cut short
      // after a few rounds has not converged).
      std::ofstream("bench_output.txt") << cap.out_text();
      cap.clear();
      std::printf("  rounds whose step was taken back: %d\n", taken_back);
      report("round 1", first);
      if (rounds > 1) {
        for (double& x : later.v) x /= rounds - 1;
        later.cpu /= rounds - 1;
        report("later rounds (mean)", later);
      }
    } catch (const mv::run_stopped&) {
      std::ofstream("bench_output.txt") << cap.out_text();
      std::fprintf(stderr, "the run stopped; see %s/bench_output.txt\n", dir.c_str());
    }
  }
  mv::bench::print_peak_memory();
  std::filesystem::current_path(old);
}

}  // namespace

int main(int argc, char** argv) {
  mv::set_fp_environment();
  int rounds = 3;
  const auto args = mv::bench::parse_size_args(argc, argv, {100000, 300000, 1000000}, [&](int& i) {
    if (std::string(argv[i]) != "-rounds" || i + 1 >= argc) return false;
    rounds = std::atoi(argv[++i]);
    return true;
  });
  std::printf("BLAS: %s\n\n", mv::blas_description().c_str());
  for (auto n : args.sizes) bench(n, rounds, args.dir);
  return 0;
}
