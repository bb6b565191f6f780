// Inputs that the program cannot use as written, run through the program on
// a copy of examples/: each stops with exit status 1 and one line naming the
// file, the line and the text, and writes no "solutions" (the test of the
// input-fault tables). Where such an input used to change a run without a
// word, the same input written as meant gives the example's solutions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/input_fault_support.h"
#include "tests/app/program_dir.h"

namespace {

namespace fs = std::filesystem;
using mv::test::append;
using mv::test::case_name;
using mv::test::edit_value;
using mv::test::fault;
using mv::test::fresh;
using mv::test::InputFaults;
using mv::test::line_replaced;
using mv::test::read_file;
using mv::test::replace_in_every_line;
using mv::test::replace_value;
using mv::test::write_file;

// The example's parameter file with its text `from` replaced by `to`.
void edit_parameters(const fs::path& d, const std::string& from, const std::string& to) {
  std::string par = read_file(d / "parameters");
  par.replace(par.find(from), from.size(), to);
  write_file(d / "parameters", par);
}

// Value k of line n written as a real of the same whole value ("4" as "4.0").
void as_whole_real(const fs::path& p, int n, int k) {
  edit_value(p, n, k, [](const std::string& v) { return v + ".0"; });
}

// The example with its herd-year effect (16 levels) as a second random
// group: of kind par_domin with the dominance file "dominance" (every
// subclass on a line of its own without known ancestral subclasses), or of
// kind diagonal, which is the same model.
void herd_year_group(const fs::path& d, const std::string& kind) {
  edit_parameters(d, "RANDOM_GROUP\n2\n",
                  "RANDOM_GROUP\n1\nRANDOM_TYPE\n" + kind + "\nFILE\ndominance\n(CO)VARIANCES\n0.3\n"
                  "RANDOM_GROUP\n2\n");
  std::string lines;
  for (int l = 1; l <= 16; ++l) lines += std::to_string(l) + " 0 0 0 0 0 0 0 0 0\n";
  write_file(d / "dominance", lines);
}

// Line n of the dominance file as given.
void dominance_line(const fs::path& d, int n, const std::string& line) {
  std::string text = read_file(d / "dominance");
  std::size_t b = 0;
  for (int i = 1; i < n; ++i) b = text.find('\n', b) + 1;
  text.replace(b, text.find('\n', b) - b, line);
  write_file(d / "dominance", text);
}

// A weight column: the example's column 6 (all 1).
void weighted(const fs::path& d) { edit_parameters(d, "WEIGHT(S)\n\n", "WEIGHT(S)\n6\n"); }

// Records of weight 0 are no part of the likelihood: with every weight 0
// there is no observed value to estimate from.
const fault zero_weights[] = {
    {"EveryWeightZero",
     fresh([](const fs::path& d) {
       weighted(d);
       replace_in_every_line(d / "data", 6, "0");
     }),
     " no observed value in data file: data"},
    {"EveryObservedRecordOfWeightZero",
     fresh([](const fs::path& d) {
       weighted(d);
       replace_in_every_line(d / "data", 6, "0");
       append(d / "data", "1 1 0 9 1 1 0\n");  // weight 1, observation missing
     }),
     " no observed value in data file: data"},
};
INSTANTIATE_TEST_SUITE_P(ZeroWeights, InputFaults, ::testing::ValuesIn(zero_weights), case_name);

// The herd-year effect as a par_domin group whose dominance file has the
// given lines (line number, text) in place of its own.
std::function<void(const fs::path&, mv::test::pipe_in_place&)> dominance_with(
    std::vector<std::pair<int, std::string>> lines) {
  return fresh([lines](const fs::path& d) {
    herd_year_group(d, "par_domin");
    for (const auto& [n, text] : lines) {
      if (n == 17) append(d / "dominance", text + "\n");
      else dominance_line(d, n, text);
    }
  });
}

// A dominance file in which a subclass is its own ancestral subclass, or
// has two lines, stops round 1 with the file, the line and the subclass.
const fault dominance_structure[] = {
    {"SubclassItsOwnAncestralSubclass", dominance_with({{3, "3 0 0 3 0 0 0 0 0 4"}}),
     " dominance subclass 3 is its own ancestral subclass in file dominance line 3"},
    {"TwoSubclassesEachOthersAncestralSubclass",
     dominance_with({{1, "1 2 0 0 0 0 0 0 0 1"}, {2, "2 1 0 0 0 0 0 0 0 1"}}),
     " dominance subclass 1 is its own ancestral subclass in file dominance line 1"},
    {"CycleThroughAQuarterAncestor",
     dominance_with({{4, "4 0 0 0 0 0 9 0 0 32"}, {9, "9 0 0 0 6 0 0 0 0 8"}, {6, "6 0 4 0 0 0 0 0 0 2"}}),
     " dominance subclass 4 is its own ancestral subclass in file dominance line 4"},
    {"SubclassOnTwoLines", dominance_with({{17, "5 0 0 0 0 0 0 0 0 0"}}),
     " dominance subclass 5 has a second line in file dominance line 17"},
};
INSTANTIATE_TEST_SUITE_P(DominanceStructure, InputFaults, ::testing::ValuesIn(dominance_structure),
                         case_name);

// The herd-year group's dominance file renamed to "subclasses", with the
// given lines in place of its own, so that the stop lines name the file.
std::function<void(const fs::path&, mv::test::pipe_in_place&)> subclasses_with(
    std::vector<std::pair<int, std::string>> lines) {
  return [arrange = dominance_with(std::move(lines))](const fs::path& d, mv::test::pipe_in_place& p) {
    arrange(d, p);
    edit_parameters(d, "FILE\ndominance\n", "FILE\nsubclasses\n");
    fs::rename(d / "dominance", d / "subclasses");
  };
}

// The dominance file without line n.
std::function<void(const fs::path&, mv::test::pipe_in_place&)> subclasses_without(int n) {
  return [arrange = subclasses_with({}), n](const fs::path& d, mv::test::pipe_in_place& p) {
    arrange(d, p);
    std::string text = read_file(d / "subclasses");
    std::size_t b = 0;
    for (int i = 1; i < n; ++i) b = text.find('\n', b) + 1;
    text.erase(b, text.find('\n', b) + 1 - b);
    write_file(d / "subclasses", text);
  };
}

// One line per subclass, and every subclass up to the highest described
// has one: a short line (which took the next line's subclass as its code)
// stops with the file, the line and both counts; a subclass without a line
// (which was left out of the relationships) with the file and the subclass.
const fault dominance_lines[] = {
    {"NineValuesWhereALineHoldsTen", subclasses_with({{3, "3 0 0 0 0 0 0 0 0"}}),
     " dominance line 3 holds 9 values, a record reads 10: subclasses"},
    {"LastLineCut", subclasses_with({{16, "16 0 0"}}),
     " dominance line 16 holds 3 values, a record reads 10: subclasses"},
    {"SubclassWithoutALine", subclasses_without(7),
     " dominance subclass 7 has no line of its own in file subclasses"},
    {"FirstSubclassWithoutALine", subclasses_without(1),
     " dominance subclass 1 has no line of its own in file subclasses"},
};
INSTANTIATE_TEST_SUITE_P(DominanceLines, InputFaults, ::testing::ValuesIn(dominance_lines), case_name);

// A nonzero data value that a 4-byte real holds only as 0 would read as the
// missing code: a bad value.
const fault values_lost_as_missing[] = {
    {"ObservationUnderflows", fresh([](const fs::path& d) { replace_value(d / "data", 3, 7, "1e-50"); }),
     " bad value in data line 3: 1e-50"},
    {"NegativeObservationUnderflows",
     fresh([](const fs::path& d) { replace_value(d / "data", 3, 7, "-0.00000000000000000000000000000000000000000000001"); }),
     " bad value in data line 3: -0.00000000000000000000000000000000000000000000001"},
    {"WeightUnderflows",
     fresh([](const fs::path& d) {
       weighted(d);
       replace_value(d / "data", 3, 6, "1e-46");
     }),
     " bad value in data line 3: 1e-46"},
    {"LevelUnderflows", fresh([](const fs::path& d) { replace_value(d / "data", 3, 2, "4e-99"); }),
     " bad value in data line 3: 4e-99"},
};
INSTANTIATE_TEST_SUITE_P(ValuesLostAsMissing, InputFaults, ::testing::ValuesIn(values_lost_as_missing),
                         case_name);

// Values used as indices are whole numbers: levels, keys and classes of the
// data, levels and codes of pedigree and dominance files.
const fault indices_not_whole[] = {
    {"HerdYear", fresh([](const fs::path& d) { replace_value(d / "data", 3, 1, "2.5"); }),
     " level of effect 1 2.5 not a whole number in file data line 3"},
    {"Animal", fresh([](const fs::path& d) { replace_value(d / "data", 3, 2, "6.9"); }),
     " level of effect 2 6.9 not a whole number in file data line 3"},
    {"Key", fresh([](const fs::path& d) { replace_value(d / "data", 3, 4, "6.5"); }),
     " key value 6.5 not a whole number in file data line 3"},
    {"Class", fresh([](const fs::path& d) { replace_value(d / "data", 3, 5, "1.25"); }),
     " class 1.25 not a whole number in file data line 3"},
    {"Sire", fresh([](const fs::path& d) { replace_value(d / "pedigree", 51, 2, "1.5"); }),
     " bad value in pedigree line 51: 1.5"},
    {"Subclass", dominance_with({{3, "3.5 0 0 0 0 0 0 0 0 0"}}), " bad value in dominance line 3: 3.5"},
    {"PatternCode", dominance_with({{3, "3 0 0 0 0 0 0 0 0 0.5"}}), " bad value in dominance line 3: 0.5"},
};
INSTANTIATE_TEST_SUITE_P(IndicesNotWhole, InputFaults, ::testing::ValuesIn(indices_not_whole), case_name);

// One record is one line: a data line that holds fewer values than a record
// reads (7 here) stops with the file, the line and both counts.
const fault short_data_lines[] = {
    {"ObservationRemoved",
     fresh([](const fs::path& d) {
       std::string data = read_file(d / "data");
       const std::size_t third = data.find('\n', data.find('\n') + 1) + 1;
       data.erase(data.rfind(' ', data.find('\n', third)), data.find('\n', third) - data.rfind(' ', data.find('\n', third)));
       write_file(d / "data", data);
     }),
     " data line 3 holds 6 values, a record reads 7: data"},
    {"EveryRecordOverTwoLines",
     fresh([](const fs::path& d) {
       std::ifstream in(d / "data");
       std::string split;
       for (std::string line; std::getline(in, line);) {
         const std::size_t cut = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);  // after 3 values
         split += line.substr(0, cut) + "\n" + line.substr(cut + 1) + "\n";
       }
       in.close();
       write_file(d / "data", split);
     }),
     " data line 1 holds 3 values, a record reads 7: data"},
};
INSTANTIATE_TEST_SUITE_P(ShortDataLines, InputFaults, ::testing::ValuesIn(short_data_lines), case_name);

// Standard input that ends at the last prompt, the parameter file's name.
const fault dialogue_end[] = {
    {"NoParameterFileName",
     fresh([](const fs::path& d) {
       const std::string dialogue = read_file(d / "dialogue.txt");
       write_file(d / "dialogue.txt", dialogue.substr(0, dialogue.find("parameters")));
     }),
     " name of parameter file? unexpected end of standard input after line 8"},
};
INSTANTIATE_TEST_SUITE_P(DialogueEnd, InputFaults, ::testing::ValuesIn(dialogue_end), case_name);

// Counts beyond what the parameter file describes stop at the first line
// they lack, before anything is sized by them (no array of 2147483647
// effects or traits is asked for).
const fault absurd_counts[] = {
    {"EffectCount", fresh([](const fs::path& d) { replace_value(d / "parameters", 7, 1, "2147483647"); }),
     " name of parameter file? too few or too many numbers for effect            3. Was            1"},
    {"TraitCount", fresh([](const fs::path& d) { replace_value(d / "parameters", 5, 1, "2147483647"); }),
     " name of parameter file?   2147483647 numbers expected after OBSERVATION(S)"},
    {"EffectCountBeyondTheFile",
     fresh([](const fs::path& d) {
       replace_value(d / "parameters", 7, 1, "1000000");
       std::string par = read_file(d / "parameters");
       write_file(d / "parameters", par.substr(0, par.find("RANDOM_RESIDUAL")));
     }),
     " name of parameter file? too few or too many numbers for effect            3. Was           -1"},
};
INSTANTIATE_TEST_SUITE_P(AbsurdCounts, InputFaults, ::testing::ValuesIn(absurd_counts), case_name);

// Inputs written as meant: the same solutions as the reference run (the
// example itself, unless the case names another).
struct as_meant {
  const char* name;
  std::function<void(const fs::path&)> arrange, reference;
};

void PrintTo(const as_meant& c, std::ostream* os) { *os << c.name; }

class WrittenAsMeant : public ::testing::TestWithParam<as_meant> {};

TEST_P(WrittenAsMeant, GiveTheSolutionsOfTheReference) {
  const as_meant& c = GetParam();
  mv::test::program_dir reference(mv::test::shipped_example(), "mv_as_meant_reference_");
  mv::test::program_dir run(mv::test::shipped_example(), "mv_as_meant_");
  if (c.reference) c.reference(reference.path());
  c.arrange(run.path());
  ASSERT_EQ(reference.run("dialogue.txt"), 0) << reference.out();
  ASSERT_EQ(run.run("dialogue.txt"), 0) << run.out();
  EXPECT_EQ(read_file(run.path() / "solutions"), read_file(reference.path() / "solutions"));
  EXPECT_EQ(run.err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Program, WrittenAsMeant,
    ::testing::Values(
        as_meant{"WeightsOfOne", weighted, nullptr},
        // the observation 9.1494 in another notation reads as the same real
        as_meant{"ObservationWithAnExponent",
                 [](const fs::path& d) { replace_value(d / "data", 3, 7, "91494e-4"); }, nullptr},
        as_meant{"IndicesAsWholeReals",
                 [](const fs::path& d) {
                   for (const int k : {1, 2, 4, 5}) as_whole_real(d / "data", 3, k);
                   for (const int k : {1, 2, 3}) as_whole_real(d / "pedigree", 51, k);
                 },
                 nullptr},
        as_meant{"BlankLinesBetweenAndAfterRecords",
                 [](const fs::path& d) {
                   std::string data = read_file(d / "data");
                   for (std::size_t at = data.find('\n'); at != std::string::npos; at = data.find('\n', at + 40))
                     data.insert(at + 1, " \t\n");
                   write_file(d / "data", data + "\n  \n");
                 },
                 nullptr},
        as_meant{"ValuesBeyondTheRecordOnItsLine",
                 [](const fs::path& d) { replace_value(d / "data", 3, 7, "9.1494 0 17 x"); }, nullptr},
        // a dominance file of subclasses without known ancestral subclasses
        // (one written with whole reals) is the diagonal group
        as_meant{"DominanceWithoutAncestralSubclasses",
                 [](const fs::path& d) {
                   herd_year_group(d, "par_domin");
                   dominance_line(d, 7, "7.0 0 0 0 0 0 0 0 0 0.0");
                 },
                 [](const fs::path& d) { herd_year_group(d, "diagonal"); }},
        // values after the ten of a dominance line are ignored
        as_meant{"DominanceValuesAfterTheTen",
                 [](const fs::path& d) {
                   herd_year_group(d, "par_domin");
                   dominance_line(d, 3, "3 0 0 0 0 0 0 0 0 0 5 x");
                   dominance_line(d, 16, "16\t0 0 0 0 0 0 0 0 0\t0.5\t");
                 },
                 [](const fs::path& d) { herd_year_group(d, "diagonal"); }}),
    case_name);

// The file's name line, or answer, with the name in place of `from`, and
// the file renamed to `to` (the name as the file system holds it).
void renamed(const fs::path& d, const std::string& in, const std::string& from, const std::string& line,
             const std::string& to) {
  line_replaced(d, in, from, line);
  fs::rename(d / from, d / to);
}

// renamed(d, in, from, line, to) as the arrangement of a case.
std::function<void(const fs::path&)> renamed_as(std::string in, std::string from, std::string line,
                                                std::string to) {
  return [=](const fs::path& d) { renamed(d, in, from, line, to); };
}

// File names are used whole: the whole line (or answer), blanks and TABs
// around it dropped, blanks inside kept, a quoted name without its quotes.
// Each of these was cut at its first blank ("cannot open file: my"); each
// runs the example to its solutions.
INSTANTIATE_TEST_SUITE_P(
    NamesWithBlanks, WrittenAsMeant,
    ::testing::Values(
        as_meant{"DataFile", renamed_as("parameters", "data", "my data file", "my data file"), nullptr},
        as_meant{"PedigreeFile",
                 renamed_as("parameters", "pedigree", " \tmy pedigree file\t ", "my pedigree file"), nullptr},
        as_meant{"InformationVectorFile", renamed_as("dialogue.txt", "infovectors", "info vectors", "info vectors"),
                 nullptr},
        as_meant{"ParameterFile", renamed_as("dialogue.txt", "parameters", "\tmy parameters  ", "my parameters"),
                 nullptr},
        as_meant{"QuotedNames",
                 [](const fs::path& d) {
                   renamed(d, "parameters", "data", "'my data file' # a comment", "my data file");
                   renamed(d, "dialogue.txt", "infovectors", " \"info \"\"vectors\"\"\"", "info \"vectors\"");
                 },
                 nullptr},
        as_meant{"DominanceFile",
                 [](const fs::path& d) {
                   herd_year_group(d, "par_domin");
                   renamed(d, "parameters", "dominance", "my dominance file", "my dominance file");
                 },
                 [](const fs::path& d) { herd_year_group(d, "diagonal"); }}),
    case_name);

// Every line of the file with `end` appended.
void every_line_ends_with(const fs::path& p, const std::string& end) {
  std::istringstream in(read_file(p));
  std::string text;
  for (std::string line; std::getline(in, line);) text += line + end + "\n";
  write_file(p, text);
}

// A TAB is a blank everywhere, at a line's end too: the parameter file's
// "DATAFILE<TAB>" was not found and "7<TAB>" was a bad value.
INSTANTIATE_TEST_SUITE_P(
    Tabs, WrittenAsMeant,
    ::testing::Values(
        as_meant{"AtTheEndOfEveryParameterLine",
                 [](const fs::path& d) { every_line_ends_with(d / "parameters", "\t"); }, nullptr},
        as_meant{"AfterBlanksAtTheEndOfEveryParameterLine",
                 [](const fs::path& d) { every_line_ends_with(d / "parameters", "  \t \t"); }, nullptr},
        as_meant{"BetweenTheWordsOfParameterLines",
                 [](const fs::path& d) { edit_parameters(d, "1 16 cross\n2 200 cross", "\t1\t16\tcross\n2 \t200\tcross"); },
                 nullptr},
        as_meant{"AtTheEndOfEveryLineOfEveryInput",
                 [](const fs::path& d) {
                   for (const char* f : {"parameters", "dialogue.txt", "infovectors", "data", "pedigree"})
                     every_line_ends_with(d / f, "\t");
                 },
                 nullptr}),
    case_name);

}  // namespace
