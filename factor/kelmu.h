// KELMU: the sparse Cholesky package. One call runs one step, chosen by mode:
//   10 ordering (multiple minimum degree, writes the ordering file)
//   20 symbolic factorisation          40 numeric factorisation (rank out)
//   50 solve   54 det   55 ldet        60, 61 sparse inverse
//   51, 52 sparse right-hand-side solves, 56 solution check
//   70 ordering read back from the file  80 statistics report
//   90 vec := L'^-1 vec                 100 vec := L vec
// flag: 0 done; mode*100+1 work storage too small (needed_words says how
// many words the step needs; grow free_words to it and repeat the call);
// -99 unknown mode; -1, -2 ordering-file errors (mode 70); 1 subscript
// storage exceeded (mode 20) or failed solution check (mode 56).
//
// This header is the top of the package: the dispatcher over the steps,
// which live one capability per folder (ordering/, symbolic/, numeric/,
// solve/, inverse/ over dense/ and the shared types of core/).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <span>

#include "factor/core/package_types.h"

namespace mv {

// The package entry. vec has n elements for modes 50, 90, 100 and at least
// one for 54 and 55. Mode 60 resizes ja and a to the new entries. Entries
// whose column lies outside 1..n are passed over by every step. Mode 10
// writes the ordering file from its start: IOOR is opened empty.
void KELMU(kelmu_package& pkg, std::int32_t mode, std::int32_t n, vec1<std::int64_t>& ia,
           vec1<std::int32_t>& ja, vec1<double>& a, std::span<double> vec, std::int32_t& flag,
           std::ostream& message_unit, std::iostream* IOOR, std::int64_t free_words,
           std::int64_t& needed_words, kelmu_work& work, const kelmu_paths& paths,
           std::int32_t& rank);

}  // namespace mv
