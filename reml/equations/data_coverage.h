// Round 1's tally of the records that can inform the parameters.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reml/run_state.h"

namespace mv {

// Round 1's tally of the records that hold an observed value of positive
// weight: per trait its observed values, per residual class whether it has
// such a record and at which keys, and per class and key the patterns of
// observed traits of records with two or more (whose R_i has covariances).
class data_coverage {
 public:
  data_coverage() = default;
  // Empty tallies; the keys of each class are kept when `keys` is true.
  data_coverage(std::int32_t traits, std::int32_t classes, bool keys);
  // One decoded record (its class and key set), `missing` the missing code.
  void add(const data_record& rec, float missing);

  std::int64_t observed_values() const { return observed_; }
  std::int64_t trait_observed(std::int32_t t) const { return trait_observed_[static_cast<std::size_t>(t - 1)]; }
  bool class_recorded(std::int32_t l) const { return class_recorded_[static_cast<std::size_t>(l - 1)] != 0; }
  // The keys at which class l has records, ascending.
  std::vector<std::int32_t> class_keys(std::int32_t l) const;
  // Per (class, key): the patterns of observed traits ('1' observed, '0'
  // missing, one character per trait) of its records with two or more.
  using pattern_map = std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::string>>;
  const pattern_map& observed_patterns() const { return patterns_; }

 private:
  std::vector<std::int64_t> trait_observed_;
  std::vector<char> class_recorded_;
  std::unordered_set<std::int64_t> class_keys_;  // (class - 1) x 2^32 + key
  pattern_map patterns_;
  std::int64_t observed_ = 0;
  bool keys_ = false;
};

}  // namespace mv
