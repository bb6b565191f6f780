// gryphon_prepare: turns the gryphon teaching data (a pedigree CSV "id,father,mother"
// and a records CSV "animal,mother,byear,sex,bwt,tarsus", NA for unknown) into a
// ready-to-run input set of the estimation program:
//   pedigree             animal sire dam, levels 1..n, parents before offspring, 0 unknown
//   levels               level and the original identifier of every animal
//   data_bwt             1 sex animal bwt            (records with a birth weight)
//   data                 1 sex animal bwt tarsus     (0 = missing; records with neither dropped)
//   infovectors          one information vector (1.0): residual variance = exp(parameter)
//   parameters_bwt, dialogue.txt          birth weight, sex fixed, additive animal effect
//   parameters_2traits, dialogue_2traits.txt   birth weight and tarsus length
// Column 1 of the data holds 1 for every record: it is both the key covariable and the
// residual class of the one-class, one-parameter residual model.
//
// Usage: gryphon_prepare gryphonped.csv gryphon.csv OUTDIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::cerr << "gryphon_prepare: " << what << "\n";
  std::exit(1);
}

std::string unquote(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// The rows of a CSV file with a header line; every row must have `columns` fields.
std::vector<std::vector<std::string>> read_csv(const std::string& path, std::size_t columns) {
  std::ifstream in(path);
  if (!in) die("cannot open " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) fields.push_back(unquote(f));
    if (line.back() == ',') fields.emplace_back();
    if (fields.size() != columns)
      die(path + " line " + std::to_string(number) + ": " + std::to_string(fields.size()) +
          " fields, expected " + std::to_string(columns));
    if (number > 1) rows.push_back(fields);
  }
  return rows;
}

bool is_missing(const std::string& s) { return s.empty() || s == "NA"; }

// A measurement kept as its text; it must be a number and must not be 0, which
// the program reads as a missing observation.
std::string measurement(const std::string& s, const std::string& where) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') die(where + ": not a number: " + s);
  if (v == 0.0) die(where + ": a value of 0 would read as missing");
  return s;
}

struct animal {
  std::string id, father, mother;
  int depth = -1;  // generations above the animal; -1 while unknown
  int level = 0;
};

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  if (!out) die("cannot write " + path);
  out << text;
}

std::string parameter_file(const std::string& data, const std::string& comment,
                           const std::vector<int>& observations, int levels, int traits,
                           const std::string& residual, const std::string& covariances) {
  std::ostringstream p;
  p << "# " << comment << "\n";
  p << "DATAFILE\n" << data << "\n";
  p << "NUMBER_OF_TRAITS\n" << traits << "\n";
  p << "NUMBER_OF_EFFECTS\n2\n";
  p << "OBSERVATION(S)\n";
  for (int c : observations) p << c << " ";
  p << "\nWEIGHT(S)\n\nEFFECTS:\n";
  for (int t = 0; t < traits; ++t) p << "2 ";
  p << "2 cross\n";
  for (int t = 0; t < traits; ++t) p << "3 ";
  p << levels << " cross\n";
  p << "RANDOM_RESIDUAL\n" << residual << "\n";
  p << "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\npedigree\n";
  p << "(CO)VARIANCES\n" << covariances << "\n";
  return p.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: gryphon_prepare gryphonped.csv gryphon.csv OUTDIR");
  const std::string outdir = argv[3];

  // Pedigree: every identifier, and every parent named, becomes an animal.
  std::vector<animal> animals;
  std::map<std::string, std::size_t> index;
  for (const auto& row : read_csv(argv[1], 3)) {
    if (is_missing(row[0])) die("pedigree line without an identifier");
    if (index.count(row[0])) die("animal " + row[0] + " twice in the pedigree");
    index[row[0]] = animals.size();
    animals.push_back({row[0], is_missing(row[1]) ? "" : row[1], is_missing(row[2]) ? "" : row[2]});
  }
  for (std::size_t i = 0; i < animals.size(); ++i)
    for (const std::string* parent : {&animals[i].father, &animals[i].mother})
      if (!parent->empty() && !index.count(*parent)) {
        index[*parent] = animals.size();
        animals.push_back({*parent, "", ""});
      }

  // Generation depth: an animal comes after both its parents.
  bool changed = true;
  for (std::size_t pass = 0; changed; ++pass) {
    if (pass > animals.size()) die("the pedigree has a loop");
    changed = false;
    for (auto& a : animals) {
      if (a.depth >= 0) continue;
      int depth = 0;
      bool known = true;
      for (const std::string* parent : {&a.father, &a.mother}) {
        if (parent->empty()) continue;
        const int d = animals[index[*parent]].depth;
        if (d < 0) known = false;
        depth = std::max(depth, d + 1);
      }
      if (known) {
        a.depth = depth;
        changed = true;
      }
    }
  }
  for (const auto& a : animals)
    if (a.depth < 0) die("the pedigree has a loop through animal " + a.id);

  // Levels: by depth, then by the identifier (numerically when both are numbers).
  std::vector<std::size_t> order(animals.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](std::size_t i) {
    const auto& id = animals[i].id;
    const bool numeric = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
    return std::make_tuple(animals[i].depth, numeric ? id.size() : std::string::npos, id);
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  for (std::size_t k = 0; k < order.size(); ++k) animals[order[k]].level = static_cast<int>(k + 1);
  const int levels = static_cast<int>(animals.size());

  std::ostringstream pedigree, level_ids;
  auto level_of = [&](const std::string& id) { return id.empty() ? 0 : animals[index.at(id)].level; };
  for (std::size_t i : order) {
    const auto& a = animals[i];
    pedigree << a.level << " " << level_of(a.father) << " " << level_of(a.mother) << "\n";
    level_ids << a.level << " " << a.id << "\n";
  }

  // Records: sex as a fixed effect (levels 1 and 2), the animal as its level.
  std::ostringstream data_bwt, data_both;
  int bwt_count = 0, tarsus_count = 0, both_count = 0, dropped = 0;
  std::size_t line = 1;
  for (const auto& row : read_csv(argv[2], 6)) {
    ++line;
    const std::string where = std::string(argv[2]) + " line " + std::to_string(line);
    if (!index.count(row[0])) die(where + ": animal " + row[0] + " not in the pedigree");
    if (row[3] != "1" && row[3] != "2") die(where + ": sex must be 1 or 2, is " + row[3]);
    const int level = level_of(row[0]);
    const bool has_bwt = !is_missing(row[4]), has_tarsus = !is_missing(row[5]);
    const std::string bwt = has_bwt ? measurement(row[4], where) : "0";
    const std::string tarsus = has_tarsus ? measurement(row[5], where) : "0";
    if (has_bwt) {
      data_bwt << "1 " << row[3] << " " << level << " " << bwt << "\n";
      ++bwt_count;
    }
    if (has_tarsus) ++tarsus_count;
    if (has_bwt || has_tarsus) {
      data_both << "1 " << row[3] << " " << level << " " << bwt << " " << tarsus << "\n";
      ++both_count;
    } else {
      ++dropped;
    }
  }

  write_file(outdir + "/pedigree", pedigree.str());
  write_file(outdir + "/levels", level_ids.str());
  write_file(outdir + "/data_bwt", data_bwt.str());
  write_file(outdir + "/data", data_both.str());
  write_file(outdir + "/infovectors", "1.0\n");
  write_file(outdir + "/parameters_bwt",
             parameter_file("data_bwt", "gryphon birth weight: sex fixed, additive animal effect",
                            {4}, levels, 1, "1.0", "1.0"));
  write_file(outdir + "/parameters_2traits",
             parameter_file("data", "gryphon birth weight and tarsus length: sex fixed, additive animal effect;\n"
                            "# the residual model gives both traits the one variance exp(parameter)",
                            {4, 5}, levels, 2, "1.0 0.0\n0.0 1.0", "1.0 0.5\n0.5 5.0"));
  // Dialogue: key column 1, keys 1..1, one class in column 1, one parameter,
  // the information vectors, the starting parameter ln(1.0) = 0, the parameter file.
  const std::string dialogue = "1\n1 1\n1\n1\n1\ninfovectors\n0.0\n";
  write_file(outdir + "/dialogue.txt", dialogue + "parameters_bwt\n");
  write_file(outdir + "/dialogue_2traits.txt", dialogue + "parameters_2traits\n");

  std::cout << levels << " animals, " << bwt_count << " birth weights, " << tarsus_count
            << " tarsus lengths, " << both_count << " records with either (" << dropped
            << " with neither dropped)\n";
  return 0;
}
