/*
 * Tests unit-numbered buffered I/O over Fortran unformatted sequential files: each flush of a
 * unit's buffer writes a pair of records, a one-word count and then that many data words, each
 * framed by its byte length. Words wait in the unit's buffer until it fills or the unit is
 * rewound, closed or reopened, and reads take the pairs back across record boundaries. The tests
 * check exact bytes, truncation on writing, bit-exact values, positive statuses on damaged files,
 * the printed lines and stop of rejected calls, and files shared with a Fortran program.
 */
#include "iobuf/iobuf.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/stop.h"
#include "tests/support/files.h"

namespace mv {
namespace {

// A file named after the running test, in a scratch folder of the test
// program's.
std::string temp_path(const char* tag = "") {
  // The scratch folder is made once per program run and shared by all tests. Each name joins the
  // current test's name and a tag, so this must be called while a test is running.
  static const test::scratch_dir dir(test::scratch_dir::stay, "mv_iobuf_");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return (dir.path() / (std::string("iobuf_") + info->name() + tag + ".bin")).string();
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  const std::string bytes = test::read_file(path);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The bytes of one Fortran unformatted record: length, payload, length.
void add_record(std::vector<unsigned char>& b, const std::vector<std::int32_t>& words) {
  // Each length is the record's byte count, four per word, written least significant byte first.
  auto put = [&](std::uint32_t x) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(x >> (8 * k)));  // little-endian
  };
  put(static_cast<std::uint32_t>(4 * words.size()));
  for (std::int32_t w : words) put(static_cast<std::uint32_t>(w));
  put(static_cast<std::uint32_t>(4 * words.size()));
}

std::vector<std::int32_t> iota(int first, int n) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(Iobuf, ExactBytesOfSmallFile) {
  // The expected bytes are built little-endian, so the byte-for-byte comparison holds only on such
  // hosts.
  static_assert(std::endian::native == std::endian::little);
  const std::string path = temp_path();
  iobuf_units t;
  int st = 99;
  t.iobuf(iob_open, 7, std::nullopt, &st, 3, path);
  EXPECT_EQ(st, 0);
  std::vector<std::int32_t> a = iota(1, 2), b = iota(3, 5);
  t.iobuf_int(iob_write, 7, a, &st);
  t.iobuf_int(iob_write, 7, b, &st);
  // Seven words went in with a buffer of three: two full buffers went out as pairs, and one word,
  // 7, still waits; write_count counts the waiting words.
  EXPECT_EQ(t.unit(7).write_count, 1);
  EXPECT_EQ(file_bytes(path).size(), 64u);  // two pairs of (4+4+4) + (4+12+4)
  t.iobuf(iob_close, 7, std::nullopt, &st);
  EXPECT_EQ(t.unit(7).opened, 0);
  std::vector<unsigned char> expected;
  add_record(expected, {3});
  add_record(expected, {1, 2, 3});
  add_record(expected, {3});
  add_record(expected, {4, 5, 6});
  // Closing flushes the waiting word as a short pair, count 1 and data {7}, which adds 24 bytes to
  // make 88.
  add_record(expected, {1});
  add_record(expected, {7});
  EXPECT_EQ(file_bytes(path), expected);
  EXPECT_EQ(expected.size(), 88u);
  std::remove(path.c_str());
}

TEST(Iobuf, DefaultBufferExampleAndReadsAcrossRecords) {
  const std::string path = temp_path();
  iobuf_units t;
  int st = 99;
  t.iobuf(iob_open, 12, std::nullopt, &st, std::nullopt, path);
  EXPECT_EQ(t.unit(12).buffer_size, 1024);
  std::vector<std::int32_t> all = iota(1, 2500);
  t.iobuf_int(iob_write, 12, all, &st);
  // The 2500 words fill the buffer twice, sending 2048 words in two pairs of 12 + 4104 bytes, and
  // 452 words wait.
  EXPECT_EQ(t.unit(12).write_count, 452);
  EXPECT_EQ(file_bytes(path).size(), 2u * (12 + 4104));
  t.iobuf(iob_rewind, 12, std::nullopt, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(t.unit(12).write_count, 0);
  // Rewinding flushed the 452 waiting words as a pair: a 12-byte count record plus 4 + 4 * 452 + 4
  // bytes of data.
  EXPECT_EQ(file_bytes(path).size(), 2u * (12 + 4104) + 12 + 4 * 452 + 8);  // 10060 bytes
  // portions of 3, 5, 1000 and the rest deliver the words in order
  int next = 1;
  // The portions add up as 3 + 5 + 1000 + 1492 = 2500. Portions that start and end inside records
  // must still come out in order.
  for (int n : {3, 5, 1000, 1492}) {
    std::vector<std::int32_t> got(static_cast<std::size_t>(n));
    t.iobuf_int(iob_read, 12, got, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(got, iota(next, n)) << n;
    next += n;
  }
  // past the end: negative status, data unchanged
  std::vector<std::int32_t> more = {-5, -6};
  t.iobuf_int(iob_read, 12, more, &st);
  EXPECT_EQ(st, iob_status_eof);
  EXPECT_EQ(more, (std::vector<std::int32_t>{-5, -6}));
  // exactly a buffer's worth flushes at once
  t.iobuf(iob_rewind, 12, std::nullopt, &st);
  std::vector<std::int32_t> full = iota(1, 1024);
  t.iobuf_int(iob_write, 12, full, &st);
  // After a rewind the write starts at the file's beginning. The 1024 words fill the buffer and go
  // out at once, and the file is cut to that one pair.
  EXPECT_EQ(t.unit(12).write_count, 0);
  EXPECT_EQ(file_bytes(path).size(), 12u + 4104u);
  t.iobuf(iob_delete, 12, std::nullopt, &st);
  EXPECT_FALSE(exists(path));
}

TEST(Iobuf, ShortReadKeepsTheRestAndEmptyReadTakesNextPair) {
  const std::string path = temp_path();
  iobuf_units t;
  int st = 0;
  t.iobuf(iob_open, 1, std::nullopt, &st, 3, path);
  std::vector<std::int32_t> w = iota(1, 7);
  t.iobuf_int(iob_write, 1, w, &st);
  t.iobuf(iob_rewind, 1);
  std::vector<std::int32_t> got(10, -1);
  // The seven words were stored as pairs of 3, 3 and 1. Asking for ten delivers all seven, reports
  // end of file and leaves the last three untouched.
  t.iobuf_int(iob_read, 1, got, &st);
  EXPECT_EQ(st, iob_status_eof);
  EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, -1, -1, -1}));
  // an empty read at a record boundary still takes the next pair
  t.iobuf(iob_rewind, 1);
  std::vector<std::int32_t> none;
  t.iobuf_int(iob_read, 1, none, &st);
  EXPECT_EQ(st, 0);
  // The empty read loaded the first pair: its three words are held and none has been taken yet.
  EXPECT_EQ(t.unit(1).read_count, 3);
  EXPECT_EQ(t.unit(1).read_position, 0);
  t.iobuf(iob_close, 1);
  std::remove(path.c_str());
}

TEST(Iobuf, ValuesPassBitForBit) {
  const std::string path = temp_path();
  iobuf_units t;
  int st = 0;
  t.iobuf(iob_open, 199, std::nullopt, &st, 5, path);
  std::vector<std::int32_t> ints = {0, -1, 1, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max(), -123456789, 7};
  std::vector<double> reals = {-0.0, 1.5, -2.25e-300, std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::infinity(),
                               std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}),  // signalling NaN
                               std::bit_cast<double>(std::uint64_t{0xfff8dead0000beef})};  // NaN payload
  std::vector<float> floats = {-0.0f, std::bit_cast<float>(std::uint32_t{0x7f800001}),
                               std::bit_cast<float>(std::uint32_t{0xffc0abcd}), 3.5f};
  t.iobuf_int(iob_write, 199, ints, &st);
  t.iobuf_real8(iob_write, 199, reals, &st);
  t.iobuf(iob_write, 199, floats, &st);
  t.iobuf(iob_rewind, 199, std::nullopt, &st);
  std::vector<std::int32_t> ints2(ints.size());
  std::vector<double> reals2(reals.size());
  std::vector<float> floats2(floats.size());
  t.iobuf_int(iob_read, 199, ints2, &st);
  EXPECT_EQ(st, 0);
  t.iobuf_real8(iob_read, 199, reals2, &st);
  EXPECT_EQ(st, 0);
  t.iobuf(iob_read, 199, floats2, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ints2, ints);
  // The values are compared as bits, because NaNs never compare equal and -0.0 equals 0.0 under
  // ==.
  for (std::size_t i = 0; i < reals.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(reals2[i]), std::bit_cast<std::uint64_t>(reals[i])) << i;
  for (std::size_t i = 0; i < floats.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floats2[i]), std::bit_cast<std::uint32_t>(floats[i])) << i;
  t.iobuf(iob_delete, 199);
}

TEST(Iobuf, WritingCutsTheFileAndCloseKeepsWhatDeleteDrops) {
  const std::string path = temp_path(), other = temp_path("_other");
  iobuf_units t;
  int st = 0;
  t.iobuf(iob_open, 3, std::nullopt, &st, 3, path);
  std::vector<std::int32_t> seven = iota(1, 7), two = {8, 9};
  t.iobuf_int(iob_write, 3, seven, &st);
  t.iobuf(iob_close, 3, std::nullopt, &st);
  // Seven words with a buffer of 3 gave three pairs: 32 + 32 + 24 = 88 bytes.
  EXPECT_EQ(file_bytes(path).size(), 88u);
  // reopened at its start, a write makes the new pair the end of the file
  t.iobuf(iob_open, 3, std::nullopt, &st, 3, path);
  t.iobuf_int(iob_write, 3, two, &st);
  t.iobuf(iob_close, 3);
  std::vector<unsigned char> expected;
  add_record(expected, {2});
  add_record(expected, {8, 9});
  EXPECT_EQ(file_bytes(path), expected);
  // reopening a unit that holds waiting words writes them to its old file
  t.iobuf(iob_open, 3, std::nullopt, &st, 3, path);
  t.iobuf_int(iob_write, 3, two, &st);
  t.iobuf(iob_open, 3, std::nullopt, &st, 3, other);
  // Reopening flushed the waiting {8, 9} at the start of path, rewriting the same pair, so the
  // bytes stay as before.
  EXPECT_EQ(file_bytes(path), expected);
  // delete drops the file and the waiting words
  t.iobuf_int(iob_write, 3, two, &st);
  // Delete removes the unit's current file, other, and discards the two waiting words without
  // writing them.
  t.iobuf(iob_delete, 3, std::nullopt, &st);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(exists(other));
  EXPECT_EQ(t.unit(3).opened, 0);
  EXPECT_TRUE(t.unit(3).buffer.empty());
  // reading after writing without a rewind: the waiting words reach the
  // file first and the read meets its end
  t.iobuf(iob_open, 3, std::nullopt, &st, 3, path);
  std::vector<std::int32_t> skip(2);
  t.iobuf_int(iob_read, 3, skip, &st);
  t.iobuf_int(iob_write, 3, two, &st);
  t.iobuf_int(iob_read, 3, skip, &st);
  EXPECT_EQ(st, iob_status_eof);
  t.iobuf(iob_rewind, 3);
  std::vector<std::int32_t> four(4);
  t.iobuf_int(iob_read, 3, four, &st);
  EXPECT_EQ(st, 0);
  // After the rewind the file holds the original pair followed by the one flushed before the
  // failed read.
  EXPECT_EQ(four, (std::vector<std::int32_t>{8, 9, 8, 9}));
  t.iobuf(iob_close, 3);
  std::remove(path.c_str());
}

TEST(Iobuf, DamagedFilesGiveAPositiveStatusAndAConsistentState) {
  const std::string path = temp_path();
  struct Case {
    std::vector<unsigned char> bytes;
    int status;
  };
  std::vector<unsigned char> big_count, cut, bad_marker, count_mismatch, short_count;
  add_record(big_count, {4});  // more than the buffer of 3 words
  add_record(big_count, {1, 2, 3, 4});
  add_record(cut, {3});
  add_record(cut, {1, 2, 3});
  cut.resize(cut.size() - 5);  // the file ends inside the data record
  add_record(bad_marker, {1});
  add_record(bad_marker, {5});
  bad_marker.back() = 9;  // trailing length differs from the leading one
  add_record(count_mismatch, {2});
  add_record(count_mismatch, {1, 2, 3});
  add_record(short_count, {1, 1});  // a count record of two words
  add_record(short_count, {1});
  // Counts larger than the buffer, counts that differ from the data record's length, and count
  // records not one word long give iob_status_count. A file cut short or mismatched framing
  // lengths give iob_status_damaged.
  const Case cases[] = {{big_count, iob_status_count},
                        {cut, iob_status_damaged},
                        {bad_marker, iob_status_damaged},
                        {count_mismatch, iob_status_count},
                        {short_count, iob_status_count}};
  for (const Case& c : cases) {
    test::write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
    iobuf_units t;
    int st = 0;
    t.iobuf(iob_open, 9, std::nullopt, &st, 3, path);
    std::vector<std::int32_t> v(1, -7);
    t.iobuf_int(iob_read, 9, v, &st);
    EXPECT_EQ(st, c.status);
    // A failed read leaves the data and the unit's read state as they were, so repeating it meets
    // the same fault.
    EXPECT_EQ(v[0], -7);
    EXPECT_EQ(t.unit(9).read_count, 0);
    EXPECT_EQ(t.unit(9).read_position, 0);
    t.iobuf_int(iob_read, 9, v, &st);  // the same again, nothing skipped
    EXPECT_EQ(st, c.status);
    t.iobuf(iob_close, 9);
  }
  std::remove(path.c_str());
}

TEST(Iobuf, RejectedCallsWriteTheirLines) {
  const std::string path = temp_path();
  struct Case {
    std::function<void(iobuf_units&)> call;
    std::string out;
    bool stops;
  };
  std::vector<float> data(2);
  std::vector<std::int32_t> idata(2);
  std::vector<double> ddata(2);
  // Units must lie in 1..199 and buffer sizes in 1..536870909. A write to an unopened unit prints
  // two lines. Closing an unopened unit, or passing a typed vector to an operation other than
  // write or read, prints one line and carries on.
  const Case cases[] = {
      {[&](iobuf_units& t) { t.iobuf(iob_open, 0, std::nullopt, nullptr, 3, path); },
       " iobuf: un=            0 must be > 0 and <          200\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_write, 200, data); },
       " iobuf: un=          200 must be > 0 and <          200\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_write, 5, data); },
       " iobuf: unit            5 not opened\n iobuf: unit not opened:           5\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_read, 5, data); }, " iobuf: unit            5 not opened\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_close, 5); }, " iobuf: unit            5 not opened\n", false},
      {[&](iobuf_units& t) { t.iobuf(iob_open, 5, std::nullopt, nullptr, 3, path); t.iobuf(iob_read, 5); },
       " iobuff: data variable missing\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_open, 5, std::nullopt, nullptr, 3, path); t.iobuf(7, 5); },
       " iobuf: parameter should be one of: iob_open, iob_write, iob_rewind, iob_read\n"
       "         iob_close or iob_delete\n",
       true},
      {[&](iobuf_units& t) { t.iobuf(iob_open, 5, std::nullopt, nullptr, 0, path); },
       " iobuf: buffer size            0 must be > 0 and <=    536870909\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_open, 5, std::nullopt, nullptr, -4, path); },
       " iobuf: buffer size           -4 must be > 0 and <=    536870909\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_open, 5, std::nullopt, nullptr, 536870910, path); },
       " iobuf: buffer size    536870910 must be > 0 and <=    536870909\n", true},
      {[&](iobuf_units& t) { t.iobuf(iob_open, 5, std::nullopt, nullptr, 3, path + "/no/such/dir"); },
       " iobuf: cannot open file " + path + "/no/such/dir\n", true},
      {[&](iobuf_units& t) { t.iobuf_int(iob_open, 5, idata); },
       " IOBUF with present integer vector limited to iob_write and iob_read operations\n", false},
      {[&](iobuf_units& t) { t.iobuf_real8(iob_rewind, 5, ddata); },
       " IOBUF with present real8 vector limited to iob_write and iob_read operations\n", false},
  };
  // Each case runs on fresh units with the console captured. Fatal cases print their lines to
  // standard output, write STOP to the error stream and throw run_stopped; the others print only
  // their line and return.
  for (const Case& c : cases) {
    iobuf_units t;
    console_capture cap;
    if (c.stops) {
      EXPECT_THROW(c.call(t), run_stopped) << c.out;
      EXPECT_EQ(cap.err_text(), " STOP\n");
    } else {
      c.call(t);
      EXPECT_EQ(cap.err_text(), "");
    }
    EXPECT_EQ(cap.out_text(), c.out);
  }
  std::remove(path.c_str());
}

TEST(Iobuf, UnitWithoutFileNameUsesFortName) {
  const test::scratch_dir dir;  // fort.17 lies in the working directory
  iobuf_units t;
  t.iobuf(iob_open, 17);
  // With no file name the unit opens fort. followed by its number, relative to the working
  // directory, and gets the default 1024-word buffer.
  ASSERT_TRUE(t.unit(17).file);
  EXPECT_EQ(t.unit(17).file->path(), "fort.17");
  EXPECT_EQ(t.unit(17).buffer_size, 1024);
  t.iobuf(iob_delete, 17);
  EXPECT_FALSE(exists("fort.17"));
}

#ifdef MV_IOBUF_PEER
std::string run_peer(const std::string& args, int& rc) {
  const std::string out = temp_path("_peer.txt");
  // Runs the Fortran program with args through the shell, sends its standard output to a file and
  // returns that text. rc is the shell's return value.
  rc = std::system((std::string(MV_IOBUF_PEER) + " " + args + " > " + out).c_str());
  const std::string text = test::read_file(out);
  std::remove(out.c_str());
  return text;
}
#endif

TEST(Iobuf, FilesOfAFortranProgram) {
#ifndef MV_IOBUF_PEER
  GTEST_SKIP() << "no Fortran compiler found";
#else
  const std::string path = temp_path();
  int rc = 0;
  // read a file the Fortran program wrote
  run_peer("write " + path, rc);
  ASSERT_EQ(rc, 0);
  iobuf_units t;
  int st = 0;
  t.iobuf(iob_open, 50, std::nullopt, &st, 4, path);
  std::vector<std::int32_t> ints(7);
  t.iobuf_int(iob_read, 50, ints, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ints, (std::vector<std::int32_t>{1, -2, 3, -4, 5, -6, 2147483647}));
  std::vector<double> reals(2);
  t.iobuf_real8(iob_read, 50, reals, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(reals, (std::vector<double>{1.5, -2.25}));
  // The file held only two reals, so a second read meets its end.
  t.iobuf_real8(iob_read, 50, reals, &st);
  EXPECT_EQ(st, iob_status_eof);
  t.iobuf(iob_close, 50);
  // the Fortran program reads a file written here
  t.iobuf(iob_open, 50, std::nullopt, &st, 3, path);
  std::vector<std::int32_t> w = {7, -8, 0, std::numeric_limits<std::int32_t>::min(), 2147483647};
  t.iobuf_int(iob_write, 50, w, &st);
  t.iobuf(iob_close, 50);
  // The peer prints each integer it reads on its own line, including both ends of the 32-bit
  // range.
  EXPECT_EQ(run_peer("read " + path, rc), "7\n-8\n0\n-2147483648\n2147483647\n");
  EXPECT_EQ(rc, 0);
  std::remove(path.c_str());
#endif
}

}  // namespace
}  // namespace mv
