#include "runtime/text_in.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ios>
#include <streambuf>
#include <string>
#include <sstream>
#include <vector>

#include "runtime/console.h"
#include "runtime/stop.h"

namespace mv {
namespace {

TEST(TextIn, ValuesOverSeveralLinesAndRestSkipped) {
  std::istringstream s("1 2\n\n  3,4 5 99\n6,,8 9\n7*0 1\n");
  text_in in;
  in.attach(s, "data.txt");
  std::vector<std::int32_t> v(4, -1);
  EXPECT_EQ(in.read(std::span(v)), text_in::read_ok);
  EXPECT_EQ(v, (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(in.line_number(), 3);
  // the next read starts on a new line; ",," is a null value: unchanged
  std::vector<std::int32_t> w(4, -1);
  EXPECT_EQ(in.read(std::span(w)), text_in::read_ok);
  EXPECT_EQ(w, (std::vector<std::int32_t>{6, -1, 8, 9}));
  // r*v repeats; a read of fewer values skips the rest of the line
  std::vector<std::int64_t> r(3, -1);
  EXPECT_EQ(in.read(std::span(r)), text_in::read_ok);
  EXPECT_EQ(r, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(in.read(std::span(r)), text_in::read_eof);
  EXPECT_EQ(in.line_number(), 5);
}

TEST(TextIn, CommaAfterALineEndSeparatesLikeABlank) {
  // A comma that follows a value, on the same line or after a line end, only
  // separates; a comma that follows a separating comma, or opens the read,
  // gives a null value (target unchanged).
  struct Case {
    const char* text;
    std::vector<std::int32_t> values;
  };
  const Case cases[] = {
      {"1\n,2 3\n", {1, 2, 3}},
      {"1\n\n , 2,3\n", {1, 2, 3}},
      {"1 ,\n,3\n", {1, -1, 3}},
      {"1 , ,3\n", {1, -1, 3}},
      {",2,3\n", {-1, 2, 3}},
      {"4,\n5 6\n", {4, 5, 6}},
  };
  for (const Case& c : cases) {
    std::istringstream s(c.text);
    text_in in;
    in.attach(s, "x");
    std::vector<std::int32_t> v(3, -1);
    EXPECT_EQ(in.read(std::span(v)), text_in::read_ok) << c.text;
    EXPECT_EQ(v, c.values) << c.text;
  }
}

TEST(TextIn, RealsAsFortranWritesThem) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"1.5", 1.5}, {"1.5e3", 1500}, {"1.5d3", 1500}, {"1.5E+3", 1500}, {"1.5D-1", 0.15},
      {".5", 0.5}, {"5.", 5}, {"-7", -7}, {"+2.25", 2.25}, {"1e-320", 1e-320},
      // a sign alone starts the exponent, as E editing writes three-digit ones
      {"1.5+3", 1500}, {"1.5-3", 0.0015}, {"-0.1500-199", -1.5e-200},
  };
  for (const Case& c : cases) {
    std::istringstream s(c.text);
    text_in in;
    in.attach(s, "x");
    double d = 0;
    EXPECT_EQ(in.read({&d}), text_in::read_ok) << c.text;
    EXPECT_EQ(d, c.value) << c.text;
  }
  std::istringstream s("NaN -Inf");
  text_in in;
  in.attach(s, "x");
  double a = 0, b = 0;
  EXPECT_EQ(in.read({&a, &b}), text_in::read_ok);
  EXPECT_TRUE(std::isnan(a));
  EXPECT_EQ(b, -HUGE_VAL);
}

TEST(TextIn, FloatIsNearestToTheDecimalText) {
  // 1.00000005960464477539062500000000001 lies just above the midpoint
  // between 1 and the next float: read directly it rounds up, but through
  // a double it would round to the midpoint and then to even (1.0).
  std::istringstream s("1.00000005960464477539062500000000001 0.1");
  text_in in;
  in.attach(s, "x");
  std::vector<float> f(2);
  EXPECT_EQ(in.read(std::span(f)), text_in::read_ok);
  EXPECT_EQ(f[0], std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(f[1], 0.1f);
}

TEST(TextIn, BadValuesGiveErrorWithTheirText) {
  struct Case {
    const char* text;
    const char* bad;
    std::int64_t line;
  };
  // integers reject reals, words and out-of-range values
  const Case int_cases[] = {
      {"1 1.5", "1.5", 1}, {"1\n x2", "x2", 2}, {"3000000000", "3000000000", 1},
      {"1 '2'", "'2'", 1}, {"1 1e3", "1e3", 1}, {"2*", "", 0},
  };
  for (const Case& c : int_cases) {
    std::istringstream s(c.text);
    text_in in;
    in.attach(s, "ped.txt");
    std::vector<std::int32_t> v(2);
    const int status = in.read(std::span(v));
    if (c.line == 0) {
      EXPECT_EQ(status, text_in::read_ok) << c.text;  // "2*" is two null values
      continue;
    }
    EXPECT_EQ(status, text_in::read_error) << c.text;
    EXPECT_EQ(in.bad_text(), c.bad);
    EXPECT_EQ(in.line_number(), c.line);
  }
  const std::string bad_reals[] = {"1.5.2", "e3", "1.5e", "1,5x", "--1", "1e999", ".", "1.5+", "1-+3"};
  for (const std::string& t : bad_reals) {
    std::istringstream s(t);
    text_in in;
    in.attach(s, "x");
    std::vector<double> v(2);
    EXPECT_EQ(in.read(std::span(v)), text_in::read_error) << escaped_text(t);
    if (t.find(',') == std::string::npos) {
      EXPECT_EQ(in.bad_text(), t);
    }
    std::istringstream s2(t);
    in.attach(s2, "x");
    std::vector<float> f(2);
    EXPECT_EQ(in.read(std::span(f)), text_in::read_error) << escaped_text(t);
  }
}

// Integer words read whole, within the 4-byte range.
TEST(TextIn, IntegersReadWhole) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool ok;
    std::int32_t value;
  };
  const Case cases[] = {
      {"200", true, 200},          {"-45", true, -45},          {"+7", true, 7},
      {"0007", true, 7},           {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},    {"4294967496", false, 0},    {"200abc", false, 0},
      {"2e2", false, 0},           {"3.9", false, 0},           {"", false, 0},
      {"-", false, 0},             {"++1", false, 0},           {"1\0002"s, false, 0},
      {" 1", false, 0},            {"00000000000000000000012", true, 12},
  };
  for (const Case& c : cases) {
    std::int32_t v = -99;
    EXPECT_EQ(parse_integer(c.text, v), c.ok) << escaped_text(c.text);
    EXPECT_EQ(v, c.ok ? c.value : -99) << escaped_text(c.text);
  }
}

// A checksum of every line a pass takes: the file read again unchanged
// gives the same sum; a change of one byte, of a line end or of the order of
// two lines gives another.
TEST(TextIn, ChecksumOfEachPass) {
  struct Case {
    const char* name;
    std::string second;
    bool same;
  };
  const std::string first = "1 2 3\n4 5 6.25 and a longer tail\n\n7\n";
  const Case cases[] = {
      {"unchanged", first, true},
      {"CR LF line ends", "1 2 3\r\n4 5 6.25 and a longer tail\r\n\r\n7\r\n", true},
      {"one digit", "1 2 3\n4 5 6.35 and a longer tail\n\n7\n", false},
      {"a byte of a long line's tail", "1 2 3\n4 5 6.25 and a longer taiL\n\n7\n", false},
      {"two lines swapped", "4 5 6.25 and a longer tail\n1 2 3\n\n7\n", false},
      {"a line end moved", "1 2\n3\n4 5 6.25 and a longer tail\n\n7\n", false},
      {"a blank line dropped", "1 2 3\n4 5 6.25 and a longer tail\n7\n", false},
      {"a trailing blank line", first + "\n", false},
  };
  const std::string path = std::string(MV_BINARY_DIR) + "/text_in_checksum.txt";
  auto write = [&path](const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  auto whole_pass = [](text_in& in) {
    std::string line;
    while (in.read_line(line)) {
    }
  };
  for (const Case& c : cases) {
    write(first);
    text_in in;
    ASSERT_TRUE(in.open(path));
    whole_pass(in);
    const std::uint64_t sum = in.checksum();
    EXPECT_NE(sum, 0u);
    EXPECT_TRUE(in.same_as_first_pass());
    in.rewind();
    EXPECT_EQ(in.checksum(), 0u);
    whole_pass(in);
    EXPECT_EQ(in.checksum(), sum);
    EXPECT_TRUE(in.same_as_first_pass());
    write(c.second);
    in.rewind();
    whole_pass(in);
    EXPECT_EQ(in.same_as_first_pass(), c.same) << c.name;
    EXPECT_EQ(in.checksum() == sum, c.same) << c.name;
  }
  std::remove(path.c_str());
}

TEST(TextIn, QuotedStringsAndMixedTargets) {
  std::istringstream s("'my file.txt', \"it\"\"s\" word 3 2.5\n'a b\n c' 2*'x'\n");
  text_in in;
  in.attach(s, "stdin");
  std::string a, b, c;
  std::int32_t i = 0;
  float f = 0;
  EXPECT_EQ(in.read({&a, &b, &c, &i, &f}), text_in::read_ok);
  EXPECT_EQ(a, "my file.txt");
  EXPECT_EQ(b, "it\"s");
  EXPECT_EQ(c, "word");
  EXPECT_EQ(i, 3);
  EXPECT_EQ(f, 2.5f);
  std::vector<std::string> t(3);
  EXPECT_EQ(in.read(std::span(t)), text_in::read_ok);
  EXPECT_EQ(t, (std::vector<std::string>{"a b c", "x", "x"}));
}

TEST(TextIn, EndOfInputBeforeTheLastValue) {
  std::istringstream s("1 2\n3\n");
  text_in in;
  in.attach(s, "x");
  std::vector<double> v(4, 0);
  EXPECT_EQ(in.read(std::span(v)), text_in::read_cut);
  EXPECT_EQ(v[2], 3);  // the values before the end are kept
  std::string line;
  EXPECT_FALSE(in.read_line(line));
  // rewind goes back to line 1
  in.rewind();
  EXPECT_EQ(in.line_number(), 0);
  EXPECT_TRUE(in.read_line(line));
  EXPECT_EQ(line, "1 2");
  EXPECT_EQ(in.line_number(), 1);
  std::vector<double> one(1);
  EXPECT_EQ(in.read(std::span(one)), text_in::read_ok);
  EXPECT_EQ(one[0], 3);
}

TEST(TextIn, FilesOpenRewindAndLineEnds) {
  const std::string path = std::string(MV_BINARY_DIR) + "/text_in_test.txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("10 20\r\n30\r\n", f);
    std::fclose(f);
  }
  text_in in;
  EXPECT_FALSE(in.open(path + ".missing"));
  ASSERT_TRUE(in.open(path));
  EXPECT_EQ(in.name(), path);
  std::vector<std::int32_t> v(3);
  EXPECT_EQ(in.read(std::span(v)), text_in::read_ok);
  EXPECT_EQ(v, (std::vector<std::int32_t>{10, 20, 30}));
  EXPECT_EQ(in.read(std::span(v)), text_in::read_eof);
  in.rewind();
  std::vector<std::int32_t> w(1);
  EXPECT_EQ(in.read(std::span(w)), text_in::read_ok);
  EXPECT_EQ(w[0], 10);
  in.close();
  EXPECT_FALSE(in.is_open());
  std::remove(path.c_str());
}

TEST(TextIn, ReadOrStopNamesInputLineAndText) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* out;
  };
  const Case cases[] = {
      {"1 2\n3 abc\n", " bad value in data.txt line 2: abc\n"},
      {"1 2\n", " unexpected end of data.txt after line 1\n"},
      // control bytes and binary are escaped, printable text stays as it is
      {"1 2\n3 1\0002\n"s, " bad value in data.txt line 2: 1\\02\n"},
      {"1 2 3 a\x01\xff\x7f\\b~\n"s, " bad value in data.txt line 1: a\\x01\\xff\\x7f\\b~\n"},
  };
  for (const Case& c : cases) {
    std::istringstream s(c.text);
    text_in in;
    in.attach(s, "data.txt");
    double a = 0, b = 0, x = 0;
    std::int32_t i = 0;
    console_capture cap;
    EXPECT_THROW(in.read_or_stop({&a, &b, &x, &i}), run_stopped);
    EXPECT_EQ(cap.out_text(), c.out);
    EXPECT_EQ(cap.err_text(), " STOP  \n");
  }
}

// A NUL byte stops the run as soon as its line is taken, whatever reads it
// (a NUL is no exponent letter: "1<NUL>2" is not 100), with the word it lies
// in; an endless NUL stream stops at its first byte. A line beyond the bound
// stops once the bound is passed, however long the line goes on.
TEST(TextIn, NulBytesAndLinesBeyondTheBoundStop) {
  using namespace std::string_literals;
  const std::string beyond(max_line_bytes + 1, '7');
  struct Case {
    std::string text;
    int read;  // 0 reals, 1 integers, 2 whole lines, 3 one-line reals
    std::string out;
  };
  const Case cases[] = {
      {"1 2\n3 1\0002\n"s, 0, " bad value in data.txt line 2: 1\\02\n"},
      {"1\000"s, 0, " bad value in data.txt line 1: 1\\0\n"},
      {"\0001 2"s, 1, " bad value in data.txt line 1: \\01\n"},
      {std::string(100000, '\0'), 1, " bad value in data.txt line 1: \\0\n"},
      // beyond the values a read takes, and in a line read whole
      {"1 2 3 x\0\n"s, 1, " bad value in data.txt line 1: x\\0\n"},
      {"text\n\n# a\0b c\n"s, 2, " bad value in data.txt line 3: a\\0b\n"},
      {"1 2 3," + std::string(3 * 16384, ' ') + "\0"s, 3, " bad value in data.txt line 1: \\0\n"},
      {beyond, 0,
       " line 1 of data.txt longer than " + std::to_string(max_line_bytes) + " bytes\n"},
      {"1\n" + beyond + "\n", 2,
       " line 2 of data.txt longer than " + std::to_string(max_line_bytes) + " bytes\n"},
  };
  for (const Case& c : cases) {
    std::istringstream s(c.text);
    text_in in;
    in.attach(s, "data.txt");
    console_capture cap;
    EXPECT_THROW(
        {
          std::vector<double> d(2);
          std::vector<std::int32_t> i(2);
          std::vector<float> f(3);
          std::string line;
          for (int k = 0; k < 3; ++k) {
            if (c.read == 0) in.read(std::span(d));
            else if (c.read == 1) in.read(std::span(i));
            else if (c.read == 2) in.read_line(line);
            else in.read_line_values(std::span(f));
          }
        },
        run_stopped)
        << escaped_text(c.text.substr(0, 20));
    EXPECT_EQ(cap.out_text(), c.out) << escaped_text(c.text.substr(0, 20));
  }
  // A line of exactly the bound is taken whole, and so is a last line without
  // its end that fills the reader's pieces exactly.
  for (const std::size_t length : {max_line_bytes, std::size_t{16383}, std::size_t{16384}, std::size_t{32766}}) {
    std::istringstream s(std::string(length, '5') + "\n" + std::string(length, '6'));
    text_in in;
    in.attach(s, "data.txt");
    std::string line;
    ASSERT_TRUE(in.read_line(line));
    EXPECT_EQ(line, std::string(length, '5'));
    ASSERT_TRUE(in.read_line(line));
    EXPECT_EQ(line, std::string(length, '6'));
    EXPECT_FALSE(in.read_line(line));
    EXPECT_EQ(in.line_number(), 2);
  }
}

// The end of the input between reads is the end of the data; inside a read
// (after some of its values, or inside a quoted string) it is a cut record.
TEST(TextIn, EndBetweenReadsAndInsideARead) {
  struct Case {
    const char* text;
    int status;
  };
  const Case cases[] = {
      {"", text_in::read_eof},          {"\n  \n\t\n", text_in::read_eof},
      {"1 2", text_in::read_cut},       {"1\n2\n", text_in::read_cut},
      {",\n", text_in::read_cut},       {"1 'ab\ncd", text_in::read_cut},
      {"1 2 3", text_in::read_ok},
  };
  for (const Case& c : cases) {
    std::istringstream s(c.text);
    text_in in;
    in.attach(s, "x");
    std::vector<std::string> v(3);
    EXPECT_EQ(in.read(std::span(v)), c.status) << c.text;
  }
}

// Reals that are not finite numbers are bad values once the input asks for
// finite numbers only; beyond the target's range they are bad values always,
// and so is a nonzero number that the target holds only as 0 (in the data, 0
// is the missing code); zeros written in any form are zeros.
TEST(TextIn, FiniteOnlyRejectsNanAndInfinities) {
  struct Case {
    const char* text;
    bool finite_only;
    int float_status, double_status;
  };
  const Case cases[] = {
      {"nan", false, text_in::read_ok, text_in::read_ok},
      {"nan", true, text_in::read_error, text_in::read_error},
      {"-Inf", true, text_in::read_error, text_in::read_error},
      {"Infinity", true, text_in::read_error, text_in::read_error},
      {"3.5e38", true, text_in::read_error, text_in::read_ok},
      {"-1e39", false, text_in::read_error, text_in::read_ok},
      {"1e400", true, text_in::read_error, text_in::read_error},
      {"3.4e38", true, text_in::read_ok, text_in::read_ok},
      {"1e-50", false, text_in::read_error, text_in::read_ok},
      {"-1e-46", true, text_in::read_error, text_in::read_ok},
      {"0.0000000000000000000000000000000000000000000001", false, text_in::read_error, text_in::read_ok},
      {"1e-45", false, text_in::read_ok, text_in::read_ok},  // the least subnormal float, 1.4e-45
      {"1e-400", false, text_in::read_error, text_in::read_error},
      {"0.0e-99", true, text_in::read_ok, text_in::read_ok},
      {"-0", false, text_in::read_ok, text_in::read_ok},
      {"000.000", false, text_in::read_ok, text_in::read_ok},
  };
  for (const Case& c : cases) {
    for (const bool single : {true, false}) {
      std::istringstream s(std::string("1 ") + c.text + "\n");
      text_in in;
      in.attach(s, "x");
      in.set_finite_only(c.finite_only);
      float f[2];
      double d[2];
      const int status = single ? in.read(std::span<float>(f)) : in.read(std::span<double>(d));
      EXPECT_EQ(status, single ? c.float_status : c.double_status) << c.text << " " << single;
      if (status == text_in::read_error) {
        EXPECT_EQ(in.bad_text(), c.text);
      }
    }
  }
  // Closing the input forgets the setting.
  std::istringstream s("nan");
  text_in in;
  in.set_finite_only(true);
  in.attach(s, "x");
  double d = 0;
  EXPECT_EQ(in.read({&d}), text_in::read_ok);
}

// A stream buffer that serves its text and then fails as a device does: the
// read that reaches the end of the text raises an error instead of an end.
// Like a pipe, it cannot go back to its start.
class failing_device : public std::streambuf {
 public:
  explicit failing_device(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("input/output error"); }

 private:
  std::string text_;
};

// A read error, and an input that cannot be rewound, are never the end of
// the input: the run stops with one line naming it.
TEST(TextIn, ReadErrorsAndFailedRewindStop) {
  struct Case {
    const char* name;
    std::function<void(text_in&)> action;
    const char* out;
  };
  const Case cases[] = {
      {"free-format read after two lines",
       [](text_in& in) {
         std::vector<std::int32_t> v(2);
         for (int i = 0; i < 3; ++i) in.read(std::span(v));
       },
       " read error in data.txt after line 2\n"},
      {"whole lines",
       [](text_in& in) {
         std::string line;
         while (in.read_line(line)) {
         }
       },
       " read error in data.txt after line 2\n"},
      {"rewind", [](text_in& in) { in.rewind(); }, " cannot rewind file: data.txt\n"},
  };
  for (const Case& c : cases) {
    failing_device device("1 2\n3 4\n5");
    std::istream s(&device);
    text_in in;
    in.attach(s, "data.txt");
    console_capture cap;
    EXPECT_THROW(c.action(in), run_stopped) << c.name;
    EXPECT_EQ(cap.out_text(), c.out) << c.name;
    EXPECT_EQ(cap.err_text(), " STOP  \n") << c.name;
  }
}

// A one-line read takes all its values from one line: blank lines before it
// are skipped; a line that ends first gives read_short with the count it held.
TEST(TextIn, OneLineReads) {
  struct Case {
    const char* name;
    const char* text;
    int status;
    std::size_t taken;
    std::int64_t line;
  };
  const Case cases[] = {
      {"WholeLine", "1 2 3\n", text_in::read_ok, 3, 1},
      {"ExtraValuesIgnored", "1 2 3 4 5\n", text_in::read_ok, 3, 1},
      {"BlankLinesSkipped", "\n \t\n1 2 3\n", text_in::read_ok, 3, 3},
      {"LineEndsFirst", "1 2\n3\n", text_in::read_short, 2, 1},
      {"LastLineWithoutItsEnd", "1", text_in::read_short, 1, 1},
      {"NullValuesCount", "1,,3\n", text_in::read_ok, 3, 1},
      {"CommaAlone", ",\n", text_in::read_short, 1, 1},
      {"RepeatCountsEach", "2*5\n", text_in::read_short, 2, 1},
      {"NoLineLeft", "\n  \n", text_in::read_eof, 0, 2},
      {"EmptyInput", "", text_in::read_eof, 0, 0},
      {"QuoteOverTheLineEnd", "1 'ab\ncd' 2\n", text_in::read_error, 1, 1},
  };
  for (const Case& c : cases) {
    std::istringstream s(c.text);
    text_in in;
    in.attach(s, "data.txt");
    std::vector<float> v(3, -1.0f);
    EXPECT_EQ(in.read_line_values(std::span(v)), c.status) << c.name;
    EXPECT_EQ(in.values_taken(), c.taken) << c.name;
    EXPECT_EQ(in.line_number(), c.line) << c.name;
  }
  // The next read starts on the next line.
  std::istringstream s("1 2\n3 4 5 6\n");
  text_in in;
  in.attach(s, "data.txt");
  std::vector<float> v(3);
  EXPECT_EQ(in.read_line_values(std::span(v)), text_in::read_short);
  EXPECT_EQ(in.read_line_values(std::span(v)), text_in::read_ok);
  EXPECT_EQ(v, (std::vector<float>{3, 4, 5}));
  EXPECT_EQ(in.read_line_values(std::span(v)), text_in::read_eof);
}

// Integers of a file of levels may be written as reals of whole value.
TEST(TextIn, WholeRealsAsIntegers) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const Case cases[] = {
      {"2.0", true, 2},        {"2.", true, 2},          {"2e3", true, 2000},    {"-3.0", true, -3},
      {"7", true, 7},          {"2147483647.0", true, 2147483647},
      {"2.5", false, 0},       {"2147483648.0", false, 0}, {"1e10", false, 0},   {"0.1e1", true, 1},
      {"nan", false, 0},       {"inf", false, 0},        {"abc", false, 0},      {"1e-50", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t v = -99;
    EXPECT_EQ(parse_whole_number(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
  }
  // Only where the input asks for it; closing the input forgets it.
  for (const bool whole : {true, false}) {
    std::istringstream s("4 2.0 0.\n");
    text_in in;
    in.attach(s, "ped.txt");
    in.set_whole_reals(whole);
    std::vector<std::int32_t> v(3);
    EXPECT_EQ(in.read(std::span(v)), whole ? text_in::read_ok : text_in::read_error);
    if (whole) {
      EXPECT_EQ(v, (std::vector<std::int32_t>{4, 2, 0}));
    } else {
      EXPECT_EQ(in.bad_text(), "2.0");
    }
    in.close();
    std::istringstream t("2.0\n");
    in.attach(t, "ped.txt");
    std::int32_t i = 0;
    EXPECT_EQ(in.read({&i}), text_in::read_error);
  }
}

}  // namespace
}  // namespace mv
