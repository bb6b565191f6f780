// The program's start on any dialogue and files (the residual-variance
// dialogue, the information vectors, the parameter file and its echo, the
// counts), then round 1's mixed-model equations from the data and pedigree
// files.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "reml/run/morvelantix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mv::fuzz::enter_work_dir();
  std::istringstream answers(mv::fuzz::write_sections({reinterpret_cast<const char*>(data), size}));
  mv::fuzz::run_clean([&] {
    mv::morvelantix_run run(answers);
    run.start();
    run.rs.round = 1;
    run.build_equations();
  });
  return 0;
}
