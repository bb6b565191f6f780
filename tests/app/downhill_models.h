// The small simulated models on which the estimation is checked to go
// downhill: per kind of genetic group, number of traits and seed, a data set
// of 100-200 animals with weights or not, missing observations or not, 1-3
// residual classes of 1-3 residual-function parameters. The seed decides
// every choice, so a (kind, traits, seed) names one model for good.
#pragma once
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "tools/simulate_data.h"

namespace mv::test::downhill {

enum class kind {
  maternal,  // animal model, the dam's effect in the animal's group
  diagonal,  // animal model and a diagonal effect
  sire,      // sire model (add_sire)
};

inline const char* kind_name(kind k) {
  switch (k) {
    case kind::maternal: return "Maternal";
    case kind::diagonal: return "Diagonal";
    case kind::sire: return "Sire";
  }
  return "?";
}

inline sim::options study_options(kind k, int traits, std::uint64_t seed) {
  sim::rng g(seed * 1000003 + static_cast<std::uint64_t>(k) * 101 + static_cast<std::uint64_t>(traits));
  sim::options o;
  o.seed = seed;
  o.traits = traits;
  o.animals = 100 + g.below(101);
  o.generations = 3 + static_cast<int>(g.below(3));
  o.herd_size = 15 + static_cast<int>(g.below(26));
  o.weights = g.uniform() < 0.5;
  o.missing_share = g.uniform() < 0.5 ? 0.0 : 0.05 + 0.15 * g.uniform();
  o.classes = 1 + static_cast<int>(g.below(3));
  o.npar = 1 + static_cast<int>(g.below(3));
  o.genetic_variance = 0.2 + 0.8 * g.uniform();
  o.genetic_correlation = -0.3 + 0.9 * g.uniform();
  // Written to the parameter file: three decimals, so that it reads back exactly.
  o.residual_covariance = traits > 1 ? std::round(300.0 * g.uniform()) / 1000.0 : 0.0;
  o.start_genetic = 0.5;
  switch (k) {
    case kind::maternal:
      o.maternal_effect = true;
      o.maternal_variance = 0.1 + 0.5 * g.uniform();
      o.maternal_traits = 1 + static_cast<int>(g.below(traits));
      o.dams = 8 + static_cast<int>(g.below(15));
      o.maternal_cross_covariances = traits > 1 && g.uniform() < 0.3;
      o.start_maternal = 0.3;
      o.start_direct_maternal = 0.05;
      break;
    case kind::diagonal:
      o.diagonal_levels = 5 + static_cast<int>(g.below(20));
      o.diagonal_variance = 0.1 + 0.4 * g.uniform();
      o.start_diagonal = 0.5;
      break;
    case kind::sire:
      o.sire_model = true;
      o.sires = 4 + static_cast<int>(g.below(8));
      o.start_genetic = 0.2;
      break;
  }
  return o;
}

// A readable name: "Maternal2TraitsSeed7".
inline std::string model_name(kind k, int traits, std::uint64_t seed) {
  return std::string(kind_name(k)) + std::to_string(traits) + (traits == 1 ? "Trait" : "Traits") + "Seed" +
         std::to_string(seed);
}

// One model of the study: its kind, number of traits and seed.
struct model_id {
  kind k;
  int traits;
  std::uint64_t seed;
  std::string name() const { return model_name(k, traits, seed); }
  sim::options options() const { return study_options(k, traits, seed); }
};
// The name in the test runner's output.
inline void PrintTo(const model_id& m, std::ostream* os) { *os << m.name(); }

}  // namespace mv::test::downhill
