#include "reml/run/morvelantix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "factor/kelmu90/kelmu90.h"
#include "matrix/convert.h"
#include "matrix/hashm.h"
#include "matrix/print_types.h"
#include "runtime/timer.h"
#include "reml/equations/g_blocks.h"
#include "reml/equations/mme_data.h"
#include "reml/equations/random_effects.h"
#include "reml/equations/records.h"
#include "reml/estimation/identifiability.h"
#include "reml/estimation/reml_round.h"
#include "reml/estimation/reml_update.h"
#include "reml/estimation/residual_edges.h"
#include "reml/estimation/step_control.h"
#include "reml/model/input_files.h"
#include "reml/model/model_definition.h"
#include "reml/model/model_echo.h"
#include "reml/model/parameter_file.h"
#include "reml/run/correlations.h"
#include "reml/run/count_parameters.h"
#include "reml/run/solutions_file.h"
#include "reml/settings.h"
#include "runtime/allocation.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/timer.h"

namespace mv {

namespace {

// One free-format read of all of v; a value that is not a number, or the end
// of the input before the last value, stops the run naming the input.
void read_values_or_stop(text_in& unit, std::span<double> v) {
  const int status = unit.read(v);
  if (status != text_in::read_ok) unit.stop_read(status);
}

// Seconds from `since` to now, as the time lines print them.
float seconds_since(round_timing::clock::time_point since) {
  return std::chrono::duration<float>(round_timing::clock::now() - since).count();
}

}  // namespace

morvelantix_run::morvelantix_run(std::istream& in) {
  console_.attach(in, "standard input");
  // The dialogue's reals are starting parameters: nan and inf are bad values.
  console_.set_finite_only(true);
}

void morvelantix_run::start() {
  set_run_step("reading the model");
  const model_definition& m = rs.model;
  // The residual-variance model.
  write_free("give position for key covariable for residual variance ::");
  console_.read_or_stop({&rs.key_column});
  write_free("give starting point and end point for residual variance (t1 and t2)::");
  console_.read_or_stop({&rs.key_first, &rs.key_last});
  // Keys index the columns of the information vectors: they start at 1.
  if (rs.key_first < 1) stop_out_of_range(console_, "t1", rs.key_first);
  write_free("give number of different residual variances (lactations) ::");
  console_.read_or_stop({&rs.lactation_count});
  write_free("give column for different residual variance (lactation number) ::");
  console_.read_or_stop({&rs.lactation_column});
  write_free("give number of parameters for residual variance (for each) ::");
  console_.read_or_stop({&rs.residual_parameter_count});
  write_free("give name of file with information vectors for residual variance ::");
  rs.info_vector_file_name = read_name_answer(console_);

  const std::int32_t npar = std::max(0, rs.residual_parameter_count);
  const std::int32_t classes = std::max(0, rs.lactation_count);
  check_allocation("information vectors and residual-function parameters",
                   sizeof(double) * (static_cast<long double>(npar) * std::max(0, rs.key_last) +
                                     2.0L * classes * npar));
  rs.info_vectors.allocate(npar, std::max(0, rs.key_last), 0.0, "information vectors");
  rs.point.residual_parameters.allocate(std::int64_t{classes} * npar, 0.0, "residual-function parameters");
  rs.new_residual_parameters.allocate(std::int64_t{classes} * npar, 0.0,
                                      "residual-function parameters");

  // Information vectors: column key for key = t1 .. t2. With no parameters
  // (npar 0) every read is empty and skips one line.
  open_values_or_stop(rs.info_vector_file, rs.info_vector_file_name);
  for (std::int32_t key = rs.key_first; key <= rs.key_last; ++key)
    read_values_or_stop(rs.info_vector_file, rs.info_vectors.column(key));
  write_free("give params ::");
  for (std::int32_t l = 1; l <= classes; ++l)
    read_values_or_stop(console_, std::span<double>(rs.point.residual_parameters.vec())
                                      .subspan(static_cast<std::size_t>((l - 1) * npar),
                                               static_cast<std::size_t>(npar)));

  read_parameter_file(console_, model_, rs.inputs);
  print_model_summary(m, "MORVELANTIX");
  // The starting point: the parameter file's G blocks and R.
  rs.point.random_covariance = m.random_covariance;
  rs.point.residual_covariance = m.residual_covariance;

  // Sizes and the arrays of the run.
  const std::int32_t ntr = m.trait_count, neff = m.effect_count;
  rs.equation_count = 0;
  for (std::int32_t e = 1; e <= neff; ++e) rs.equation_count += m.effect_levels(e);
  rs.equation_count *= ntr;
  // No equations leave nothing to solve; the sparse package numbers
  // equations with 4-byte integers.
  if (rs.equation_count < 1)
    fail("the model has no equations: traits x levels of all effects =", rs.equation_count);
  if (rs.equation_count > std::numeric_limits<std::int32_t>::max())
    fail("the model has too many equations: traits x levels of all effects =", rs.equation_count);
  rs.record_length = data_record_length(rs);
  write_free("Data record length = ", rs.record_length);
  check_allocation("right-hand side and solutions", 2.0L * sizeof(double) * rs.equation_count);
  rs.right_hand_side.allocate(rs.equation_count, 0.0, "right-hand side");
  rs.solution.allocate(rs.equation_count, 0.0, "solutions");
  rs.record.allocate(rs.record_length, neff, ntr);
  rs.recorded_levels.allocate(neff, {}, "recorded levels");
  rs.relationship_inverse_hash.allocate(neff, {}, "relationship matrices");
  rs.relationship_inverse_ija.allocate(neff, {}, "relationship matrices");
  rs.pedigree_records.allocate(neff, 0, "pedigree counts");
  rs.relationship_order.allocate(neff, 0, "relationship orders");
  rs.group_block_order.allocate(neff, 0, "group block orders");
  rs.residual_correlation.allocate(ntr, ntr, 0.0, "residual correlations");

  rd.map = count_parameters(rs);
  rd.map.set_aside_held(rs.point);
  rs.ai_matrix.allocate(rs.parameter_count, rs.parameter_count, 0.0, "AI matrix");
  rs.ai_matrix_copy.allocate(rs.parameter_count, rs.parameter_count, 0.0, "AI matrix");
  coverage_ = data_coverage(ntr, rs.lactation_count, rs.residual_parameter_count > 0);

  open_values_or_stop(rs.data_file, m.data_file_name);
  rs.convergence = rs.delta_convergence = rs.residual_convergence = rs.ai_gain = estimation::starting_measure;
}

bool morvelantix_run::build_equations() {
  set_run_step("building the equations of round " + std::to_string(rs.round));
  auto& time = rd.timing;
  auto since = round_timing::clock::now();
  round_start_ = since;
  // A step taken back to below the stop test's thresholds ended the run at
  // the accepted point.
  if (rd.steps.converged) return false;
  rs.data_file.rewind();
  g_inverse_blocks(rs);
  init_hashm(rs.mme_hash, static_cast<std::int32_t>(rs.equation_count));
  rs.right_hand_side.fill(0.0);
  rs.pedigree_records.fill(0);
  rs.record_count = 0;
  data_pass(rs, rs.round == 1 ? &coverage_ : nullptr);
  if (rs.round == 1) {
    stop_unless_data_informs(rs, coverage_, rs.data_file.name());
    rd.residual_bounds = residual_bounds(rs, coverage_);
  }
  // The time lines of round 1 give clock readings; the duration beside them.
  if (rs.round == 1) write_free("reading the data took ", seconds_since(since), " s");
  flush_out();
  round_timing::lap(time.data_pass, since);
  add_random_effects(rs);
  round_timing::lap(time.random_effects, since);
  if (rs.round == 1)
    write_free("finished peds in ", wall_clock_seconds(), " s,  ", rs.mme_hash.filled, " nonzeroes");
  if (rs.equation_count < estimation::printed_equations_below) {
    write_free("left hand side");
    print_hashm(rs.mme_hash);
    write_fmt("( ' right hand side:',10(/10f8.2))", rs.right_hand_side);
  }
  convert_hashm_to_ija(rs.mme_ija, rs.mme_hash);
  round_timing::lap(time.convert, since);
  // Stop test on the measures of the previous round.
  const std::string previous = std::to_string(rs.round - 1);
  switch (reml_stop_test({rs.convergence, rs.delta_convergence, rs.residual_convergence, rs.ai_gain, rs.converging_step},
                         rd.map.g_count > 0)) {
    case stop_test_result::goes_on: return !end_without_progress(rs, rd);
    case stop_test_result::converged: return false;
    case stop_test_result::convergence_not_a_number:
      fail("convergence of round " + previous + " is not a number");
    case stop_test_result::delta_not_a_number:
      fail("delta convergence of round " + previous + " is not a number");
  }
  return false;
}

void morvelantix_run::solve_and_estimate() {
  set_run_step("factorising the equations of round " + std::to_string(rs.round));
  std::int64_t rank = 0;
  auto since = round_timing::clock::now();
  // The relationship matrices, needed after the equations' inverse in round
  // 1: their row form, and their orderings made meanwhile.
  if (rs.round == 1) prepare_relationship_matrices(rs);
  KELMU90("factorize", rs.mme_ija);
  KELMU90("solve", rs.mme_ija, {.rank = &rank, .rs8 = rs.right_hand_side, .sol8 = rs.solution});
  round_timing::lap(rd.timing.factorize_solve, since);
  if (rs.round == 1) {
    write_free("rank=", rank);
    rd.first_rank = rank;
    stop_unless_enough_observations(rs, rd.map, coverage_, rank);
  } else if (rank > rd.first_rank) {
    // The same equations with other (co)variances have the same rank: a
    // rank above round 1's means round 1's equations lost pivots to
    // rounding, and the -2logL every round is compared with means nothing.
    fail("rank of the equations of round " + std::to_string(rs.round) + " is " + std::to_string(rank) +
         ", of round 1 " + std::to_string(rd.first_rank));
  }
  // A rank below round 1's: this trial's equations lost pivots, its -2logL
  // means nothing; the round takes its step back.
  rd.lost_rank = rs.round > 1 && rank < rd.first_rank ? rank : -1;
  if (rs.equation_count < estimation::printed_solutions_below) write_fmt("( ' solution:' ,10(/10f10.4))", rs.solution);
  set_run_step("estimating the parameters of round " + std::to_string(rs.round));
  reml_round(rs, rd);
  write_free("round ", rs.round, " took ", seconds_since(round_start_), " s");
}

void morvelantix_run::finish(bool by_stop_test) {
  // Only the stop test, or a step taken back to below its thresholds, is
  // convergence.
  if (!by_stop_test)
    fail("no convergence in " + std::to_string(rs.round) + " rounds: convergence=", rs.convergence,
         " delta convergence=", rs.delta_convergence);
  set_run_step("writing the results");
  report_edge_blocks(rs, rd);
  print_r_correlation(rs);
  rd.map.restore_held(rs.point);
  print_g_correlations(rs);
  write_solutions(rs);
}

void morvelantix_run::run(std::int32_t max_rounds) {
  start();
  bool by_stop_test = false;
  for (rs.round = 1; rs.round <= max_rounds; ++rs.round) {
    if (!build_equations()) {
      by_stop_test = true;
      break;
    }
    solve_and_estimate();
    flush_out();
  }
  if (!by_stop_test) rs.round = max_rounds;
  finish(by_stop_test);
}

void MORVELANTIX(std::istream& in) {
  morvelantix_run run(in);
  run.run();
}

}  // namespace mv
