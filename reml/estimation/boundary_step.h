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
// block's first effect, v over the block's rows (zero on rows without
// parameters), its eigenvalue and the block's largest, the floor a step may
// take it to, the least level a direction already below the floor is held
// at, and the derivative of v'G v with respect to every parameter (zero
// outside the block).
//
// A record's residual block R_i bounds its class's parameters the same way
// (residual_edges.h): there the direction is the log-variance x'theta of a
// class at a key, its effect a negative number of its own, `vector` empty,
// and its floor, margin, edge and least admissible level are log-variances.
struct block_direction {
  std::int32_t effect = 0;
  vec1<double> vector;
  double value = 0.0, block_largest = 0.0, floor = 0.0, margin = 0.0;
  bool largest = false;
  vec1<double> derivative;
  bool residual = false;
  double edge = 0.0, lowest = 0.0;  // of a residual direction
  double singular = 0.0;            // its level where the block is singular (a G block's: 0)
  // Its value after the step s (the candidate is the point minus s), to
  // first order: value - derivative . s.
  double value_after(const vec1<double>& s) const;
  // Whether it lies at the block's edge (estimation::edge_level).
  bool at_edge() const;
  // Whether it lies at or above the repair level (to rounding): a block
  // with a direction below it is outside the admissible region.
  bool admissible() const;
};

// The eigen-directions of the point's G blocks.
std::vector<block_direction> block_directions(const estimates& point, const parameter_map& map);

// Whether the block's eigenvalues are all at least the repair level (its
// share of the largest, less rounding): a block the round would repair is
// not admissible.
bool block_admissible(const mat1<double>& block);

// A linear condition on a step s (the candidate is the point minus s):
// derivative . s = change.
struct step_constraint {
  vec1<double> derivative;
  double change = 0.0;
};

// The derivative of u'G v (u, v directions of one block) with respect to
// every parameter.
vec1<double> coupling_derivative(const block_direction& u, const block_direction& v, const parameter_map& map);

// The conditions on the given directions v_1 .. v_m of one block: the
// step changes v_i'G v_j (i <= j) by change(i, j) (the candidate's by its
// negative). Holding the couplings (0 between eigen-directions) as well as
// the eigenvalues keeps the held directions a face of the block: they turn
// only with the rest of it, never among themselves into a pair that is not
// positive definite.
std::vector<step_constraint> held_constraints(const std::vector<const block_direction*>& held,
                                              const mat1<double>& change, const parameter_map& map);

// M of the held directions of a block from the multipliers of their
// conditions (held_constraints' order: the m diagonal ones, then the
// couplings i < j), starting at position `first`: M_ii the multiplier of
// v_i'G v_i, M_ij half that of v_i'G v_j.
mat1<double> multiplier_matrix(const vec1<double>& multipliers, std::int64_t first, std::int64_t m);

// The held directions v_i of one block turned to the eigenvectors w_k of
// their multipliers' matrix M: n_k = sum_i w_ik v_i, spanning the same
// face, with n_k'G n_k from `compression` (V'G V). A residual direction is
// a block of its own and stays as it is.
std::vector<block_direction> turned_to_multipliers(const std::vector<const block_direction*>& held,
                                                   const mat1<double>& multipliers,
                                                   const mat1<double>& compression, const parameter_map& map);

// The step of the quadratic model with inverse curvature `a` (the step
// matrix's inverse) and free step `free` = a g, under the conditions:
// step = free - a C mu, mu = (C'a C)^+ (C'free - change), C the conditions'
// derivatives. mu are their multipliers (the slope of -2 log L in each
// condition's change); `gram_inverse` (C'a C)^+, whose diagonal is the
// curvature of the model's minimum in each multiplier. Conditions the step
// matrix does not reach, or that repeat others, drop out.
struct restricted_step {
  vec1<double> step, multipliers;
  mat1<double> gram_inverse;
};
restricted_step restrict_step(const std::vector<step_constraint>& conditions, const mat1<double>& a,
                              const vec1<double>& free);

// `step` = a g (the candidate is the point minus the step), a the inverse
// of the step matrix and g the gradient: the step that minimises the same
// quadratic model under bounds on the G blocks' directions, found by an
// active set. A direction the step would take below its floor, or below a
// tenth of its value where that is higher, is held there with its couplings
// to the other held directions of its block, and one whose multiplier turns
// negative is released. A block's largest direction is never held, nor any
// direction of a block that the free step shrinks as a whole beyond a
// tenth. A block whose held directions at its edge have multipliers M (as
// above) with a negative eigenvalue, while none of their own multipliers is
// negative, has them turned to M's eigenvectors, so that a combination the
// couplings hold down is released like a direction. The held directions
// are held at their levels with couplings 0. `curvature` (zero when nothing
// is held) makes up what the step's coupling of the held directions with
// the others takes from them: a share t of the step is the candidate point
// - t step - t^2 curvature.
// In hold_mode::gain the step is the one whose predicted gain the stop test
// reads: every direction, also a block's largest, is held where it would
// leave the admissible region (its floor, the largest at 0), and there is
// no curvature term. `point` holds the G blocks the step is taken from.
enum class hold_mode { step, gain };
void hold_block_directions(const std::vector<block_direction>& directions, const estimates& point,
                           const parameter_map& map, const mat1<double>& a, vec1<double>& step,
                           vec1<double>& curvature, hold_mode mode);

}  // namespace mv
