/*
 * Tallies records that carry an observed value at positive weight. For each such record, add
 * counts the observed traits per trait and in total, and files the record's observed-trait pattern
 * under its (class, key) when it has two or more. It also marks the residual class, packing class
 * and key into one 64-bit number when keys are wanted. class_keys unpacks the keys of one class
 * from that set.
 */
#include "reml/equations/data_coverage.h"

#include <algorithm>

namespace mv {

namespace {

// A class and key as one number: (class - 1) x 2^32 + key.
constexpr int key_bits = 32;

}  // namespace

data_coverage::data_coverage(std::int32_t traits, std::int32_t classes, bool keys)
    : trait_observed_(static_cast<std::size_t>(std::max(0, traits)), 0),
      class_recorded_(static_cast<std::size_t>(std::max(0, classes)), 0),
      keys_(keys) {}

void data_coverage::add(const data_record& rec, float missing) {
  // A record of weight 0, or without an observed value, adds nothing to
  // the likelihood.
  if (!(rec.weight > 0.0f)) return;
  std::int64_t observed = 0;
  std::string pattern(trait_observed_.size(), '0');
  for (std::size_t t = 0; t < trait_observed_.size(); ++t)
    if (rec.observations(static_cast<std::int64_t>(t) + 1) != missing) {
      ++trait_observed_[t];
      ++observed;
      pattern[t] = '1';
    }
  if (observed == 0) return;
  observed_ += observed;
  if (observed >= 2) patterns_[{rec.residual_class, rec.key}].insert(std::move(pattern));
  const auto l = static_cast<std::size_t>(rec.residual_class - 1);
  // A class beyond the size given at construction still counts towards the trait totals and the
  // patterns, but it is not marked and its key is not kept.
  if (l >= class_recorded_.size()) return;
  class_recorded_[l] = 1;
  if (keys_) class_keys_.insert((static_cast<std::int64_t>(l) << key_bits) + rec.key);
}

// Scans the whole packed set and keeps entries whose high part is l - 1; e.g. class 3 with key 7
// was stored as 2 x 2^32 + 7, and the low 32 bits give back 7.
std::vector<std::int32_t> data_coverage::class_keys(std::int32_t l) const {
  std::vector<std::int32_t> keys;
  for (const std::int64_t k : class_keys_)
    if ((k >> key_bits) == l - 1) keys.push_back(static_cast<std::int32_t>(k & ((std::int64_t{1} << key_bits) - 1)));
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace mv
