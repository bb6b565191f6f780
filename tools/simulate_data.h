// Simulated animal-breeding data for the estimation program: a pedigree of
// overlapping generations, records with a herd-year fixed effect, an additive
// animal effect, optionally a maternal effect of the dam and a second
// (diagonal) random effect, a key covariable and a class per record whose
// residual variance is exp(x(key)' theta(class)) / weight, missing
// observations, and the files and dialogue answers the program reads for an
// animal model (with the dam's effect in the animal's group if asked for) or
// a sire model. Used by tools/simulate, the tests and the benchmarks.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mv::sim {

struct options {
  std::int64_t animals = 1000;
  int traits = 1;
  std::uint64_t seed = 1;
  int generations = 10;         // animals are spread over this many generations
  double record_share = 0.9;    // share of animals with a record
  int herd_size = 200;          // animals per herd (herds = animals / herd_size)
  int diagonal_levels = 0;      // levels of a second, diagonal random effect; 0 = none
  bool weights = false;         // record weights 0.5, 1 or 2 instead of 1
  int keys = 10;                // key values 1 .. keys
  int classes = 2;              // residual classes
  // True values (per trait, the same for every trait) and the starting values.
  double genetic_variance = 0.3, genetic_correlation = 0.5;
  double diagonal_variance = 0.2;
  double residual_covariance = 0.1;  // between traits
  // A maternal genetic effect of the dam on the first maternal_traits traits
  // (variance and correlation between traits as the direct one's, scaled to
  // maternal_variance; independent of the direct effect); 0: none.
  double maternal_variance = 0.0;
  int maternal_traits = 0;
  int dams = 0;  // dams per generation (0: every female of the previous generation)
  double start_genetic = 0.5, start_diagonal = 0.5, start_residual = 1.0;
  // The model written. The dam's effect (a dam column after the
  // observations; 0 when the dam is unknown) joins the animal's group, with
  // direct-maternal covariances of the same trait, and of different traits
  // when maternal_cross_covariances (else structural zeros).
  bool maternal_effect = false, maternal_cross_covariances = false;
  double start_maternal = 0.5, start_direct_maternal = 0.1;
  // A sire model: the sire's effect (a sire column after the observations and
  // the dam column, 0 when unknown), add_sire over every animal's line
  // "animal sire maternal-grandsire", in place of the animal's effect.
  bool sire_model = false;
  int sires = 0;  // sires per generation (0: a fiftieth of the generation, at least 1)
  int npar = 2;   // residual-function parameters per class: x = (1, z, z^2, ...)
  // Each observation is missing (written as 0) with this probability, drawn
  // from a stream of its own.
  double missing_share = 0.0;
};

struct record {
  std::int64_t herd_year, animal, diagonal_level;
  int key, cls;
  float weight;
  std::vector<float> y;
};

struct data_set {
  options opt;
  std::vector<std::int64_t> sire, dam;  // index 0 unused; 0 = unknown
  std::int64_t herd_years = 0;
  std::vector<record> records;
  std::vector<std::vector<double>> info;  // info[key-1] = (1, z, z^2, ...), z the standardised key
  std::vector<double> theta;              // true residual-function parameters, class-major (npar each)
};

// Deterministic generator: splitmix64 with Box-Muller normals, the same on
// every platform.
class rng {
 public:
  explicit rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 12345) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
  std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % n); }
  double normal() {
    if (have_) { have_ = false; return spare_; }
    double u = uniform(), v = uniform();
    double r = std::sqrt(-2.0 * std::log(u));
    spare_ = r * std::sin(6.283185307179586 * v);
    have_ = true;
    return r * std::cos(6.283185307179586 * v);
  }

 private:
  std::uint64_t s_;
  double spare_ = 0.0;
  bool have_ = false;
};

// Lower Cholesky factor of a small covariance matrix (row-major n x n).
inline std::vector<double> small_cholesky(const std::vector<double>& a, int n) {
  std::vector<double> l(a.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = a[i * n + j];
      for (int k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = i == j ? std::sqrt(s) : s / l[j * n + j];
    }
  return l;
}

// Draws from N(0, a) given the factor l of a.
inline std::vector<double> draw(rng& g, const std::vector<double>& l, int n, double scale = 1.0) {
  std::vector<double> z(n), x(n, 0.0);
  for (auto& v : z) v = g.normal();
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) x[i] += l[i * n + k] * z[k] * scale;
  return x;
}

inline data_set generate(const options& opt) {
  data_set d;
  d.opt = opt;
  rng g(opt.seed);
  const std::int64_t n = opt.animals;
  const int t = opt.traits;
  d.sire.assign(n + 1, 0);
  d.dam.assign(n + 1, 0);
  std::vector<std::int64_t> herd(n + 1, 0), gen(n + 1, 0);
  const std::int64_t herds = std::max<std::int64_t>(1, n / opt.herd_size);
  const std::int64_t per_gen = std::max<std::int64_t>(2, n / opt.generations);
  // Pedigree: generation 0 are founders; later animals take a sire among the
  // first few of the previous generation and a dam among the rest.
  for (std::int64_t a = 1; a <= n; ++a) {
    gen[a] = std::min<std::int64_t>((a - 1) / per_gen, opt.generations - 1);
    if (gen[a] > 0) {
      std::int64_t first = (gen[a] - 1) * per_gen + 1;
      std::int64_t males = std::max<std::int64_t>(1, opt.sires > 0 ? opt.sires : per_gen / 50);
      if (g.uniform() > 0.05) d.sire[a] = first + g.below(males);
      const std::int64_t females = opt.dams > 0 ? std::min<std::int64_t>(opt.dams, per_gen - males)
                                                : per_gen - males;
      if (g.uniform() > 0.05) d.dam[a] = first + males + g.below(females);
    }
    herd[a] = d.dam[a] ? herd[d.dam[a]] : 1 + g.below(herds);
  }
  // Breeding values: u = (u_s + u_d)/2 + Mendelian sampling.
  std::vector<double> gcov(t * t);
  for (int i = 0; i < t; ++i)
    for (int j = 0; j < t; ++j)
      gcov[i * t + j] = opt.genetic_variance * (i == j ? 1.0 : opt.genetic_correlation);
  auto gl = small_cholesky(gcov, t);
  std::vector<std::vector<double>> u(n + 1, std::vector<double>(t, 0.0));
  for (std::int64_t a = 1; a <= n; ++a) {
    int known = (d.sire[a] != 0) + (d.dam[a] != 0);
    double share = known == 2 ? 0.5 : known == 1 ? 0.75 : 1.0;
    auto m = draw(g, gl, t, std::sqrt(share));
    for (int k = 0; k < t; ++k) {
      if (d.sire[a]) m[k] += 0.5 * u[d.sire[a]][k];
      if (d.dam[a]) m[k] += 0.5 * u[d.dam[a]][k];
    }
    u[a] = m;
  }
  // Maternal breeding values, from a stream of their own.
  std::vector<std::vector<double>> mu;
  if (opt.maternal_variance > 0.0) {
    mu.assign(n + 1, std::vector<double>(t, 0.0));
    rng gm(opt.seed + 0x6d61);
    const double scale = std::sqrt(opt.maternal_variance / opt.genetic_variance);
    for (std::int64_t a = 1; a <= n; ++a) {
      int known = (d.sire[a] != 0) + (d.dam[a] != 0);
      double share = known == 2 ? 0.5 : known == 1 ? 0.75 : 1.0;
      auto m = draw(gm, gl, t, scale * std::sqrt(share));
      for (int k = 0; k < t; ++k) {
        if (d.sire[a]) m[k] += 0.5 * mu[d.sire[a]][k];
        if (d.dam[a]) m[k] += 0.5 * mu[d.dam[a]][k];
      }
      mu[a] = m;
    }
  }
  // Information vectors (1, z, z^2, ...) with z the key standardised to
  // [-1, 1], and true parameters. The values are kept as they are written to
  // the file (6 decimals).
  auto six_decimals = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return std::strtod(text, nullptr);
  };
  for (int k = 1; k <= opt.keys; ++k) {
    const double z = six_decimals(opt.keys > 1 ? -1.0 + 2.0 * (k - 1) / (opt.keys - 1) : 0.0);
    std::vector<double> x;
    for (int p = 0; p < opt.npar; ++p) x.push_back(p == 0 ? 1.0 : p == 1 ? z : six_decimals(x[p - 1] * z));
    d.info.push_back(std::move(x));
  }
  for (int c = 1; c <= opt.classes; ++c)
    for (int p = 0; p < opt.npar; ++p)
      d.theta.push_back(p == 0 ? 0.1 * (c - 1) : p == 1 ? (c % 2 ? 0.3 : -0.2) : (c % 2 ? -0.1 : 0.1) / p);
  std::vector<std::vector<double>> hy_effect;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> hy_code;
  std::vector<std::vector<double>> diag(opt.diagonal_levels + 1, std::vector<double>(t));
  for (auto& v : diag)
    for (auto& x : v) x = std::sqrt(opt.diagonal_variance) * g.normal();
  for (std::int64_t a = 1; a <= n; ++a) {
    if (g.uniform() >= opt.record_share) continue;
    record r;
    auto key = std::make_pair(herd[a], gen[a]);
    auto it = hy_code.find(key);
    if (it == hy_code.end()) {
      it = hy_code.emplace(key, static_cast<std::int64_t>(hy_code.size()) + 1).first;
      hy_effect.emplace_back(t);
      for (auto& x : hy_effect.back()) x = 10.0 + 2.0 * g.normal();
    }
    r.herd_year = it->second;
    r.animal = a;
    r.diagonal_level = opt.diagonal_levels ? 1 + g.below(opt.diagonal_levels) : 0;
    r.key = 1 + static_cast<int>(g.below(opt.keys));
    r.cls = 1 + static_cast<int>(g.below(opt.classes));
    r.weight = 1.0f;
    if (opt.weights) r.weight = std::array<float, 3>{0.5f, 1.0f, 2.0f}[g.below(3)];
    const auto& x = d.info[r.key - 1];
    double s = 0.0;
    for (int p = 0; p < opt.npar; ++p) s += x[p] * d.theta[opt.npar * (r.cls - 1) + p];
    std::vector<double> rcov(t * t);
    for (int i = 0; i < t; ++i)
      for (int j = 0; j < t; ++j)
        rcov[i * t + j] = (i == j ? std::exp(s) : opt.residual_covariance) / r.weight;
    auto e = draw(g, small_cholesky(rcov, t), t);
    for (int k = 0; k < t; ++k) {
      double y = hy_effect[r.herd_year - 1][k] + u[a][k] + e[k];
      if (k < opt.maternal_traits && !mu.empty()) y += mu[d.dam[a]][k];
      if (opt.diagonal_levels) y += diag[r.diagonal_level][k];
      char text[32];
      std::snprintf(text, sizeof text, "%.4f", y);
      r.y.push_back(std::strtof(text, nullptr));
    }
    d.records.push_back(r);
  }
  d.herd_years = static_cast<std::int64_t>(hy_code.size());
  if (opt.missing_share > 0.0) {
    rng gm(opt.seed + 0x6d69);
    for (auto& r : d.records)
      for (float& y : r.y)
        if (gm.uniform() < opt.missing_share) y = 0.0f;
  }
  return d;
}

// The data column of the dam (with a maternal effect) and of the sire (sire
// model), after the observations; 0 when the model has none.
inline int column_dam(const options& o) { return o.maternal_effect ? 7 + o.traits : 0; }
inline int column_sire(const options& o) { return o.sire_model ? 7 + o.traits + o.maternal_effect : 0; }

// The starting block of the genetic group (the animal's, with the dam's
// effect after it, or the sire's), row-major in the order of the program's
// block: effect-major, trait within effect.
inline std::vector<std::vector<double>> start_genetic_block(const options& o) {
  const int t = o.traits, q = o.maternal_effect ? 2 * t : t;
  std::vector<std::vector<double>> g(q, std::vector<double>(q, 0.0));
  for (int b = 0; b < q; ++b)
    for (int c = 0; c < q; ++c) {
      const bool mb = b >= t, mc = c >= t;
      const int tb = b % t, tc = c % t;
      if (mb == mc) {
        const double v = mb ? o.start_maternal : o.start_genetic;
        g[b][c] = tb == tc ? v : 0.5 * v;
      } else if (tb == tc || o.maternal_cross_covariances) {
        g[b][c] = o.start_direct_maternal;
      }
    }
  return g;
}

// The starting residual (co)variance matrix: variances start_residual,
// covariances residual_covariance (fixed in the estimation).
inline std::vector<std::vector<double>> start_residual_block(const options& o) {
  const int t = o.traits;
  std::vector<std::vector<double>> r(t, std::vector<double>(t));
  for (int i = 0; i < t; ++i)
    for (int j = 0; j < t; ++j) r[i][j] = i == j ? o.start_residual : o.residual_covariance;
  return r;
}

// The sire's sire and maternal grandsire of every animal (index 0 unused).
inline std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> sire_pedigree(const data_set& d) {
  std::vector<std::int64_t> sire = d.sire, mgs(d.dam.size(), 0);
  for (std::size_t a = 1; a < d.dam.size(); ++a) mgs[a] = d.dam[a] ? d.sire[d.dam[a]] : 0;
  return {sire, mgs};
}

// Data-file columns: herd-year, animal, diagonal level, key, class, weight,
// then one observation per trait.
inline constexpr int column_herd_year = 1, column_animal = 2, column_diagonal = 3,
                     column_key = 4, column_class = 5, column_weight = 6,
                     column_first_trait = 7;

// Writes "data", "pedigree", "infovectors", "parameters" and "dialogue.txt"
// into dir (which must exist).
inline void write_files(const data_set& d, const std::string& dir) {
  const auto& o = d.opt;
  const int t = o.traits;
  auto path = [&](const char* name) { return dir + "/" + name; };
  {
    std::ofstream f(path("pedigree"));
    const auto [sire, second] = o.sire_model ? sire_pedigree(d) : std::make_pair(d.sire, d.dam);
    for (std::size_t a = 1; a < sire.size(); ++a) f << a << ' ' << sire[a] << ' ' << second[a] << '\n';
  }
  {
    std::ofstream f(path("data"));
    char text[64];
    for (const auto& r : d.records) {
      f << r.herd_year << ' ' << r.animal << ' ' << r.diagonal_level << ' ' << r.key << ' '
        << r.cls << ' ' << r.weight;
      for (float y : r.y) {
        std::snprintf(text, sizeof text, " %.4f", static_cast<double>(y));
        f << text;
      }
      if (o.maternal_effect) f << ' ' << d.dam[r.animal];
      if (o.sire_model) f << ' ' << d.sire[r.animal];
      f << '\n';
    }
  }
  {
    std::ofstream f(path("infovectors"));
    char text[64];
    for (const auto& x : d.info)
      for (std::size_t p = 0; p < x.size(); ++p) {
        std::snprintf(text, sizeof text, p + 1 < x.size() ? "%.6f " : "%.6f\n", x[p]);
        f << text;
      }
  }
  {
    std::ofstream f(path("parameters"));
    const int genetic = o.maternal_effect ? 2 : 1;  // effects of the genetic group
    const int neff = 1 + genetic + (o.diagonal_levels ? 1 : 0);
    f << "# simulated: " << o.animals << " animals, " << t << " trait(s), seed " << o.seed
      << "\nDATAFILE\ndata\nNUMBER_OF_TRAITS\n" << t << "\nNUMBER_OF_EFFECTS\n" << neff
      << "\nOBSERVATION(S)\n";
    for (int k = 0; k < t; ++k) f << column_first_trait + k << (k + 1 < t ? " " : "\n");
    f << "WEIGHT(S)\n" << (o.weights ? std::to_string(column_weight) : "") << "\nEFFECTS:\n";
    auto effect_line = [&](int column, std::int64_t levels) {
      for (int k = 0; k < t; ++k) f << column << ' ';
      f << levels << " cross\n";
    };
    effect_line(column_herd_year, d.herd_years);
    effect_line(o.sire_model ? column_sire(o) : column_animal, o.animals);
    if (o.maternal_effect) effect_line(column_dam(o), o.animals);
    if (o.diagonal_levels) effect_line(column_diagonal, o.diagonal_levels);
    auto block = [&](const std::vector<std::vector<double>>& b) {
      for (const auto& row : b)
        for (std::size_t j = 0; j < row.size(); ++j) f << row[j] << (j + 1 < row.size() ? " " : "\n");
    };
    auto plain_block = [&](double var, double cov) {
      for (int i = 0; i < t; ++i)
        for (int j = 0; j < t; ++j) f << (i == j ? var : cov) << (j + 1 < t ? " " : "\n");
    };
    f << "RANDOM_RESIDUAL\n";
    block(start_residual_block(o));
    f << "RANDOM_GROUP\n" << (o.maternal_effect ? "2 3" : "2") << "\nRANDOM_TYPE\n"
      << (o.sire_model ? "add_sire" : "add_animal") << "\nFILE\npedigree\n(CO)VARIANCES\n";
    block(start_genetic_block(o));
    if (o.diagonal_levels) {
      f << "RANDOM_GROUP\n" << neff << "\nRANDOM_TYPE\ndiagonal\nFILE\nnone\n(CO)VARIANCES\n";
      plain_block(o.start_diagonal, 0.0);
    }
  }
  {
    std::ofstream f(path("dialogue.txt"));
    f << column_key << "\n1 " << o.keys << '\n' << o.classes << '\n' << column_class
      << '\n' << o.npar << "\ninfovectors\n";
    for (int c = 1; c <= o.classes; ++c)
      for (int p = 0; p < o.npar; ++p) f << (p + 1 < o.npar ? "0.0 " : "0.0\n");
    f << "parameters\n";
  }
}

}  // namespace mv::sim
