// The file "solutions": the solution of every equation, labelled by trait,
// effect and level, in the order of the equation numbers. It replaces the
// previous "solutions" only once it is written whole.
#include "reml/run/solutions_file.h"

#include "reml/equations/records.h"
#include "reml/model/model_definition.h"
#include "runtime/format.h"
#include "runtime/output_file.h"

namespace mv {

void write_solutions(run_state& rs) {
  const model_definition& m = rs.model;
  replacing_file file("solutions");
  file.write(format_text("('trait/effect level  solution')", {}));
  for (std::int32_t e = 1; e <= m.effect_count; ++e)
    for (std::int32_t l = 1; l <= m.effect_levels(e); ++l)
      for (std::int32_t t = 1; t <= m.trait_count; ++t)
        file.write(format_text("(2i3,i8,f12.4)", flist(t, e, l, rs.solution(equation_number(rs, e, l, t)))));
  file.commit();
  write_free("solutions stored in file: \"solutions\"");
}

}  // namespace mv
