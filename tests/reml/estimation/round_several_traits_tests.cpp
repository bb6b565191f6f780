// The REML round on models of several traits and groups of several effects
// against the independent dense REML: G blocks with structural zeros (a
// covariance of a three-trait block; direct-maternal covariances between
// traits), and a maternal effect absent for trait 2 whose variance is zero
// at the start. Round one: gradient and AI matrix; full runs: where they
// end, and that structural zeros stay zero.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reml/round_dense_reference.h"
#include "tests/reml/round_fixture.h"

namespace mv {
namespace {

using test::dense_ref::dmat;
using test::program;
using test::scratch_dir;

struct model_case {
  const char* name;
  sim::options sim;
  // Per trait: whether the dam's maternal effect is in the model (a dam
  // column after the observations); empty: no maternal effect.
  std::vector<bool> maternal;
  std::vector<std::vector<double>> g;  // starting block
  std::vector<std::vector<double>> r;  // R
};

void PrintTo(const model_case& c, std::ostream* os) { *os << c.name; }

// The residual model: one class, one parameter (the residual variance
// exp(theta) of every trait), read from the weight column, which holds 1.
const std::string dialogue_answers = "6\n1 1\n1\n6\n1\nunit_vector\n0.0\nparameters\n";

sim::options options(int traits, std::int64_t animals, std::uint64_t seed, double maternal,
                     int maternal_traits) {
  sim::options o;
  o.traits = traits;
  o.animals = animals;
  o.generations = 4;
  o.herd_size = 20;
  o.seed = seed;
  o.genetic_variance = 1.0;
  o.maternal_variance = maternal;
  o.maternal_traits = maternal_traits;
  o.dams = maternal > 0.0 ? 12 : 0;
  return o;
}

std::string matrix_text(const std::vector<std::vector<double>>& a) {
  std::ostringstream s;
  s.precision(17);
  for (const auto& row : a) {
    for (std::size_t j = 0; j < row.size(); ++j) s << (j ? " " : "") << row[j];
    s << '\n';
  }
  return s.str();
}

// The data columns of the simulated data set, with the dam of the record's
// animal after the observations when the model has a maternal effect.
std::vector<std::vector<float>> records(const model_case& c, const sim::data_set& d) {
  auto rows = test::dense_ref::data_records(d);
  if (!c.maternal.empty())
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i].push_back(static_cast<float>(d.dam[d.records[i].animal]));
  return rows;
}

int dam_column(const model_case& c) { return sim::column_first_trait + c.sim.traits; }

// Whether block row b is held: the maternal effect absent for its trait.
bool held_row(const model_case& c, std::size_t b) {
  const std::size_t t = c.maternal.empty() ? 0 : c.maternal.size();
  return !c.maternal.empty() && b >= t && !c.maternal[b - t];
}

// The starting block of the model estimated: the held rows and columns zero.
std::vector<std::vector<double>> estimated_block(const model_case& c) {
  auto g = c.g;
  for (std::size_t b = 0; b < g.size(); ++b)
    for (std::size_t col = 0; col < g.size(); ++col)
      if (held_row(c, b) || held_row(c, col)) g[b][col] = 0.0;
  return g;
}

// The model as the dense reference takes it: herd-year fixed, the animal
// (and maternal) effects in one add_animal group.
test::dense_ref::layout layout(const model_case& c, const sim::data_set& d) {
  const int t = c.sim.traits;
  test::dense_ref::layout l;
  l.traits = t;
  for (int k = 0; k < t; ++k) l.observation.push_back(sim::column_first_trait + k);
  l.effects.push_back({std::vector<int>(t, sim::column_herd_year), static_cast<int>(d.herd_years)});
  l.effects.push_back({std::vector<int>(t, sim::column_animal), static_cast<int>(c.sim.animals)});
  if (!c.maternal.empty()) {
    std::vector<int> column;
    for (bool m : c.maternal) column.push_back(m ? dam_column(c) : 0);
    l.effects.push_back({column, static_cast<int>(c.sim.animals)});
  }
  l.groups.push_back({2, c.maternal.empty() ? 1 : 2, test::dense_ref::additive_relationship(d.sire, d.dam),
                      test::dense_ref::from_rows(estimated_block(c))});
  l.residual = test::dense_ref::from_rows(c.r);
  l.key = l.cls = sim::column_weight;
  l.classes = l.npar = 1;
  l.info = {{1.0}};
  return l;
}

// The same model as the program's parameter file.
std::string parameter_text(const model_case& c, const sim::data_set& d) {
  const auto l = layout(c, d);
  std::ostringstream f;
  f << "DATAFILE\ndata\nNUMBER_OF_TRAITS\n" << l.traits << "\nNUMBER_OF_EFFECTS\n"
    << l.effects.size() << "\nOBSERVATION(S)\n";
  for (int k = 0; k < l.traits; ++k) f << l.observation[k] << (k + 1 < l.traits ? " " : "\n");
  f << "WEIGHT(S)\n\nEFFECTS:\n";
  for (const auto& e : l.effects) {
    for (int col : e.column) f << col << ' ';
    f << e.levels << " cross\n";
  }
  f << "RANDOM_RESIDUAL\n" << matrix_text(c.r) << "RANDOM_GROUP\n"
    << (c.maternal.empty() ? "2" : "2 3") << "\nRANDOM_TYPE\nadd_animal\nFILE\npedigree\n(CO)VARIANCES\n"
    << matrix_text(c.g);
  return f.str();
}

// The program on the case's files in the current directory, started.
// The case's files in the current directory; the dialogue in "dialogue".
void write_case_files(const model_case& c, const sim::data_set& d) {
  sim::write_files(d, ".");
  std::ostringstream data;
  data.precision(9);
  for (const auto& row : records(c, d)) {
    for (std::size_t j = 0; j < row.size(); ++j) data << (j ? " " : "") << row[j];
    data << '\n';
  }
  test::write_file("data", data.str());
  test::write_file("parameters", parameter_text(c, d));
  test::write_file("unit_vector", "1.0\n");
  test::write_file("dialogue", dialogue_answers);
}

// The program on the case's files in the current directory, started.
std::unique_ptr<program> start_program(const model_case& c, const sim::data_set& d) {
  test::fresh_state();
  write_case_files(c, d);
  return std::make_unique<program>(dialogue_answers);
}

// The estimated block elements in parameter order: (row, column), 0-based.
std::vector<std::pair<int, int>> elements(const model_case& c) {
  std::vector<std::pair<int, int>> out;
  const auto g = estimated_block(c);
  for (std::size_t b = 0; b < g.size(); ++b)
    for (std::size_t col = b; col < g.size(); ++col)
      if (g[b][col] != 0.0) out.emplace_back(static_cast<int>(b), static_cast<int>(col));
  return out;
}

// The current parameters: the group's estimated elements, then theta.
std::vector<double> current_params(const model_case& c, const run_state& rs) {
  std::vector<double> x;
  for (auto [b, col] : elements(c)) x.push_back(rs.point.random_covariance(2, b + 1, col + 1));
  for (std::int64_t s = 1; s <= rs.point.residual_parameters.size(); ++s) x.push_back(rs.point.residual_parameters(s));
  return x;
}

// The blocks printed as " new G", in order: q rows of q values each.
std::vector<std::vector<std::vector<double>>> printed_blocks(const std::string& text, std::size_t q) {
  std::vector<std::vector<std::vector<double>>> out;
  for (auto at = text.find(" new G\n"); at != std::string::npos; at = text.find(" new G\n", at + 1)) {
    std::istringstream rows(text.substr(at + 7));
    std::vector<std::vector<double>> block(q, std::vector<double>(q));
    for (auto& row : block)
      for (double& v : row) rows >> v;
    out.push_back(std::move(block));
  }
  return out;
}

double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

// A case's data in a scratch directory, its dense model and the program
// started on it.
class SeveralTraits : public ::testing::TestWithParam<model_case> {
 protected:
  const model_case& c = GetParam();
  scratch_dir dir;
  const sim::data_set d = sim::generate(c.sim);
  const test::dense_ref::model m = test::dense_ref::build(layout(c, d), records(c, d));
  std::unique_ptr<program> prog = start_program(c, d);
};

TEST_P(SeveralTraits, GradientAndAiOfRoundOneAreTheDenseOnes) {
  const auto x = current_params(c, prog->run->rs);
  ASSERT_TRUE(prog->round(1));
  const auto& rd = prog->run->rd;
  const auto& rs = prog->run->rs;
  const auto ref = test::dense_ref::evaluate(m, x);

  // -2 log L of the model estimated: a held row takes no part in it.
  EXPECT_LT(relative(rd.m2logl, ref.m2logl), 1e-9) << rd.m2logl << " vs " << ref.m2logl;

  // Every parameter, the residual-function ones over every trait whose
  // variance they set: the central difference of the dense -2 log L, and the
  // dense derivative.
  for (int p = 0; p < m.parameters(); ++p) {
    const double cd = test::dense_ref::central_difference(m, x, p, 1e-5);
    EXPECT_NEAR(rd.gradient(p + 1), cd, 1e-5 * (1.0 + std::fabs(cd))) << "parameter " << p + 1;
    EXPECT_NEAR(rd.gradient(p + 1), ref.gradient[p], 1e-9 * (1.0 + std::fabs(ref.gradient[p])))
        << "parameter " << p + 1;
  }
  // theta's EM information, tr(R^-1 dR/dtheta_a R^-1 dR/dtheta_b) with the
  // effects as known, is the EM information at theta's positions.
  const auto info = test::dense_ref::theta_em_information(m, x);
  const int ng = m.group_parameters(), nt = m.classes * m.npar;
  for (int a = 0; a < nt; ++a)
    for (int b = 0; b < nt; ++b) {
      EXPECT_NEAR(rd.residual_em_information(a + 1, b + 1), info(a, b), 1e-9 * (1.0 + std::fabs(info(a, b))))
          << "element " << a + 1 << ", " << b + 1;
      EXPECT_EQ(rd.em_information(ng + a + 1, ng + b + 1), rd.residual_em_information(a + 1, b + 1));
    }
  // The average information; the positions of the further R elements have none.
  ASSERT_GE(rd.map.total, m.parameters());
  for (int p = 1; p <= rd.map.total; ++p)
    for (int q = 1; q <= rd.map.total; ++q) {
      const double want = p <= m.parameters() && q <= m.parameters() ? ref.ai(p - 1, q - 1) : 0.0;
      EXPECT_NEAR(rs.ai_matrix_copy(p, q), want, 1e-9 * (1.0 + std::fabs(want)))
          << "element " << p << ", " << q;
    }
}

TEST_P(SeveralTraits, AFullRunEndsWhereTheDenseDerivativesAreZero) {
  const auto& rs = prog->run->rs;
  std::vector<double> m2logl;
  int rounds = 0;
  while (rounds < estimation::max_rounds && prog->round(rounds + 1)) {
    ++rounds;
    m2logl.push_back(prog->run->rd.m2logl);
    // Structural zeros are exactly zero in every round's new block, and so
    // are the held elements in the block the rounds work on.
    const auto estimated = estimated_block(c);
    for (std::size_t b = 0; b < c.g.size(); ++b)
      for (std::size_t col = 0; col < c.g.size(); ++col)
        if (estimated[b][col] == 0.0) {
          ASSERT_EQ(rs.point.random_covariance(2, b + 1, col + 1), 0.0) << "round " << rounds;
        }
  }
  ASSERT_LT(rounds, estimation::max_rounds);
  ASSERT_GE(rounds, 4);
  // Every round's printed block shows the held elements at their starting
  // values (five significant digits).
  const auto printed = printed_blocks(prog->cap.out_text(), c.g.size());
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(rounds));
  for (std::size_t r = 0; r < printed.size(); ++r)
    for (std::size_t b = 0; b < c.g.size(); ++b)
      for (std::size_t col = 0; col < c.g.size(); ++col)
        if (held_row(c, b) || held_row(c, col))
          EXPECT_NEAR(printed[r][b][col], c.g[b][col], 5e-5 * std::fabs(c.g[b][col]))
              << "round " << r + 1 << ", element " << b + 1 << ", " << col + 1;
  // An end inside the admissible region: the last step is the pure AI step.
  EXPECT_EQ(prog->run->rd.trials, 1);
  // -2 log L never rises.
  for (int i = 1; i < rounds; ++i)
    EXPECT_LE(m2logl[i], m2logl[i - 1] + 1e-9 * std::fabs(m2logl[i - 1])) << "round " << i + 1;
  prog->run->finish(true);

  // At the end: the dense derivative for every group element is zero,
  // relative to the trace terms of its variances; the residual-function
  // derivative is zero relative to its trace term.
  const auto x = current_params(c, rs);
  const auto ref = test::dense_ref::evaluate(m, x);
  const auto el = elements(c);
  std::vector<double> variance_trace(c.g.size(), 0.0);
  for (std::size_t p = 0; p < el.size(); ++p)
    if (el[p].first == el[p].second) variance_trace[el[p].first] = ref.trace[p];
  for (std::size_t p = 0; p < el.size(); ++p) {
    const double scale = std::sqrt(variance_trace[el[p].first] * variance_trace[el[p].second]);
    EXPECT_LT(std::fabs(ref.gradient[p]), 1e-4 * scale)
        << "element " << el[p].first + 1 << ", " << el[p].second + 1 << " = " << x[p];
  }
  for (int p = m.group_parameters(); p < m.parameters(); ++p)
    EXPECT_LT(std::fabs(ref.gradient[p]), 1e-4 * ref.trace[p]) << "parameter " << p + 1;
}

const std::vector<std::vector<double>> r3 = {{1, 0.1, 0.1}, {0.1, 1, 0.1}, {0.1, 0.1, 1}};
const std::vector<std::vector<double>> r2 = {{1, 0.1}, {0.1, 1}};

// The maternal effect is absent for trait 2 (column 0): its variance is zero
// at the start and stays zero.
const model_case maternal_absent_zero{"MaternalAbsentForTrait2", options(2, 200, 47, 2.0, 1), {true, false},
                                      {{0.8, 0.3, 0.1, 0}, {0.3, 0.8, 0.05, 0}, {0.1, 0.05, 0.4, 0}, {0, 0, 0, 0}},
                                      r2};
// The same with a variance of 1 and a covariance with trait 1's direct
// effect for the absent pair: both are held at these values.
const model_case maternal_absent_held{
    "MaternalAbsentForTrait2Held", options(2, 200, 47, 2.0, 1), {true, false},
    {{0.8, 0.3, 0.1, 0.2}, {0.3, 0.8, 0.05, 0}, {0.1, 0.05, 0.4, 0}, {0.2, 0, 0, 1.0}}, r2};

INSTANTIATE_TEST_SUITE_P(
    Models, SeveralTraits,
    ::testing::Values(
        // G(1,3) is a structural zero; the inverse of the block is full.
        model_case{"ThreeTraitsZeroCovariance", options(3, 160, 41, 0.0, 0), {},
                   {{0.8, 0.2, 0}, {0.2, 0.8, 0.2}, {0, 0.2, 0.8}}, r3},
        // Direct 1, 2, maternal 1, 2: the direct-maternal covariances between
        // different traits are structural zeros.
        model_case{"DirectMaternalZeroCovariances", options(2, 200, 42, 2.0, 2), {true, true},
                   {{0.8, 0.3, 0.1, 0}, {0.3, 0.8, 0, 0.1}, {0.1, 0, 0.4, 0.1}, {0, 0.1, 0.1, 0.4}}, r2},
        maternal_absent_zero, maternal_absent_held),
    [](const ::testing::TestParamInfo<model_case>& info) { return std::string(info.param.name); });

// The held pair takes no part in the estimation: the run is, round by
// round, the run of the same model with the absent variance 0, -2 log L and
// estimates bit for bit.
TEST(HeldPair, RunsAsTheModelWithTheAbsentVarianceZero) {
  std::vector<std::vector<double>> m2logl(2), estimates(2);
  for (int k = 0; k < 2; ++k) {
    const model_case& c = k == 0 ? maternal_absent_zero : maternal_absent_held;
    scratch_dir dir;
    const sim::data_set d = sim::generate(c.sim);
    auto prog = start_program(c, d);
    for (int r = 1; r < estimation::max_rounds && prog->round(r); ++r) m2logl[k].push_back(prog->run->rd.m2logl);
    estimates[k] = current_params(c, prog->run->rs);
  }
  EXPECT_EQ(m2logl[0], m2logl[1]);
  EXPECT_EQ(estimates[0], estimates[1]);
}

// The held pair through the program as a user runs it, against the same
// files with the absent variance 0: both end normally with the same rounds,
// -2 log L, residual-function parameters and "solutions"; every printed
// block of the held run shows the held elements at their starting values.
TEST(HeldPair, TheProgramReportsTheHeldValuesAndTheEstimatesOfTheZeroModel) {
  std::string out[2], solutions[2];
  for (int k = 0; k < 2; ++k) {
    const model_case& c = k == 0 ? maternal_absent_zero : maternal_absent_held;
    scratch_dir dir;
    write_case_files(c, sim::generate(c.sim));
    const std::string cmd = std::string("'") + MV_BINARY_DIR + "/morvelantix' < dialogue > out 2> err";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_file("out");
    EXPECT_EQ(test::read_file("err"), "");
    const std::string text = test::read_file("out");
    solutions[k] = test::read_file("solutions");
    // The round lines and the residual-function parameters after their titles.
    std::istringstream lines(text);
    bool parameters = false;
    for (std::string line; std::getline(lines, line);) {
      if (parameters || line.find("-2logL") != std::string::npos || line.find("convergence=") != std::string::npos)
        out[k] += line + "\n";
      parameters = line.find("new parameters for residual variance") != std::string::npos;
    }
    if (k == 1) {
      const auto printed = printed_blocks(text, c.g.size());
      ASSERT_GE(printed.size(), 4u);
      for (std::size_t r = 0; r < printed.size(); ++r)
        for (std::size_t b = 0; b < 4; ++b) {
          EXPECT_NEAR(printed[r][3][b], c.g[3][b], 5e-5) << "round " << r + 1;
          EXPECT_NEAR(printed[r][b][3], c.g[b][3], 5e-5) << "round " << r + 1;
        }
    }
  }
  EXPECT_NE(out[0].find("In round"), std::string::npos);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(solutions[0], solutions[1]);
}

}  // namespace
}  // namespace mv
