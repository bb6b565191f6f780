// simulate: writes a data set that the estimation program reads.
//   simulate [-animals N] [-traits T] [-seed S] [-diagonal LEVELS]
//            [-generations G] [-herdsize H] [-weights] [-maternal DAMS]
//            [-sire SIRES] [-classes L] [-npar P] [-missing SHARE] [-dir DIR]
// -maternal: a maternal effect (variance 0.3) of DAMS dams per generation,
// in the animal's group; -sire: a sire model of SIRES sires per generation.
// Files written into DIR (default "."): data, pedigree, infovectors,
// parameters and dialogue.txt (the answers to the program's dialogue), so
// that `morvelantix < dialogue.txt` run in DIR estimates the model.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/simulate_data.h"

int main(int argc, char** argv) {
  mv::sim::options opt;
  std::string dir = ".";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "simulate: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-animals") opt.animals = std::atoll(value());
    else if (a == "-traits") opt.traits = std::atoi(value());
    else if (a == "-seed") opt.seed = std::strtoull(value(), nullptr, 10);
    else if (a == "-diagonal") opt.diagonal_levels = std::atoi(value());
    else if (a == "-generations") opt.generations = std::atoi(value());
    else if (a == "-herdsize") opt.herd_size = std::atoi(value());
    else if (a == "-weights") opt.weights = true;
    else if (a == "-maternal") {
      opt.maternal_effect = true;
      opt.maternal_variance = 0.3;
      opt.maternal_traits = opt.traits;
      opt.dams = std::atoi(value());
    } else if (a == "-sire") {
      opt.sire_model = true;
      opt.sires = std::atoi(value());
    } else if (a == "-classes") opt.classes = std::atoi(value());
    else if (a == "-npar") opt.npar = std::atoi(value());
    else if (a == "-missing") opt.missing_share = std::atof(value());
    else if (a == "-dir") dir = value();
    else {
      std::fprintf(stderr,
                   "usage: simulate [-animals N] [-traits T] [-seed S] [-diagonal LEVELS]"
                   " [-generations G] [-herdsize H] [-weights] [-maternal DAMS] [-sire SIRES]"
                   " [-classes L] [-npar P] [-missing SHARE] [-dir DIR]\n");
      return 2;
    }
  }
  opt.maternal_traits = opt.maternal_effect ? opt.traits : 0;
  if (opt.animals < 2 || opt.traits < 1 || opt.traits > 7 || opt.generations < 1 ||
      opt.herd_size < 1 || opt.classes < 1 || opt.npar < 1 || (opt.maternal_effect && opt.sire_model)) {
    std::fprintf(stderr,
                 "simulate: need at least 2 animals, 1 to 7 traits, 1 generation, herd size 1,"
                 " 1 class, 1 parameter, and not both -maternal and -sire\n");
    return 2;
  }
  std::filesystem::create_directories(dir);
  auto d = mv::sim::generate(opt);
  mv::sim::write_files(d, dir);
  std::printf("%zu records, %lld animals, %lld herd-years written to %s\n", d.records.size(),
              static_cast<long long>(opt.animals), static_cast<long long>(d.herd_years),
              dir.c_str());
  return 0;
}
