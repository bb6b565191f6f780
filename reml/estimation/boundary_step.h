// The G blocks at the edge of positive definiteness. A step that would take
// an eigenvalue of a block below the level the round's repair raises it to
// is constrained to leave that eigenvalue at a floor just above the repair
// level; the rest of the step is the step of the same matrix along that
// face. Without it every such step is cut short by the search or undone by
// the next round's repair, and a run whose optimum has a singular G creeps
// towards it for hundreds of rounds.
#pragma once
#include <vector>

#include "reml/estimation/reml_params.h"
#include "runtime/array1.h"

namespace mv {

// One eigen-direction v of a G block (a lone variance is its own): the
// block's first effect, v over the whole block (zero on rows without
// parameters), its eigenvalue, the floor a step may take it to, the least
// level a direction already below the floor is held at, whether it
// is the block's largest, and the derivative of v'G v with respect to every
// parameter (zero outside the block).
struct block_direction {
  std::int32_t effect = 0;
  std::vector<double> vector;  // 1-based: vector[r], r = 1 .. order
  double value = 0.0, floor = 0.0, margin = 0.0;
  bool largest = false;
  std::vector<double> derivative;
};

// The eigen-directions of the point's G blocks.
std::vector<block_direction> block_directions(const estimates& point, const parameter_map& map);

// Whether the block's eigenvalues are all at least the repair level (its
// share of the largest, less rounding): a block the round would repair is
// not admissible.
bool block_admissible(const mat1<double>& block);

// `step` = a g (the candidate is the point minus the step), a the inverse
// of the step matrix and g the gradient: the step that minimises the same
// quadratic model under bounds on the G blocks' directions, found by an
// active set. A direction the step would take below its floor, or below a
// tenth of its value where that is higher, is held there (to first order),
// and one whose multiplier turns negative is released: the step is a g - a C
// (C'a C)^+ (C'a g - b) over the held set. A block's largest direction is
// never held, nor any direction of a block that the free step shrinks as a
// whole beyond a tenth. `curvature` (zero when nothing is held) makes up
// what the step's coupling of the held directions with the others and
// among themselves takes from them: a share t of the step is the candidate point - t step - t^2
// curvature. `point` holds the G blocks the step is taken from.
// In hold_mode::gain the step is the one whose predicted gain the stop test
// reads: every direction, also a block's largest, is held where it would
// leave the admissible region (its floor, the largest at 0), and there is
// no curvature term.
enum class hold_mode { step, gain };
void hold_block_directions(const std::vector<block_direction>& directions, const estimates& point,
                           const parameter_map& map, const mat1<double>& a, vec1<double>& step, vec1<double>& curvature, hold_mode mode);

}  // namespace mv
