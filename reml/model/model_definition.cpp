/*
 * Returns the run's single model_definition, constructed on the first call.
 */
#include "reml/model/model_definition.h"

namespace mv {

model_definition& model() {
  static model_definition the_model;
  return the_model;
}

}  // namespace mv
