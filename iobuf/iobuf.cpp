/*
 * Gives numbered units buffered record I/O of 4-byte words, in one process-wide table reached
 * through iobuf_table. Writes gather words in the unit's buffer, and each full buffer or flush
 * goes out as a pair of records: a 4-byte count, then that many words. Reads take such pairs back
 * into the same buffer and hand out words across pair boundaries. Every entry point funnels into
 * run, which checks the unit and its data, so a unit must be opened before it is written or read.
 * Reading, rewinding and closing each flush waiting words first.
 */
#include "iobuf/iobuf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/format.h"
#include "runtime/stop.h"

namespace mv {

// Swapping with an empty vector frees the buffer's memory, which clear would keep; buffer_size is
// left as it was until the next open.
void iobuf_units::release(iobuf_unit& t) {
  t.file.reset();
  std::vector<std::uint32_t>().swap(t.buffer);
  t.opened = 0;
  t.write_count = t.read_count = t.read_position = 0;
}

// Writes the waiting words as a count record and a record of the words.
void iobuf_units::flush(int u) {
  // Units are numbered from 1, so unit u lives at index u - 1. An empty buffer writes nothing, so
  // a pair with a zero count never comes from here.
  iobuf_unit& t = units_[static_cast<std::size_t>(u - 1)];
  if (t.write_count == 0) return;
  const std::int32_t c = t.write_count;
  if (!t.file->write_record(&c, 4) ||
      !t.file->write_record(t.buffer.data(), static_cast<std::uint32_t>(c) * 4u)) {
    write_free("iobuf: cannot write on unit ", u, " file " + t.file->path());
    stop_run();
  }
  t.write_count = 0;
}

void iobuf_units::open_unit(int u, std::optional<std::int32_t> bufsize, std::optional<std::string_view> file) {
  const std::int32_t size = bufsize.value_or(iob_default_buffer);
  // The size counts words, not bytes; a size out of range stops the run before the unit is
  // touched.
  if (size < 1 || size > iob_max_buffer) {
    write_free("iobuf: buffer size ", size, " must be > 0 and <= ", iob_max_buffer);
    stop_run();
  }
  iobuf_unit& t = units_[static_cast<std::size_t>(u - 1)];
  if (t.opened) {  // reopening: the waiting words go to the old file first
    flush(u);
    release(t);
  }
  // With no file named, unit 7 opens "fort.7"; trailing blanks of a given name are dropped.
  std::string path = file ? std::string(*file) : "fort." + std::to_string(u);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  auto f = std::make_unique<record_file>();
  if (!f->open(path)) {
    write_free("iobuf: cannot open file " + path);
    stop_run();
  }
  t.file = std::move(f);
  t.opened = 1;
  t.buffer_size = size;
  t.write_count = t.read_count = t.read_position = 0;
  t.buffer.assign(static_cast<std::size_t>(size), 0u);
}

void iobuf_units::write_words(int u, const char* data, std::size_t n) {
  iobuf_unit& t = units_[static_cast<std::size_t>(u - 1)];
  if (n == 0) return;
  // The one buffer serves both directions, so any words of a half-read pair are given up once a
  // write starts.
  t.read_count = t.read_position = 0;  // the buffer now holds words to write
  std::size_t done = 0;
  while (done < n) {
    // The room left in the buffer bounds each copy: with buffer_size 10, write_count 7 and n 5,
    // three words fill the buffer and are flushed, then the other two wait.
    const std::size_t m = std::min(static_cast<std::size_t>(t.buffer_size - t.write_count), n - done);
    std::memcpy(t.buffer.data() + t.write_count, data + 4 * done, 4 * m);
    t.write_count += static_cast<std::int32_t>(m);
    done += m;
    // A full buffer is flushed at once, so write_count stays below buffer_size between calls.
    if (t.write_count == t.buffer_size) flush(u);
  }
}

// Reads the next count record and its data record into the buffer. On a
// failure the file stays at the start of the pair and nothing is counted.
int iobuf_units::read_pair(iobuf_unit& t) {
  const std::uint64_t start = t.file->tell();
  std::int32_t c = 0;
  std::uint32_t bytes = 0;
  int s = t.file->read_record(&c, 4, bytes);
  // The count record must be exactly 4 bytes, with a count from 0 to buffer_size, or the read
  // fails with iob_status_count.
  if (s == record_file::ok && (bytes != 4 || c < 0 || c > t.buffer_size)) s = iob_status_count;
  if (s == record_file::ok) {
    const std::uint32_t want = static_cast<std::uint32_t>(c) * 4u;
    s = t.file->read_record(t.buffer.data(), want, bytes);
    if (s == record_file::ok && bytes != want) s = iob_status_count;
  }
  if (s != record_file::ok) {
    // Seeking back to the pair's start means a later read meets the same pair again.
    t.file->seek(start);
    return s;
  }
  t.read_count = c;
  t.read_position = 0;
  return 0;
}

int iobuf_units::read_words(int u, char* data, std::size_t n) {
  iobuf_unit& t = units_[static_cast<std::size_t>(u - 1)];
  flush(u);  // words still waiting belong to the file before anything is read
  std::size_t done = 0;
  do {
    // A read may span several pairs. A pair with a zero count copies nothing, and the loop moves
    // on to the next pair. With n zero, one pair is still read when the buffer is empty.
    if (t.read_position == t.read_count) {
      t.read_count = t.read_position = 0;
      const int s = read_pair(t);
      // On failure the words already copied stay in data, and the unit holds no unread words.
      if (s != 0) return s;
    }
    const std::size_t m = std::min(static_cast<std::size_t>(t.read_count - t.read_position), n - done);
    std::memcpy(data + 4 * done, t.buffer.data() + t.read_position, 4 * m);
    t.read_position += static_cast<std::int32_t>(m);
    done += m;
  } while (done < n);
  return 0;
}

void iobuf_units::run(int op, int unit, void* data, std::size_t n, int* status,
                      std::optional<std::int32_t> bufsize, std::optional<std::string_view> file) {
  if (unit < 1 || unit > unit_count) {
    write_free("iobuf: un= ", unit, " must be > 0 and < ", 200);
    stop_run();
  }
  iobuf_unit& t = units_[static_cast<std::size_t>(unit - 1)];
  // Write and read stop the run on an unopened unit. Rewind, close and delete report status 0 and
  // return. Open goes on.
  if (op != iob_open && !t.opened) {
    write_free("iobuf: unit ", unit, " not opened");
    if (op == iob_write) write_free("iobuf: unit not opened:", unit);
    if (op == iob_write || op == iob_read) stop_run();
    if (op == iob_rewind || op == iob_close || op == iob_delete) {  // a unit without a file: nothing to do
      if (status) *status = 0;
      return;
    }
  }
  // A null pointer marks absent data, which only write and read refuse.
  if ((op == iob_write || op == iob_read) && data == nullptr) {
    // "iobuff": the system's own text, kept as it is.
    write_free("iobuff: data variable missing");
    stop_run();
  }
  int s = 0;
  switch (op) {
    case iob_open: open_unit(unit, bufsize, file); break;
    case iob_write: write_words(unit, static_cast<const char*>(data), n); break;
    case iob_read: s = read_words(unit, static_cast<char*>(data), n); break;
    case iob_rewind:
      flush(unit);
      t.read_count = t.read_position = 0;
      t.file->rewind();
      break;
    case iob_close:
      flush(unit);
      release(t);
      break;
    case iob_delete: {  // waiting words are dropped with the file
      const std::string path = t.file->path();
      release(t);
      std::remove(path.c_str());
      break;
    }
    default:
      write_free("iobuf: parameter should be one of: ", "iob_open, iob_write, iob_rewind, iob_read");
      write_free("        iob_close or iob_delete");
      stop_run();
  }
  if (status) *status = s;
}

namespace {
// A non-null pointer for an empty but present data vector.
template <class T>
void* words_of(std::span<T> v) {
  // The static word lets an empty but present span pass run's null check, while an absent one does
  // not.
  static char none[4];
  return v.data() != nullptr ? static_cast<void*>(v.data()) : static_cast<void*>(none);
}
}  // namespace

void iobuf_units::iobuf(int op, int unit, std::optional<std::span<float>> data, int* status,
                        std::optional<std::int32_t> bufsize, std::optional<std::string_view> file) {
  run(op, unit, data ? words_of(*data) : nullptr, data ? data->size() : 0, status, bufsize, file);
}

void iobuf_units::iobuf_int(int op, int unit, std::span<std::int32_t> data, int* status) {
  // Other operations print a message and return, leaving status unset.
  if (op != iob_write && op != iob_read) {
    write_free("IOBUF with present integer vector limited to", " iob_write and iob_read operations");
    return;
  }
  run(op, unit, words_of(data), data.size(), status, std::nullopt, std::nullopt);
}

void iobuf_units::iobuf_real8(int op, int unit, std::span<double> data, int* status) {
  if (op != iob_write && op != iob_read) {
    write_free("IOBUF with present real8 vector limited to", " iob_write and iob_read operations");
    return;
  }
  // Each double counts as two words: three doubles move six words.
  run(op, unit, words_of(data), 2 * data.size(), status, std::nullopt, std::nullopt);
}

iobuf_units& iobuf_table() {
  // A function-local static gives one table per process, built on first use.
  static iobuf_units table;
  return table;
}

void iobuf(int op, int unit, std::optional<std::span<float>> data, int* status, std::optional<std::int32_t> bufsize,
           std::optional<std::string_view> file) {
  iobuf_table().iobuf(op, unit, data, status, bufsize, file);
}
void iobuf_int(int op, int unit, std::span<std::int32_t> data, int* status) {
  iobuf_table().iobuf_int(op, unit, data, status);
}
void iobuf_real8(int op, int unit, std::span<double> data, int* status) {
  iobuf_table().iobuf_real8(op, unit, data, status);
}

}  // namespace mv
