// The echo of the model as the parameter-file reader understood it.
#pragma once
#include <string_view>

#include "reml/model/model_definition.h"

namespace mv {

// The echo of the model, with its positive-definiteness checks of R and of
// every G block (a failing matrix stops the run).
void print_model_summary(const model_definition& m, std::string_view title);

}  // namespace mv
