// The random groups' part of a round's equations, by the kind of each group.
#include "reml/equations/random_effects.h"

#include "matrix/hashm.h"
#include "reml/equations/pedigree_additive.h"
#include "reml/equations/pedigree_dominance.h"
#include "reml/model/model_definition.h"
#include "runtime/format.h"

namespace mv {

void add_random_effects(run_state& rs) {
  const model_definition& m = rs.model;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const std::int32_t kind = m.random_kind(e);
    switch (kind) {
      case kind_fixed:  // starts no group: no relationship matrix
        rs.relationship_order(e) = 0;
        break;
      case kind_diagonal:
        add_diagonal_effect(rs, e);
        break;
      case kind_add_animal:
      case kind_add_an_upg:
      case kind_add_an_upginb:
      case kind_add_sire:
        rs.inputs.random_unit(e).rewind();
        add_additive_pedigree(rs, kind, e);
        break;
      case kind_par_domin:
        rs.inputs.random_unit(e).rewind();
        add_dominance_pedigree(rs, e);
        break;
      default:
        // No relationship matrix is built for these kinds, and the REML
        // round needs one: the run cannot go on.
        fail("unimplemented random type", kind);
    }
  }
}

}  // namespace mv
