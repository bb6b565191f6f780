// The input files the parameter file names, held open for the whole run:
// the parameter file itself (unit 40, rewound by the option lookup) and the
// file of the random group that starts at effect e (unit 50+e), element e-1;
// the files of diagonal groups stay closed. They belong to the run, not to
// the model description.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/text_in.h"

namespace mv {

struct model_inputs {
  text_in parameter_file;
  std::vector<text_in> random_file;
  text_in& random_unit(std::int32_t e) { return random_file[static_cast<std::size_t>(e - 1)]; }
};

}  // namespace mv
