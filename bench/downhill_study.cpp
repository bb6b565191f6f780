// downhill_study: runs the built program on many small simulated models
// (per kind of genetic group and number of traits, seeds first .. first +
// n - 1), judges every run against the dense REML optimum from the same
// start, and prints one table of how the runs ended.
//   downhill_study [-j JOBS] [-n SEEDS] [-first SEED] [-traits 1,2,3]
//                  [-kinds maternal,diagonal,sire] [-program PATH]
//                  [-dir DIR] [-timeout SECONDS] [-keep] [-list]
// Every model runs in a folder of its own under DIR (removed afterwards
// unless -keep), JOBS models at a time; -list prints one line per model.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/downhill_models.h"
#include "tests/app/downhill_verdict.h"

namespace {

namespace fs = std::filesystem;
using namespace mv::test::downhill;

using job = model_id;

// One model's line of results: fields separated by tabs.
struct result {
  explicit result(const job& of) : j(of) {}
  job j;
  // The outcome starts as failed, so a model whose harness throws before judging is counted under
  // (d), with the harness reason and zero counts.
  outcome o = outcome::failed;
  std::string reason, details;
  int rounds = 0, trials = 0, halvings = 0, taken_back = 0, rises = 0;
  bool boundary = false;
};

// A tab or newline inside a reason or details would split the line into extra fields or end it
// early, so both become spaces before writing.
std::string clean(std::string s) {
  std::replace(s.begin(), s.end(), '\t', ' ');
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// Runs and judges one model (in a child process); its line into `file`.
void run_one(const job& j, const std::string& program, const fs::path& dir, int seconds, const fs::path& file) {
  // Every step runs inside the try, so any exception still leaves one line in the file and the
  // parent gets a result.
  result out(j);
  try {
    const auto o = j.options();
    const auto d = mv::sim::generate(o);
    fs::create_directories(dir);
    mv::sim::write_files(d, dir.string());
    const auto m = mv::test::dense_ref::from_simulation(d);
    const auto start = start_parameters(o, m);
    const auto r = run_program(program, dir.string(), seconds, m);
    // The dense optimum is searched from the same start the program was given; it may be empty,
    // and judge receives the optional as it is.
    std::optional<mv::test::dense_opt::optimum> optimum = mv::test::dense_opt::find_optimum(m, start);
    const verdict v = judge(m, start, r, optimum);
    out.o = v.result;
    out.reason = v.reason;
    out.details = v.details;
    out.rounds = r.rounds;
    out.trials = r.trials;
    out.halvings = r.halvings;
    out.taken_back = r.taken_back;
    out.rises = r.rises();
    out.boundary = v.boundary;
  } catch (const std::exception& e) {
    out.reason = std::string("harness: ") + e.what();
  }
  // The stream is closed when run_one returns, which is before the child calls _exit, so the line
  // reaches the file.
  std::ofstream f(file);
  // The field order must match the indices read_result uses: outcome, reason, five counts, the
  // boundary flag, then details. A bool written without boolalpha is 0 or 1.
  f << static_cast<int>(out.o) << '\t' << clean(out.reason) << '\t' << out.rounds << '\t' << out.trials << '\t'
    << out.halvings << '\t' << out.taken_back << '\t' << out.rises << '\t' << out.boundary << '\t'
    << clean(out.details) << '\n';
}

std::optional<result> read_result(const job& j, const fs::path& file) {
  std::ifstream f(file);
  std::string line;
  // A missing or empty file gives nullopt, which collect turns into a failed result with the
  // reason "harness: no result".
  if (!std::getline(f, line)) return std::nullopt;
  std::vector<std::string> field;
  std::istringstream s(line);
  for (std::string x; std::getline(s, x, '\t');) field.push_back(x);
  // getline yields no empty field after a trailing tab, so a line with empty details has only 8
  // fields; resize(9) adds the empty details field.
  if (field.size() < 8) return std::nullopt;
  field.resize(9);
  result r(j);
  r.o = static_cast<outcome>(std::stoi(field[0]));
  r.reason = field[1];
  r.rounds = std::stoi(field[2]);
  r.trials = std::stoi(field[3]);
  r.halvings = std::stoi(field[4]);
  r.taken_back = std::stoi(field[5]);
  r.rises = std::stoi(field[6]);
  r.boundary = field[7] == "1";
  r.details = field[8];
  return r;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string x; std::getline(in, x, ',');) out.push_back(x);
  return out;
}

// boundary and after_rises are counted only for converged runs, so both are parts of converged.
// The round, trial, halving and taken-back sums cover every run, whatever its outcome.
struct cell {
  int models = 0, converged = 0, boundary = 0, after_rises = 0, stopped = 0, elsewhere = 0, failed = 0;
  long rounds = 0, trials = 0, halvings = 0, taken_back = 0;
  int max_rounds = 0, max_trials = 0;
  void add(const result& r) {
    ++models;
    switch (r.o) {
      case outcome::converged:
        ++converged;
        boundary += r.boundary;
        after_rises += r.rises > 0;
        break;
      case outcome::stopped: ++stopped; break;
      case outcome::elsewhere: ++elsewhere; break;
      case outcome::failed: ++failed; break;
    }
    rounds += r.rounds;
    trials += r.trials;
    halvings += r.halvings;
    taken_back += r.taken_back;
    max_rounds = std::max(max_rounds, r.rounds);
    max_trials = std::max(max_trials, r.trials);
  }
};

void print_table(const std::vector<result>& results) {
  // std::map orders the rows by kind name, then by traits ascending; per_traits gives the "all"
  // rows that follow them.
  std::map<std::pair<std::string, int>, cell> cells;
  std::map<int, cell> per_traits;
  std::map<std::pair<std::string, int>, std::map<std::string, int>> stops, elsewhere;
  for (const auto& r : results) {
    const auto key = std::make_pair(std::string(kind_name(r.j.k)), r.j.traits);
    cells[key].add(r);
    per_traits[r.j.traits].add(r);
    if (r.o == outcome::stopped) ++stops[key][r.reason];
    // Failed runs share the reason map with elsewhere runs, so one section lists (c) and (d)
    // together.
    if (r.o == outcome::elsewhere || r.o == outcome::failed) ++elsewhere[key][r.reason];
  }
  std::printf("\n| kind | traits | models | (a) converged | of which on the boundary | of which after rises |"
              " (b) exit 1, stop line | (c) exit 0 elsewhere | (d) other |"
              " rounds mean / max | mixtures mean / max | halvings to pd | taken back |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  auto row = [](const std::string& kind, const std::string& traits, const cell& c) {
    // Means divide sums taken over all of a cell's runs by its count of models.
    const double n = c.models ? c.models : 1;
    std::printf("| %s | %s | %d | %d | %d | %d | %d | %d | %d | %.1f / %d | %.1f / %d | %ld | %ld |\n",
                kind.c_str(), traits.c_str(), c.models, c.converged, c.boundary, c.after_rises, c.stopped,
                c.elsewhere, c.failed, c.rounds / n, c.max_rounds, c.trials / n, c.max_trials, c.halvings,
                c.taken_back);
  };
  for (const auto& [key, c] : cells) row(key.first, std::to_string(key.second), c);
  for (const auto& [t, c] : per_traits) row("all", std::to_string(t), c);
  std::printf("\nStop lines (b):\n");
  for (const auto& [key, lines] : stops)
    for (const auto& [line, n] : lines) std::printf("  %s %d: %3d x %s\n", key.first.c_str(), key.second, n, line.c_str());
  std::printf("\nExit 0 elsewhere (c) and other (d), by reason:\n");
  for (const auto& [key, lines] : elsewhere)
    for (const auto& [line, n] : lines) std::printf("  %s %d: %3d x %s\n", key.first.c_str(), key.second, n, line.c_str());
  std::printf("\nRuns (c) and (d):\n");
  for (const auto& r : results)
    if (r.o == outcome::elsewhere || r.o == outcome::failed)
      std::printf("  %s [%s: %s] %s\n", r.j.name().c_str(), outcome_name(r.o), r.reason.c_str(), r.details.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 3, seeds = 30, seconds = 900;
  std::uint64_t first = 1;
  bool keep = false, list = false;
  std::vector<int> traits = {1, 2, 3};
  std::vector<kind> kinds = {kind::maternal, kind::diagonal, kind::sire};
  std::string program = std::string(MV_BINARY_DIR) + "/morvelantix";
  // The default folder name carries the process id, so studies started at the same time do not
  // share folders.
  fs::path dir = fs::temp_directory_path() / ("downhill_study_" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the value; if there is none, the program exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "downhill_study: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // jobs is held at 1 or more: with 0, no child would ever start, and collect would wait with
    // none running.
    if (a == "-j") jobs = std::max(1, std::atoi(value().c_str()));
    else if (a == "-n") seeds = std::atoi(value().c_str());
    else if (a == "-first") first = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "-timeout") seconds = std::atoi(value().c_str());
    else if (a == "-program") program = fs::absolute(value()).string();
    else if (a == "-dir") dir = fs::absolute(value());
    else if (a == "-keep") keep = true;
    else if (a == "-list") list = true;
    else if (a == "-traits") {
      traits.clear();
      for (const auto& t : split(value())) traits.push_back(std::atoi(t.c_str()));
    } else if (a == "-kinds") {
      kinds.clear();
      for (const auto& k : split(value())) {
        if (k == "maternal") kinds.push_back(kind::maternal);
        else if (k == "diagonal") kinds.push_back(kind::diagonal);
        else if (k == "sire") kinds.push_back(kind::sire);
        else {
          std::fprintf(stderr, "downhill_study: unknown kind %s\n", k.c_str());
          return 2;
        }
      }
    } else {
      std::fprintf(stderr,
                   "usage: downhill_study [-j JOBS] [-n SEEDS] [-first SEED] [-traits 1,2,3]"
                   " [-kinds maternal,diagonal,sire] [-program PATH] [-dir DIR] [-timeout SECONDS]"
                   " [-keep] [-list]\n");
      return 2;
    }
  }
  // Models are listed by traits, then kind, then seed; the defaults give 3 × 3 × 30 = 270 models.
  std::vector<job> all;
  for (int t : traits)
    for (kind k : kinds)
      for (int s = 0; s < seeds; ++s) all.push_back({k, t, first + static_cast<std::uint64_t>(s)});
  fs::create_directories(dir / "results");
  std::printf("%zu models, %d at a time, program %s, folders in %s\n", all.size(), jobs, program.c_str(),
              dir.c_str());
  // Flushed before any fork, so the buffered header is not copied into each child and printed
  // again.
  std::fflush(stdout);

  // A pool of child processes, one per model.
  std::map<pid_t, std::size_t> running;
  std::vector<result> results;
  std::size_t next = 0;
  // Reaps any one finished child, finds its model through the pid, and reads that model's result
  // file by name.
  auto collect = [&] {
    int status = 0;
    const pid_t pid = ::wait(&status);
    const job j = all[running.at(pid)];
    running.erase(pid);
    auto r = read_result(j, dir / "results" / j.name());
    if (!r) {
      r = result(j);
      r->reason = "harness: no result";
    }
    if (list)
      std::printf("%-28s %-16s %s | %s\n", j.name().c_str(), outcome_name(r->o), r->reason.c_str(),
                  r->details.c_str());
    std::fflush(stdout);
    results.push_back(*r);
    // Only the model's data folder goes here; the results folder stays until the end.
    if (!keep) fs::remove_all(dir / j.name());
  };
  // While models remain and fewer than jobs children run, another child is started; otherwise one
  // is reaped. The loop ends once every model has been started and reaped.
  while (next < all.size() || !running.empty()) {
    if (next < all.size() && static_cast<int>(running.size()) < jobs) {
      const std::size_t at = next++;
      const pid_t pid = ::fork();
      if (pid == 0) {
        run_one(all[at], program, dir / all[at].name(), seconds, dir / "results" / all[at].name());
        // _exit does not flush stdio buffers, so they are flushed first.
        std::fflush(nullptr);
        ::_exit(0);
      }
      running[pid] = at;
    } else {
      collect();
    }
  }
  // Results arrive in the order the children finish; sorting by traits, kind and seed makes the
  // listing of (c) and (d) runs the same from run to run.
  std::sort(results.begin(), results.end(), [](const result& a, const result& b) {
    return std::make_tuple(a.j.traits, static_cast<int>(a.j.k), a.j.seed) <
           std::make_tuple(b.j.traits, static_cast<int>(b.j.k), b.j.seed);
  });
  print_table(results);
  // Removes the whole folder, result files included, unless -keep was given.
  if (!keep) fs::remove_all(dir);
  // The exit status is 0 whatever the models' outcomes; the table reports them.
  return 0;
}
