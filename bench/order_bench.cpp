// order_bench: seconds of the steps that start a factorisation from scratch
// (adjacency, minimum degree, ordering file, symbolic and numeric
// factorisation, log-determinant) on the two matrices that round 1 of the
// estimation program orders: the mixed-model equations and the inverse
// relationship matrix of the simulated single-trait animal model of
// bench/reml_bench.
//   order_bench [-dir DIR] [-repeat R] [-no-numeric] [-save-ord DIR] [ANIMALS ...]
// (default 100000 animals; -no-numeric stops after the symbolic step;
// -save-ord keeps each matrix's ordering file in DIR as
// ANIMALS_equations.ord and ANIMALS_relationship_E.ord, to compare the
// orderings before and after a change of the ordering code).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/animal_data.h"
#include "factor/kelmu.h"
#include "factor/ordering/ordering.h"
#include "matrix/convert.h"
#include "reml/run/morvelantix.h"
#include "runtime/console.h"
#include "runtime/fpenv.h"

namespace {

bool numeric = true;
std::string save_dir;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One factorisation from scratch through the package entry, step by step.
void steps(const char* title, mv::sparse_ija m, int repeat, const std::string& save_as) {
  std::printf("  %s: n %d, stored entries %lld\n", title, m.n, static_cast<long long>(m.nel));
  double t_adj = 1e30, t_mmd = 1e30, t_file = 1e30, t_sym = 1e30, t_num = 1e30;
  mv::kelmu_package pkg;
  mv::kelmu_work work;
  for (int r = 0; r < repeat; ++r) {
    double t0 = now();
    std::vector<std::int64_t> starts;
    std::vector<std::int32_t> lists;
    mv::build_adjacency(m.n, m.ia, m.ja, starts, lists);
    t_adj = std::min(t_adj, now() - t0);
    std::vector<std::int32_t> perm(m.n + 1), inv(m.n + 1);
    std::int64_t nsub = 0;
    t0 = now();
    mv::mmd_order(m.n, starts, lists, mv::view1<std::int32_t>(inv.data() + 1),
                  mv::view1<std::int32_t>(perm.data() + 1), 0, mv::mmd_maxint(m.n), nsub);
    t_mmd = std::min(t_mmd, now() - t0);
  }
  std::int32_t flag = 0, rank = 0;
  std::int64_t needed = 0;
  std::ostringstream messages;
  double scratch = 0;
  auto call = [&](std::int32_t mode, std::fstream* io) {
    KELMU(pkg, mode, m.n, m.ia, m.ja, m.a, {&scratch, 1}, flag, messages, io,
          std::int64_t{1} << 50, needed, work, mv::kelmu_paths{}, rank);
    if (flag != 0) std::printf("  flag %d in mode %d\n", flag, mode);
  };
  for (int r = 0; r < repeat; ++r) {
    std::fstream file("order_bench.ord", std::ios::out | std::ios::trunc);
    double t0 = now();
    call(10, &file);
    file.close();
    const double t_order = now() - t0;
    if (!save_dir.empty() && r == 0) {
      // Removed first: copying over a longer file can leave its tail.
      const std::string to = save_dir + "/" + save_as;
      std::filesystem::remove(to);
      std::filesystem::copy_file("order_bench.ord", to);
    }
    t_file = std::min(t_file, t_order - pkg.stats.ordering_time);
    pkg.stats.ordering_time = 0;
    t0 = now();
    call(20, nullptr);
    t_sym = std::min(t_sym, now() - t0);
    if (!numeric) continue;
    t0 = now();
    call(40, nullptr);
    t_num = std::min(t_num, now() - t0);
  }
  double ldet = 0;
  if (numeric)
    KELMU(pkg, 55, m.n, m.ia, m.ja, m.a, {&ldet, 1}, flag, messages, nullptr,
        std::int64_t{1} << 50, needed, work, mv::kelmu_paths{}, rank);
  std::printf("    adjacency %8.3f s   minimum degree %8.3f s   adjacency+file %8.3f s\n", t_adj,
              t_mmd, t_file);
  std::printf("    symbolic  %8.3f s", t_sym);
  if (numeric) std::printf("   numeric        %8.3f s", t_num);
  std::printf("\n");
  std::printf("    nsub %lld  factor nonzeros %lld  rank %d  ldet %.15g\n",
              static_cast<long long>(pkg.stats.subscript_count),
              static_cast<long long>(pkg.stats.factor_nonzeros), rank, ldet);
  std::fflush(stdout);
}

void bench(std::int64_t animals, int repeat, const std::string& root) {
  const std::string dir = root + "/animals_" + std::to_string(animals);
  mv::bench::write_animal_data(animals, dir);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ifstream dialogue("dialogue.txt");
  std::printf("%lld animals\n", static_cast<long long>(animals));
  {
    mv::console_capture cap;
    mv::morvelantix_run run(dialogue);
    run.start();
    run.rs.round = 1;
    run.build_equations();
    cap.clear();
    const std::string tag = std::to_string(animals);
    steps("mixed-model equations", run.rs.mme_ija, repeat, tag + "_equations.ord");
    for (std::int32_t e = 1; e <= run.rs.relationship_inverse_hash.size(); ++e) {
      if (run.rs.relationship_inverse_hash(e).status == 0) continue;
      mv::sparse_ija a;
      mv::convert_hashm_to_ija(a, run.rs.relationship_inverse_hash(e));
      steps(("inverse relationship matrix of effect " + std::to_string(e)).c_str(), a, repeat,
            tag + "_relationship_" + std::to_string(e) + ".ord");
    }
  }
  mv::bench::print_peak_memory();
  std::filesystem::current_path(old);
}

}  // namespace

int main(int argc, char** argv) {
  mv::set_fp_environment();
  int repeat = 1;
  const auto args = mv::bench::parse_size_args(argc, argv, {100000}, [&](int& i) {
    const std::string a = argv[i];
    if (a == "-repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
    else if (a == "-no-numeric") numeric = false;
    else if (a == "-save-ord" && i + 1 < argc) save_dir = argv[++i];
    else return false;
    return true;
  });
  if (!save_dir.empty()) {
    std::filesystem::create_directories(save_dir);
    save_dir = std::filesystem::absolute(save_dir).string();
  }
  for (auto n : args.sizes) bench(n, repeat, args.dir);
  return 0;
}
