// The parameter-file reader and the echo of the model on any parameter file
// (and any other files the input names, such as a pedigree file to open).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "reml/model/model_definition.h"
#include "reml/model/model_echo.h"
#include "reml/model/model_inputs.h"
#include "reml/model/parameter_file.h"
#include "runtime/text_in.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mv::fuzz::enter_work_dir();
  std::istringstream answers(mv::fuzz::write_sections({reinterpret_cast<const char*>(data), size}));
  mv::fuzz::run_clean([&] {
    mv::text_in console;
    console.attach(answers, "standard input");
    mv::model_definition model;
    mv::model_inputs files;
    mv::read_parameter_file(console, model, files);
    mv::print_model_summary(model, "MORVELANTIX");
  });
  return 0;
}
