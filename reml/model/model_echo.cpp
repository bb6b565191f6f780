// The echo of the model as the parameter-file reader understood it, with the
// check that R and every G block are positive definite before any data.
#include "reml/model/model_echo.h"

#include <string>

#include "matrix/dense_repair.h"
#include "matrix/dense_util.h"
#include "reml/model/model_definition.h"
#include "reml/settings.h"
#include "runtime/format.h"

namespace mv {

namespace {

// A name in a field of 40 characters; a longer name is printed whole.
std::string field40(const std::string& s) {
  std::string f = s;
  // A name shorter than 40 is padded with blanks; a longer one is kept whole, not cut.
  if (f.size() < 40) f.resize(40, ' ');
  return f;
}

// Stops the run when the matrix fails the positive-definiteness check (the
// check has written the message).
void check_positive_definite(mat1<double> a, std::string_view message) {
  std::int32_t repaired = 0;
  // force_positive_definite writes the message and sets repaired when the matrix had to be changed
  // under the positive_definite_repair setting.
  force_positive_definite(a, message, estimation::positive_definite_repair, &repaired);
  // A changed matrix stops the run here, so output never continues past a non-positive-definite R
  // or G.
  if (repaired != 0) stop_run(" ");
}

void print_effects(const model_definition& m) {
  write_fmt("(/,'EFFECTS')");
  write_fmt("(a,t25,a,t45,a)", " #  type", "position (2)", "levels   [positions for nested]");
  // With 3 traits this yields "(i2,2x,a19, 3i3,t75,i10,t90,20i3)", giving one i3 field per trait
  // column.
  const std::string line_format =
      format_text("('(i2,2x,a19,',i2,'i3,t75,i10,t90,20i3)')", flist(m.trait_count));
  const std::string format = line_format.substr(0, line_format.size() - 1);  // without the line end
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const char* kind = m.effect_kind(e) == 0   ? "cross-classified    "
                       : m.effect_kind(e) == 1 ? "covariable          "
                                               : "???                 ";
    flist items(e, std::string(kind));
    for (std::int32_t t = 1; t <= m.trait_count; ++t) items.add(m.effect_column(e, t));
    items.add(m.effect_levels(e));
    // Nesting columns are printed only when trait 1's nesting column is nonzero; the trait_count
    // guard avoids reading column 1 of an empty matrix.
    if (m.trait_count > 0 && m.nested_column(e, 1) != 0)
      for (std::int32_t t = 1; t <= m.trait_count; ++t) items.add(m.nested_column(e, t));
    write_out(format_text(format, items));
  }
}

void print_group(const model_definition& m, std::int32_t e) {
  // For 2 correlated effects and 3 traits, order is 6, so the block is 6 x 6.
  const std::int32_t size = m.group_size(e), ntr = m.trait_count, order = size * ntr;
  if (size == 1) {
    write_fmt("(/,' Random Effect(s)',t20,20i3)", e);
  } else {
    flist effects;
    for (std::int32_t k = 0; k < size; ++k) effects.add(e + k);
    write_out(format_text("(/,' correlated random effects',t30,20i3)", effects));
  }
  const std::string file = field40(m.random_file_name(e));
  const char* type = "(' Type of Random Effect:',t30,a)";
  const char* type2 = "(' Type of Random Effect:',t30,a,a)";
  const char* pedigree = "(' Pedigree File: ',t30,a)";
  // Code 1 (fixed) and any unknown code reach the default branch and stop the run.
  switch (m.random_kind(e)) {
    case 2: write_fmt(type, "diagonal"); break;
    case 3: write_fmt(type, "additive animal"); write_fmt("(' Pedigree File:',t30,a)", file); break;
    case 4: write_fmt(type2, "additive animal", " with unknown parent groups"); write_fmt(pedigree, file); break;
    case 5:
      write_fmt(type2, "additive animal", " with unknown parent groups and inbreeding");
      write_fmt(pedigree, file);
      break;
    case 6: write_fmt(type, "additive sire"); write_fmt(pedigree, file); break;
    case 7: write_fmt(type2, "parental dominance"); write_fmt(pedigree, file); break;
    case 8: write_fmt(type2, "user defined from file"); write_fmt(pedigree, file); break;
    case 9: write_fmt(type2, "user defined from file and inverted"); write_fmt(pedigree, file); break;
    default: fail("unknown RANDOM-TYPE");
  }
  // Slabs have leading dimension maxcorr, so the order x order corner is copied into a dense
  // matrix before the check.
  mat1<double> block(order, order);
  for (std::int32_t j = 1; j <= order; ++j)
    for (std::int32_t i = 1; i <= order; ++i) block(i, j) = m.random_covariance(e, i, j);
  check_positive_definite(block, "G  Matrix not positive definite");
  write_fmt("(' trait   effect    (CO)VARIANCES')");
  for (std::int32_t k = 1; k <= size; ++k)
    for (std::int32_t t = 1; t <= ntr; ++t) {
      // Rows are trait-major within effect: with 3 traits, row 4 (k 2, t 1) is labelled trait 1,
      // effect e+1.
      flist row(t, e + k - 1);
      for (std::int32_t c = 1; c <= order; ++c) row.add(block((k - 1) * ntr + t, c));
      write_out(format_text("(i3,i8,2x,50g12.4)", row));
    }
}

}  // namespace

void print_model_summary(const model_definition& m, std::string_view title) {
  write_free("    " + std::string(title));
  write_fmt("(/' Parameter file:',t30,a)", field40(m.parameter_file_name));
  write_fmt("(' Data file:',t30,a)", field40(m.data_file_name));
  write_fmt("(' Number of Traits',t30,i2)", m.trait_count);
  write_fmt("(' Number of Effects',t30,i2)", m.effect_count);
  write_fmt("(' Position of Observations',t30,20i3)", m.observation_column);
  write_fmt("(' Position of Weight (1)',t30,20i3)", m.weight_column);
  write_fmt("(' Value of Missing Trait/Observation',t40,i8)", m.missing_value);
  print_effects(m);
  write_fmt("(/' Residual (co)variance Matrix')");
  // R is checked before it is printed and before any G block, so an invalid R stops the run ahead
  // of the group output.
  check_positive_definite(m.residual_covariance, "R  Matrix not positive definite");
  print_matrix(m.residual_covariance, std::nullopt, "(20g12.5)");
  for (std::int32_t e = 1; e <= m.effect_count; ++e)
    if (m.group_size(e) != 0) print_group(m, e);
  write_fmt("(/' REMARKS')");
  write_free(" (1) Weight position 0 means no weights utilized");
  write_free(" (2) Effect positions of 0 for some effects and traits means that such");
  write_free("     effects are missing for specified traits");
  write_free("");
}

}  // namespace mv
