/*
 * Each step entry point declared in kelmu_steps.h sets only the call's flag, to -99, the value
 * kelmu_sparse_modes also sets, and leaves everything else in the call unchanged.
 */
#include "factor/kelmu_steps.h"
namespace mv {
void kelmu_ordering(kelmu_call& c) { c.flag = -99; }
void kelmu_read_ordering(kelmu_call& c) { c.flag = -99; }
void kelmu_symbolic(kelmu_call& c) { c.flag = -99; }
void kelmu_numeric(kelmu_call& c) { c.flag = -99; }
void kelmu_vector_step(kelmu_call& c) { c.flag = -99; }
void kelmu_inverse(kelmu_call& c) { c.flag = -99; }
void kelmu_inverse_new(kelmu_call& c) { c.flag = -99; }
}  // namespace mv
