// bench/factor_bench: the sparse package's steps on an animal model's
// mixed-model equations (or a Matrix Market file), against CHOLMOD on the
// same matrix in the same process.
//
//   factor_bench [animals [traits]]      generated equations (fixed seed)
//   factor_bench --mm file.mtx           a symmetric Matrix Market file
//   ... --ord kelmu90.ord                the ordering read from a file written
//                                        before (mode 70) instead of computed
//   ... --save-ord file.ord              the computed ordering file kept, to
//                                        compare orderings before and after a
//                                        change of the ordering code
//   ... --order-only                     the ordering alone (no factor, no
//                                        CHOLMOD numeric step)
//
// Prints the time of each step, the factor's nonzeros, peak memory, and the
// ratios to CHOLMOD (AMD ordering, supernodal); the two log-determinants
// must agree to 1e-9 relative. Both libraries use the same BLAS. On one
// thread: OMP_THREAD_LIMIT=1 OPENBLAS_NUM_THREADS=1 ./factor_bench 200000 1
// (CHOLMOD starts OpenMP threads unless OMP_THREAD_LIMIT holds it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <cholmod.h>

#include "factor/kelmu.h"
#include "factor/kelmu90/kelmu90.h"
#include "factor/parallel/threads.h"
#include "matrix/matrix_types.h"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double peak_mib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

struct triplet {
  i32 i, j;
  double v;
};

// Upper triangle by rows from triplets (duplicates summed).
mv::sparse_ija from_triplets(i32 n, std::vector<triplet>& t) {
  for (auto& e : t)
    if (e.i > e.j) std::swap(e.i, e.j);
  std::sort(t.begin(), t.end(), [](const triplet& a, const triplet& b) {
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
  std::vector<triplet> u;
  u.reserve(t.size());
  for (const auto& e : t) {
    if (!u.empty() && u.back().i == e.i && u.back().j == e.j) u.back().v += e.v;
    else u.push_back(e);
  }
  mv::sparse_ija s;
  s.n = n;
  s.nel = static_cast<i64>(u.size());
  s.ia.allocate(i64{n} + 1);
  s.ja.allocate(s.nel);
  s.a.allocate(s.nel);
  i64 k = 0;
  for (i32 i = 1; i <= n; ++i) {
    s.ia(i) = k + 1;
    while (k < s.nel && u[k].i == i) {
      s.ja(k + 1) = u[k].j;
      s.a(k + 1) = u[k].v;
      ++k;
    }
  }
  s.ia(i64{n} + 1) = k + 1;
  return s;
}

// Mixed-model equations of a multiple-trait animal model: herd-year fixed
// effects, then animals; a pedigree over generations with Henderson's
// inverse-relationship contributions; records on most animals. Equation of
// (effect level l, trait t) = traits * (l - 1) + t.
mv::sparse_ija animal_model(i32 animals, i32 traits, unsigned seed) {
  std::mt19937_64 gen(seed);
  const i32 generations = 8;
  const i32 herds = std::max(1, animals / 400);
  const i32 herd_years = herds * generations;
  const i32 levels = herd_years + animals;
  const i32 n = levels * traits;
  // Residual and genetic inverse (co)variance matrices.
  std::vector<double> rinv(traits * traits), ginv(traits * traits);
  for (i32 a = 0; a < traits; ++a)
    for (i32 b = 0; b < traits; ++b) {
      rinv[a * traits + b] = a == b ? 1.0 : 0.3;
      ginv[a * traits + b] = a == b ? 2.0 : -0.5;
    }
  std::vector<triplet> t;
  t.reserve(static_cast<std::size_t>(animals) * traits * traits * 12);
  auto block = [&](i32 l1, i32 l2, double f, const std::vector<double>& m) {
    for (i32 a = 0; a < traits; ++a)
      for (i32 b = 0; b < traits; ++b) {
        const i32 i = traits * (l1 - 1) + a + 1, j = traits * (l2 - 1) + b + 1;
        if (i <= j) t.push_back({i, j, f * m[a * traits + b]});
      }
  };
  // Dams are cows of the same herd from the two previous generations; sires
  // are AI bulls (one animal in a hundred) of the three previous generations,
  // used in every herd.
  const i32 per_gen = (animals + generations - 1) / generations;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<i32> herd_of(animals + 1);
  std::vector<std::vector<i32>> herd_animals(herds + 1);
  for (i32 a = 1; a <= animals; ++a) {
    const i32 g = (a - 1) / per_gen;
    const i32 h = static_cast<i32>(gen() % herds) + 1;
    herd_of[a] = h;
    i32 s = 0, d = 0;
    if (g > 0) {
      const i32 lo = std::max(1, (g - 3) * per_gen + 1), hi = g * per_gen;
      const i32 bulls = std::max(1, (hi - lo + 1) / 100);
      s = lo + static_cast<i32>(gen() % bulls) * 100;
      const auto& cows = herd_animals[h];
      // The herd's animals of generations g-2 and g-1 are at its list's end.
      const i32 first = std::max(1, (g - 2) * per_gen + 1);
      const auto from = std::lower_bound(cows.begin(), cows.end(), first);
      if (from != cows.end()) d = from[static_cast<i64>(gen() % (cows.end() - from))];
      if (u(gen) < 0.1) s = 0;
      if (u(gen) < 0.15) d = 0;
      if (d == s) d = 0;
    }
    herd_animals[h].push_back(a);
    const i32 al = herd_years + a;
    // Henderson's rules: alpha = 2, 4/3 or 1 by the number of known parents.
    const double alpha = (s && d) ? 2.0 : (s || d) ? 4.0 / 3.0 : 1.0;
    const i32 idx[3] = {al, s ? herd_years + s : 0, d ? herd_years + d : 0};
    const double w[3] = {1.0, -0.5, -0.5};
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (idx[x] && idx[y] && idx[x] <= idx[y])
          block(idx[x], idx[y], alpha * w[x] * w[y], ginv);
    // A record on 85% of the animals, in its herd-year.
    if (u(gen) < 0.85) {
      const i32 hy = (herd_of[a] - 1) * generations + g + 1;
      block(hy, hy, 1.0, rinv);
      block(hy, al, 1.0, rinv);
      block(al, al, 1.0, rinv);
    }
  }
  for (i32 a = 1; a <= n; ++a) t.push_back({a, a, 0.0});  // every diagonal stored
  return from_triplets(n, t);
}

mv::sparse_ija read_matrix_market(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  while (f.peek() == '%') std::getline(f, line);
  i64 rows = 0, cols = 0, nnz = 0;
  f >> rows >> cols >> nnz;
  std::vector<triplet> t;
  for (i64 k = 0; k < nnz; ++k) {
    triplet e{};
    f >> e.i >> e.j >> e.v;
    t.push_back(e);
  }
  for (i32 a = 1; a <= rows; ++a) t.push_back({a, a, 0.0});
  return from_triplets(static_cast<i32>(rows), t);
}

struct package_run {
  mv::kelmu_package pkg;
  mv::kelmu_work work;
  std::ostringstream messages;
  std::int32_t rank = 0;
  i32 call(i32 mode, mv::sparse_ija& m, std::span<double> vec, std::iostream* ord = nullptr) {
    i32 flag = 0;
    i64 needed = 0;
    mv::KELMU(pkg, mode, m.n, m.ia, m.ja, m.a, vec, flag, messages, ord, i64{1} << 60, needed,
              work, mv::kelmu_paths{}, rank);
    if (flag != 0) std::fprintf(stderr, "mode %d flag %d\n", mode, flag);
    return flag;
  }
};

// CHOLMOD's log-determinant: 2 sum log L_jj of a supernodal or simplicial LL'.
double cholmod_logdet(cholmod_factor* L) {
  double s = 0.0;
  const double* x = static_cast<const double*>(L->x);
  if (L->is_super) {
    const auto* super = static_cast<const SuiteSparse_long*>(L->super);
    const auto* pi = static_cast<const SuiteSparse_long*>(L->pi);
    const auto* px = static_cast<const SuiteSparse_long*>(L->px);
    for (size_t k = 0; k < L->nsuper; ++k) {
      const SuiteSparse_long ncol = super[k + 1] - super[k], nrow = pi[k + 1] - pi[k];
      for (SuiteSparse_long j = 0; j < ncol; ++j) s += std::log(x[px[k] + j * nrow + j]);
    }
    return 2.0 * s;
  }
  const auto* p = static_cast<const SuiteSparse_long*>(L->p);
  for (size_t j = 0; j < L->n; ++j) s += std::log(x[p[j]]);
  return L->is_ll ? 2.0 * s : s;
}

// CHOLMOD's form of the matrix (the upper triangle by rows is the lower
// triangle by columns), with the common block started for AMD.
cholmod_sparse* cholmod_upper(const mv::sparse_ija& m, cholmod_common& cc) {
  cholmod_l_start(&cc);
  cc.nmethods = 1;
  cc.method[0].ordering = CHOLMOD_AMD;
  cc.postorder = 1;
  const i64 nze = m.ia(m.n + 1) - 1;
  cholmod_sparse* A = cholmod_l_allocate_sparse(m.n, m.n, nze, 1, 1, -1, CHOLMOD_REAL, &cc);
  auto* Ap = static_cast<SuiteSparse_long*>(A->p);
  auto* Ai = static_cast<SuiteSparse_long*>(A->i);
  auto* Ax = static_cast<double*>(A->x);
  for (i32 i = 0; i <= m.n; ++i) Ap[i] = m.ia(i + 1) - 1;
  for (i64 k = 0; k < nze; ++k) {
    Ai[k] = m.ja(k + 1) - 1;
    Ax[k] = m.a(k + 1);
  }
  return A;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ordering_file, save_file;
  bool order_only = false;
  for (bool more = true; more;) {
    more = false;
    if (argc > 2 && std::strcmp(argv[argc - 2], "--ord") == 0) {
      ordering_file = argv[argc - 1];
      argc -= 2;
      more = true;
    } else if (argc > 2 && std::strcmp(argv[argc - 2], "--save-ord") == 0) {
      save_file = argv[argc - 1];
      argc -= 2;
      more = true;
    } else if (argc > 1 && std::strcmp(argv[argc - 1], "--order-only") == 0) {
      order_only = true;
      argc -= 1;
      more = true;
    }
  }
  mv::sparse_ija m;
  double t0 = now();
  std::string what;
  if (argc > 2 && std::strcmp(argv[1], "--mm") == 0) {
    m = read_matrix_market(argv[2]);
    what = argv[2];
  } else {
    const i32 animals = argc > 1 ? std::atoi(argv[1]) : 200000;
    const i32 traits = argc > 2 ? std::atoi(argv[2]) : 1;
    m = animal_model(animals, traits, 20261214);
    what = std::to_string(animals) + " animals, " + std::to_string(traits) + " trait(s)";
  }
  const i64 nze = m.ia(m.n + 1) - 1;
  std::printf("BLAS: %s\n", mv::blas_description().c_str());
  std::printf("matrix: %s: n %d, upper nonzeros %lld (built in %.2f s)\n", what.c_str(), m.n,
              static_cast<long long>(nze), now() - t0);
  const mv::sparse_ija original = m;

  // The package, step by step.
  package_run p;
  double unused = 0;
  std::stringstream ord;
  std::vector<double> b(m.n), x(m.n);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : b) v = u(gen);
  t0 = now();
  if (ordering_file.empty()) {
    p.call(10, m, {&unused, 1}, &ord);
  } else {
    std::ifstream f(ordering_file);
    ord << f.rdbuf();
    if (p.call(70, m, {&unused, 1}, &ord) != 0) return 2;
  }
  const double t_order = now() - t0;
  if (!save_file.empty()) std::ofstream(save_file) << ord.str();
  if (order_only) {
    // The ordering against CHOLMOD's analysis (AMD ordering and symbolic).
    cholmod_common cc;
    cholmod_sparse* A = cholmod_upper(original, cc);
    t0 = now();
    cholmod_factor* L = cholmod_l_analyze(A, &cc);
    const double c_analyze = now() - t0;
    std::printf("ordering %.3f s (minimum degree %.3f s), subscripts %lld; CHOLMOD analyze %.3f s; "
                "ratio minimum degree / analyze %.2f\n",
                t_order, p.pkg.stats.ordering_time,
                static_cast<long long>(p.pkg.stats.subscript_count), c_analyze,
                p.pkg.stats.ordering_time / c_analyze);
    cholmod_l_free_factor(&L, &cc);
    cholmod_l_free_sparse(&A, &cc);
    cholmod_l_finish(&cc);
    return 0;
  }
  t0 = now();
  p.call(20, m, {&unused, 1});
  const double t_symb = now() - t0;
  t0 = now();
  p.call(40, m, {&unused, 1});
  const double t_num = now() - t0;
  x = b;
  t0 = now();
  p.call(50, m, x);
  const double t_solve = now() - t0;
  double ldet = 0;
  t0 = now();
  p.call(55, m, {&ldet, 1});
  const double t_ldet = now() - t0;
  const i64 nnzl = p.pkg.stats.factor_nonzeros + m.n;
  const double mem_package = peak_mib();

  // Residual of the solve.
  double rmax = 0, bmax = 0;
  {
    std::vector<double> ax(m.n, 0.0);
    for (i32 i = 1; i <= m.n; ++i)
      for (i64 k = m.ia(i); k < m.ia(i + 1); ++k) {
        const i32 j = m.ja(k);
        ax[i - 1] += m.a(k) * x[j - 1];
        if (j != i) ax[j - 1] += m.a(k) * x[i - 1];
      }
    for (i32 i = 0; i < m.n; ++i) {
      rmax = std::max(rmax, std::fabs(ax[i] - b[i]));
      bmax = std::max(bmax, std::fabs(b[i]));
    }
  }
  t0 = now();
  p.call(61, m, {&unused, 1});
  const double t_inv = now() - t0;

  // The same through the interface: ldet and inverse as a REML round asks
  // (not with an ordering read from a file: the interface orders itself).
  mv::sparse_ija m90 = original;
  mv::kelmu90_state state;
  double ldet90 = ldet, t90_fact = 0, t90_ldet = 0, t90_inv = 0;
  if (ordering_file.empty()) {
    t0 = now();
    mv::KELMU90(state, "factorize", m90);
    t90_fact = now() - t0;
    t0 = now();
    mv::KELMU90(state, "ldet", m90, {.det = &ldet90});
    t90_ldet = now() - t0;
    t0 = now();
    mv::KELMU90(state, "inverse", m90);
    t90_inv = now() - t0;
  }

  cholmod_common cc;
  cholmod_sparse* A = cholmod_upper(original, cc);
  t0 = now();
  cholmod_factor* L = cholmod_l_analyze(A, &cc);
  const double c_analyze = now() - t0;
  t0 = now();
  cholmod_l_factorize(A, L, &cc);
  const double c_num = now() - t0;
  cholmod_dense* B = cholmod_l_allocate_dense(m.n, 1, m.n, CHOLMOD_REAL, &cc);
  std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
  t0 = now();
  cholmod_dense* X = cholmod_l_solve(CHOLMOD_A, L, B, &cc);
  const double c_solve = now() - t0;
  const double c_ldet = cholmod_logdet(L);
  const double c_lnz = cc.lnz;
  const char* c_status = cc.status == CHOLMOD_OK ? "ok" : "not ok";
  double xdiff = 0;
  for (i32 i = 0; i < m.n; ++i)
    xdiff = std::max(xdiff, std::fabs(static_cast<double>(static_cast<double*>(X->x)[i]) - x[i]));

  std::printf("KELMU  rank %d, factor nonzeros (with diagonal) %lld, subscripts %lld\n", p.rank,
              static_cast<long long>(nnzl), static_cast<long long>(p.pkg.stats.subscript_count));
  std::printf("  ordering %.3f s (minimum degree %.3f s), symbolic %.3f s, numeric %.3f s\n",
              t_order, p.pkg.stats.ordering_time, t_symb, t_num);
  std::printf("  solve %.4f s (residual %.2e of %.2e), ldet %.5f s, inverse %.3f s\n", t_solve,
              rmax, bmax, t_ldet, t_inv);
  std::printf("  through KELMU90: factorize %.3f s, ldet %.5f s, inverse %.3f s\n", t90_fact,
              t90_ldet, t90_inv);
  std::printf("  inverse / numeric %.2f; peak memory after factor %.0f MiB\n", t_inv / t_num,
              mem_package);
  std::printf("CHOLMOD (AMD, %s) status %s, factor nonzeros %.0f, analyze %.3f s, numeric %.3f s, "
              "solve %.4f s\n",
              L->is_super ? "supernodal" : "simplicial", c_status, c_lnz, c_analyze, c_num,
              c_solve);
  std::printf("ratios KELMU/CHOLMOD: nonzeros %.3f, ordering+symbolic vs analyze %.2f, "
              "ordering alone %.2f, numeric %.2f, solve %.2f\n",
              nnzl / c_lnz, (t_order + t_symb) / c_analyze, t_order / c_analyze, t_num / c_num,
              t_solve / c_solve);
  const double rel = std::fabs(ldet - c_ldet) / std::max(1.0, std::fabs(c_ldet));
  std::printf("log-determinants: KELMU %.15g, KELMU90 %.15g, CHOLMOD %.15g, relative difference "
              "%.2e (%s); solutions differ by %.2e\n",
              ldet, ldet90, c_ldet, rel, rel <= 1e-9 ? "agree" : "DIFFER", xdiff);
  std::printf("peak memory %.0f MiB\n", peak_mib());
  cholmod_l_free_dense(&X, &cc);
  cholmod_l_free_dense(&B, &cc);
  cholmod_l_free_factor(&L, &cc);
  cholmod_l_free_sparse(&A, &cc);
  cholmod_l_finish(&cc);
  return rel <= 1e-9 ? 0 : 1;
}
