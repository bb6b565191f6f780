/*
 * Runs the built program through the shell and turns its standard output into a run_report.
 * parse_output reads the output line by line: it counts rounds, trials, halvings and steps taken
 * back, keeps -2 log L of each accepted round, and collects the G blocks and each class's theta of
 * the parameter set being printed. Each line that starts a new parameter set clears what was read
 * so far, so estimates only ever holds a set reported in full. run_program runs the command, then
 * reads the files it wrote.
 */
#include "tests/app/downhill_run.h"

#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "tests/app/program_dir.h"

namespace mv::test::downhill {

namespace {

// Words that are not numbers become NaN, so they show up as non-finite values instead of being
// skipped.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// A number as the program writes it (6 or 15 digits, E exponents, NaN,
// Infinity); NaN for a word that is none (asterisks of an overflow).
double number(const std::string& word) {
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  // A word counts only if strtod reads all of it, so "1.5E3x" or an empty word gives NaN.
  return end != word.c_str() && *end == '\0' ? v : not_a_number;
}

bool has(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

}  // namespace

// The tolerance is relative to the previous value: after 100, a value of 100.0000001 rises by
// exactly 1e-7 = 1e-9 * 100, which is not above it, so it is not counted.
int run_report::rises() const {
  int n = 0;
  for (std::size_t k = 1; k < m2logl.size(); ++k)
    if (m2logl[k] > m2logl[k - 1] + 1e-9 * std::fabs(m2logl[k - 1])) ++n;
  return n;
}

run_report parse_output(const std::string& out, const dense_ref::model& m) {
  run_report r;
  r.out = out;
  std::istringstream in(out);
  // The words of the following lines, as many as asked for.
  auto next_numbers = [&](std::size_t count) {
    // Reads words across as many lines as needed until count are read; any words left on the last
    // line read are dropped, and fewer are returned if the output ends first.
    std::vector<double> v;
    std::string line;
    while (v.size() < count && std::getline(in, line)) {
      std::istringstream words(line);
      for (std::string w; v.size() < count && words >> w;) v.push_back(number(w));
    }
    return v;
  };
  std::vector<std::vector<double>> theta, blocks;  // of the round being read
  auto round_complete = [&] {
    // Returns without touching estimates unless every block is read and each class's theta has
    // npar values; an empty theta fails this whenever npar > 0.
    if (blocks.size() != m.random.size()) return;
    for (const auto& c : theta)
      if (c.size() != static_cast<std::size_t>(m.npar)) return;
    std::vector<double> x;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const int q = static_cast<int>(m.random[k].z.size());
      // Element (b, c) of block k sits at b * q + c in its row-major q x q printout.
      for (auto [b, c] : m.random[k].elements) x.push_back(blocks[k][static_cast<std::size_t>(b * q + c)]);
    }
    for (const auto& c : theta) x.insert(x.end(), c.begin(), c.end());
    r.estimates = std::move(x);
  };
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 tests for the prefix.
    if (line.rfind(" -2logL = ", 0) == 0) {
      ++r.rounds;
      // A trial taken back counts as a round, but its -2 log L is not added to m2logl.
      if (has(line, "is above round")) {
        ++r.taken_back;
        // The parameters of the shortened step follow.
        theta.assign(static_cast<std::size_t>(m.classes), {});
        blocks.clear();
      } else {
        std::istringstream words(line.substr(line.find('=') + 1));
        std::string w;
        words >> w;
        r.m2logl.push_back(number(w));
      }
    } else if (line.rfind(" rank of the equations is ", 0) == 0) {
      ++r.rounds;
      ++r.taken_back;
      theta.assign(static_cast<std::size_t>(m.classes), {});
      blocks.clear();
    } else if (has(line, "combination ai - emreml")) {
      ++r.trials;
    } else if (has(line, "step halved towards the current parameters")) {
      ++r.halvings;
    } else if (has(line, " In round") || has(line, "converged at the parameters of round")) {
      // A round's new parameters follow, or those of the point a run
      // converged at after a step taken back.
      theta.assign(static_cast<std::size_t>(m.classes), {});
      blocks.clear();
    } else if (has(line, "new parameters for residual variance for lactation::")) {
      // Classes are numbered from 1 in the output; a class outside theta's range is ignored.
      const auto cls = static_cast<std::size_t>(number(line.substr(line.find("::") + 2)) - 1);
      if (cls < theta.size()) theta[cls] = next_numbers(static_cast<std::size_t>(m.npar));
      // round_complete is called both here and after a G block, so whichever part arrives last
      // completes the set.
      if (blocks.size() == m.random.size()) round_complete();
    } else if (line == " new G" && blocks.size() < m.random.size()) {
      const auto q = m.random[blocks.size()].z.size();
      blocks.push_back(next_numbers(q * q));
      if (blocks.size() == m.random.size()) round_complete();
    }
  }
  // The last line without its blanks.
  const std::string last = last_line(out);
  const auto from = last.find_first_not_of(' '), to = last.find_last_not_of(' ');
  r.last_line = from == std::string::npos ? "" : last.substr(from, to - from + 1);
  return r;
}

run_report run_program(const std::string& program, const std::string& dir, int seconds,
                       const dense_ref::model& m) {
  // The directory and program are wrapped in single quotes for the shell.
  const std::string cmd = "cd '" + dir + "' && timeout " + std::to_string(seconds) + " '" + program +
                          "' < dialogue.txt > stdout.txt 2> stderr.txt";
  const int status = std::system(cmd.c_str());
  run_report r = parse_output(read_file(dir + "/stdout.txt"), m);
  r.err = read_file(dir + "/stderr.txt");
  // timeout exits with 124 when it ends the program; a shell ended by a signal gives -1.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.timed_out = code == 124;
  r.status = code == 0 || code == 1 ? code : -1;
  // Exit codes other than 0 and 1 become -1 in status and are noted in err, unless the time ran
  // out.
  if (code != 0 && code != 1 && !r.timed_out) r.err += "exit status " + std::to_string(code) + "\n";
  return r;
}

std::string without_numbers(const std::string& line) {
  std::string out;
  // A sign counts as part of a number only before a digit or a point; inside a number, E and a
  // sign after it continue the number, so "round 12: -2.0E+01" becomes "round #: #".
  for (std::size_t i = 0; i < line.size();) {
    const bool sign = (line[i] == '-' || line[i] == '+') && i + 1 < line.size() &&
                      (std::isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '.');
    if (std::isdigit(static_cast<unsigned char>(line[i])) || sign) {
      std::size_t j = i + 1;
      while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.' ||
                                 line[j] == 'E' || line[j] == 'e' ||
                                 ((line[j] == '-' || line[j] == '+') && (line[j - 1] == 'E' || line[j - 1] == 'e'))))
        ++j;
      out += '#';
      i = j;
    } else {
      out += line[i++];
    }
  }
  return out;
}

}  // namespace mv::test::downhill
