// Accumulates a mixed-model-like pattern: per record, the outer product of a
// few equations (a herd level, an animal, its sire and dam; the lower half is
// dropped by the table); reports ns per add_element_hashm
// (growth included on the first pass, then on a full table), the seconds of
// the conversion to row-compressed form and the table's final size. Any
// argument runs a small system whose table stays in cache.
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "runtime/console.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char**) {
  const int herds = argc > 1 ? 20 : 2000, animals = argc > 1 ? 2000 : 500000, records = 600000;
  const int n = herds + animals;
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> herd(1, herds), animal(1, animals);
  std::vector<std::array<int, 4>> recs(records);
  for (auto& r : recs) {
    const int a = animal(gen);
    r = {herd(gen), herds + a, herds + 1 + (a * 7) % animals, herds + 1 + (a * 13) % animals};
  }
  mv::console_capture quiet;  // growth lines
  mv::sparse_hashm h;
  for (int pass = 0; pass < 2; ++pass) {
    mv::init_hashm(h, n);  // the second pass keeps the grown table
    long long adds = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& r : recs)
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          mv::add_element_hashm(0.5, r[i], r[j], h);
          ++adds;
        }
    const double s = seconds_since(t0);
    std::printf("pass %d: %lld adds, %.1f ns per add, %lld elements in %lld slots\n", pass + 1,
                adds, 1e9 * s / adds, static_cast<long long>(h.filled),
                static_cast<long long>(h.hsize));
  }
  mv::sparse_ija j;
  const auto t0 = std::chrono::steady_clock::now();
  mv::convert_hashm_to_ija(j, h);
  std::printf("hash -> ija: %.3f s for %lld elements\n", seconds_since(t0),
              static_cast<long long>(j.nel));
  return 0;
}
