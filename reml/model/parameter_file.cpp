// The parameter-file reader: keyword lines in a fixed order, each followed by
// its value lines, split into at most 40 words per line.
#include "reml/model/parameter_file.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "reml/model/input_files.h"
#include "reml/model/model_definition.h"
#include "reml/model/words.h"
#include "runtime/allocation.h"
#include "runtime/format.h"
#include "runtime/stop.h"

namespace mv {

namespace {

constexpr std::int32_t word_slots = 40;  // words a line may hold

// The next line of the unit: its text, shifted left, split into ints and
// words (count of them, nums). Without raw, comment lines (first non-blank
// character "#") are skipped and a later "#" ends the text. At the end of
// the file count is -1 and the text empty.
void split_next_line(text_in& unit, std::string& line, std::string_view& text,
                     vec1<std::int32_t>& ints, vec1<std::string>& words, std::int32_t& count,
                     bool raw) {
  while (unit.read_line(line)) {
    text = shifted_left(line);
    if (!raw) {
      const std::size_t hash = text.find('#');
      if (hash == 0) continue;  // a comment line
      if (hash != std::string_view::npos) text = text.substr(0, hash);
    }
    nums(text, ints, words, static_cast<std::int32_t>(ints.size()), count);
    return;
  }
  count = -1;
  text = {};
}

// Working storage of the reader: the word and integer slots of the last line,
// and its text.
struct line_reader {
  explicit line_reader(text_in& file) : unit(file) {}
  text_in& unit;
  vec1<std::int32_t> ints{word_slots, 0};
  vec1<std::string> words{word_slots};
  std::int32_t count = 0;
  std::string line;
  std::string_view text;

  void next() { split_next_line(unit, line, text, ints, words, count, false); }
  // The line read as a file name: its whole text.
  std::string file_name() const { return file_name_of(text); }
  // Word i of the line read whole as an integer; a word that is none (text,
  // a real, a value beyond the 4-byte range), or no word i, stops the run
  // naming the file, the line and the text; so does the end of the file.
  std::int32_t integer(std::int32_t i) const {
    if (count < 0) unit.stop_read(text_in::read_eof);
    std::int32_t value = 0;
    const std::string none;
    const std::string& word = i <= count ? words(i) : none;
    if (!parse_integer(word, value)) unit.stop_bad_value(word);
    return value;
  }
  // Reads a line whose first word must be keyword; else the failure message.
  template <class... A>
  void keyword(std::string_view keyword, const A&... message) {
    next();
    if (words(1) != keyword) fail(message...);
  }
};

// Reads n reals, column by column, from the lines that follow. A value that
// is not a finite number stops the run naming the file, the line and the
// text; false when the file ends before the last value.
bool read_values(text_in& unit, std::vector<double>& v, std::int64_t n) {
  v.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0);
  const int status = unit.read(std::span<double>(v));
  if (status == text_in::read_error) unit.stop_read(status);
  return status == text_in::read_ok;
}

// Code of a random-type word: its first 11 characters are compared with the
// kind words padded to 11; the two long kind words match by their prefix.
std::int32_t random_type_code(std::string_view word) {
  std::string w(word.substr(0, 11));
  w.resize(11, ' ');
  struct entry { const char* word; std::int32_t code; };
  static constexpr entry table[] = {
      {"diagonal   ", kind_diagonal},   {"add_animal ", kind_add_animal},
      {"add_an_upg ", kind_add_an_upg}, {"add_sire   ", kind_add_sire},
      {"par_domin  ", kind_par_domin},  {"user_file  ", kind_user_file},
      {"add_an_upgi", kind_add_an_upginb}, {"user_file_i", kind_user_file_inv},
  };
  for (const entry& k : table)
    if (w == k.word) return k.code;
  return 0;
}

// One effect line, kept until the model is allocated.
struct effect_line {
  std::vector<std::int32_t> columns, nested;  // per trait; nested empty when not nested
  std::int32_t levels = 0;
  std::int32_t kind = effect_cross_classified;
};

// The lines that the counts announce, read before anything is sized by the
// counts: a count is trusted only as far as the file holds its lines.
struct counted_lines {
  std::vector<std::int32_t> observation_columns;
  std::int32_t weight_column = 0;
  std::vector<effect_line> effects;
};

// Bytes of the model description for ntr traits and neff effects, to be
// refused as one before any array of it is filled.
long double model_bytes(std::int32_t ntr, std::int32_t neff) {
  const long double t = std::max(ntr, 0), e = std::max(neff, 0);
  return t * sizeof(std::int32_t) + t * t * sizeof(double) +
         2.0L * e * t * sizeof(std::int32_t) + 4.0L * e * sizeof(std::int32_t) +
         e * (sizeof(std::string) + sizeof(text_in)) + e * slab_array::slab_size * sizeof(double);
}

void allocate_model(model_definition& m) {
  const std::int32_t ntr = std::max(m.trait_count, 0), neff = std::max(m.effect_count, 0);
  check_allocation("model description", model_bytes(ntr, neff));
  m.observation_column.allocate(ntr, 0, "observation columns");
  m.effect_column.allocate(neff, ntr, 0, "effect columns");
  m.effect_levels.allocate(neff, 0, "effect levels");
  m.effect_kind.allocate(neff, 0, "effect kinds");
  m.nested_column.allocate(neff, ntr, 0, "nesting columns");
  m.random_kind.allocate(neff, kind_fixed, "random effect kinds");
  m.group_size.allocate(neff, 0, "random group sizes");
  m.random_file_name.allocate(neff, {}, "random group file names");
  m.residual_covariance.allocate(ntr, ntr, 0.0, "residual (co)variance matrix");
  m.random_covariance.allocate(neff);
}

// One closed file slot per effect for the random groups' files.
void allocate_files(model_inputs& files, std::int32_t neff) {
  files.random_file.clear();
  allocate_sized("random group files", neff, 1, sizeof(text_in), 0,
                 [&] { files.random_file.resize(static_cast<std::size_t>(neff)); });
}

// The effect lines that follow EFFECTS:, one per effect.
void read_effects(line_reader& in, std::int32_t ntr, std::int32_t neff, std::vector<effect_line>& effects) {
  for (std::int32_t e = 1; e <= neff; ++e) {
    in.next();
    if (in.count != ntr + 2 && in.count != 2 * ntr + 2)
      fail("too few or too many numbers for effect ", e, ". Was ", in.count);
    effect_line& line = effects.emplace_back();
    for (std::int32_t t = 1; t <= ntr; ++t) line.columns.push_back(in.integer(t));
    line.levels = in.integer(ntr + 1);
    const std::string& word = in.words(ntr + 2);
    const std::string_view kind = std::string_view(word).substr(0, 3);
    if (kind == "cro") {
      line.kind = effect_cross_classified;
    } else if (kind == "cov") {
      line.kind = effect_covariable;
      if (in.count == 2 * ntr + 2)
        for (std::int32_t t = 1; t <= ntr; ++t) line.nested.push_back(in.integer(ntr + 2 + t));
    } else {
      write_free("Unknown type of effect: ", word);
      line.kind = effect_kind_unknown;
    }
  }
}

// From OBSERVATION(S) to the last effect line.
counted_lines read_counted_lines(line_reader& in, std::int32_t ntr, std::int32_t neff) {
  counted_lines c;
  in.keyword("OBSERVATION(S)", " OBSERVATION(S) not found");
  in.next();
  // A line holds at most word_slots words: a larger count stops here.
  if (in.count != ntr) fail(ntr, " numbers expected after OBSERVATION(S)");
  for (std::int32_t t = 1; t <= ntr; ++t) c.observation_columns.push_back(in.integer(t));

  in.keyword("WEIGHT(S)", " WEIGHT(S) not found");
  in.next();
  if (in.count == 1) c.weight_column = in.integer(1);
  else if (in.count == 0) c.weight_column = 0;
  else fail(ntr, " Only one number for WEIGHT");

  in.keyword("EFFECTS:", " EFFECTS: not found");
  read_effects(in, ntr, neff, c.effects);
  return c;
}

void fill_counted_lines(model_definition& m, const counted_lines& c) {
  for (std::int32_t t = 1; t <= m.trait_count; ++t)
    m.observation_column(t) = c.observation_columns[static_cast<std::size_t>(t - 1)];
  m.weight_column = c.weight_column;
  for (std::int32_t e = 1; e <= m.effect_count; ++e) {
    const effect_line& line = c.effects[static_cast<std::size_t>(e - 1)];
    for (std::int32_t t = 1; t <= m.trait_count; ++t) {
      m.effect_column(e, t) = line.columns[static_cast<std::size_t>(t - 1)];
      if (!line.nested.empty()) m.nested_column(e, t) = line.nested[static_cast<std::size_t>(t - 1)];
    }
    m.effect_levels(e) = line.levels;
    m.effect_kind(e) = line.kind;
  }
}

// One RANDOM_GROUP entry, after its keyword line.
void read_random_group(line_reader& in, model_definition& m, model_inputs& files) {
  in.next();
  if (in.count < 1 || in.count > m.effect_count)
    fail("line after RANDOM_GROUP has too few or too many numbers");
  std::vector<std::int32_t> effects;
  for (std::int32_t i = 1; i <= in.count; ++i) effects.push_back(in.integer(i));
  // The line's numbers between the two texts of a failure message.
  auto fail_listing = [&effects](std::string_view before, std::string_view after) {
    flist line;
    line.add(before);
    for (const std::int32_t effect : effects) line.add(effect);
    line.add(after);
    write_out(free_line(line) + '\n');
    stop_run(" ");
  };
  const std::int32_t first = effects.front();
  if (first < 1 || effects.back() > m.effect_count)
    fail_listing("number ", " after RANDOM_GROUP out of range");
  for (std::int32_t i = 1; i <= in.count; ++i)
    if (effects[static_cast<std::size_t>(i - 1)] != first + i - 1)
      fail_listing(" correlated effects:", " should be consecutive");
  m.group_size(first) = in.count;

  in.keyword("RANDOM_TYPE", " RANDOM_TYPE not found");
  in.next();
  const std::int32_t code = random_type_code(in.words(1));
  if (code == 0) {
    write_free("unknown RANDOM-TYPE: ", in.words(1));
    write_free(" Should be diagonal, add_animal, add_sire", " add_an_upg, add_an_upginb");
    write_free("    user_file, user_file_inv, or par_domin");
    stop_run(" ");
  }
  m.random_kind(first) = code;

  in.keyword("FILE", " FILE for random effect ", first, " not found");
  in.next();
  m.random_file_name(first) = in.file_name();
  if (code != kind_diagonal) open_levels_or_stop(files.random_unit(first), m.random_file_name(first));

  in.keyword("(CO)VARIANCES", " (CO)VARIANCES not found");
  const std::int32_t order = m.group_size(first) * m.trait_count;
  // A block larger than a slab cannot be carried by the estimation.
  if (order > maxcorr) fail("maxcorr should be increased to at least ", order);
  std::vector<double> values;
  if (!read_values(files.parameter_file, values, std::int64_t{order} * order))
    fail("error reading variances for effect ", first);
  for (std::int32_t j = 1; j <= order; ++j)
    for (std::int32_t i = 1; i <= order; ++i)
      m.random_covariance(first, i, j) = values[static_cast<std::size_t>((i - 1) + (j - 1) * order)];
}

}  // namespace

std::int32_t word_to_integer(std::string_view word, std::int32_t length) {
  const std::size_t n = std::min<std::size_t>(word.size(), static_cast<std::size_t>(std::max(length, 0)));
  std::size_t i = 0;
  bool negative = false;
  if (n > 0 && word[0] == '-') {
    negative = true;
    i = 1;
  }
  // 32-bit arithmetic that wraps around, as the value is never tested.
  std::uint32_t value = 0;
  for (; i < n && word[i] >= '0' && word[i] <= '9'; ++i)
    value = value * 10u + static_cast<std::uint32_t>(word[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

void nums(std::string_view text, vec1<std::int32_t>& ints, vec1<std::string>& words,
          std::int32_t slot_count, std::int32_t& count, std::size_t word_length) {
  for (std::string& w : words) w.clear();
  count = 0;
  std::size_t pos = 0;
  for (std::string_view word = next_word(text, pos); !word.empty(); word = next_word(text, pos)) {
    if (++count > slot_count) stop_run("n>m in nums");
    words(count).assign(word.substr(0, word_length));
    if (word.size() <= 10) ints(count) = word_to_integer(word, static_cast<std::int32_t>(word.size()));
  }
}

void next_line_items(text_in& unit, vec1<std::int32_t>& ints, vec1<std::string>& words,
                     std::int32_t& count, bool raw) {
  std::string line;
  std::string_view text;
  split_next_line(unit, line, text, ints, words, count, raw);
}

void next_line_items_raw(text_in& unit, vec1<std::int32_t>& ints, vec1<std::string>& words,
                         std::int32_t& count) {
  next_line_items(unit, ints, words, count, true);
}

void read_parameter_file(text_in& console, model_definition& m, model_inputs& files) {
  write_out(" name of parameter file?");
  flush_out();
  m.parameter_file_name = read_name_answer(console);
  open_values_or_stop(files.parameter_file, m.parameter_file_name);

  line_reader in{files.parameter_file};
  in.next();
  if (in.count == -1) fail("INPUT FILE EMPTY");
  if (in.words(1) != "DATAFILE") fail("DATAFILE not found");
  in.next();
  m.data_file_name = in.file_name();
  in.keyword("NUMBER_OF_TRAITS", "NUMBER_OF_TRAITS not found");
  in.next();
  m.trait_count = in.integer(1);
  in.keyword("NUMBER_OF_EFFECTS", "NUMBER_OF_EFFECTS not found");
  in.next();
  m.effect_count = in.integer(1);
  const std::int32_t ntr = m.trait_count;
  const counted_lines counted = read_counted_lines(in, ntr, m.effect_count);
  allocate_model(m);
  allocate_files(files, std::max(m.effect_count, 0));
  fill_counted_lines(m, counted);

  in.keyword("RANDOM_RESIDUAL", " RANDOM_RESIDUAL not found");
  std::vector<double> values;
  if (!read_values(files.parameter_file, values, std::int64_t{ntr} * ntr))
    fail("error reading RANDOM_RESIDUAL variances");
  std::copy(values.begin(), values.end(), m.residual_covariance.data());

  while (true) {
    in.next();
    if (in.count == -1 || in.words(1) != "RANDOM_GROUP") return;
    read_random_group(in, m, files);
  }
}

}  // namespace mv
