// Buffered unformatted file I/O on numbered units 1..199: long streams of
// 4-byte words written and read back in any portions. Each flush of c words
// writes two records, one holding c and one holding the c words.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "iobuf/record_file.h"

namespace mv {

inline constexpr int iob_open = 1;
inline constexpr int iob_write = 2;
inline constexpr int iob_read = 3;
inline constexpr int iob_rewind = 4;
inline constexpr int iob_close = 5;
inline constexpr int iob_delete = 6;

// Read statuses besides 0: end of file, and the positive error codes.
inline constexpr int iob_status_eof = record_file::end_of_file;
inline constexpr int iob_status_damaged = record_file::damaged;
// a count that does not fit the buffer or disagrees with its data record
inline constexpr int iob_status_count = record_file::too_long;
inline constexpr int iob_status_io = record_file::io_error;

inline constexpr std::int32_t iob_default_buffer = 1024;
inline constexpr std::int32_t iob_max_buffer = static_cast<std::int32_t>(record_file::max_record_bytes / 4);

// One unit of the table.
struct iobuf_unit {
  std::int32_t opened = 0;
  std::int32_t buffer_size = 0;
  std::int32_t write_count = 0;    // words waiting to be written
  std::int32_t read_count = 0;     // words of the record last read
  std::int32_t read_position = 0;  // words of that record already delivered
  std::vector<std::uint32_t> buffer;
  std::unique_ptr<record_file> file;
};

// The library's own table of units 1..199.
class iobuf_units {
 public:
  static constexpr int unit_count = 199;

  iobuf_units() = default;
  iobuf_units(const iobuf_units&) = delete;
  iobuf_units& operator=(const iobuf_units&) = delete;

  // data: in for iob_write, out for iob_read (absent: std::nullopt);
  // status: the read status for iob_read, 0 for the other operations.
  void iobuf(int op, int unit, std::optional<std::span<float>> data = std::nullopt, int* status = nullptr,
             std::optional<std::int32_t> bufsize = std::nullopt,
             std::optional<std::string_view> file = std::nullopt);
  // iob_write and iob_read only; values pass bit for bit as 4-byte words
  // (an 8-byte real as its two halves in memory order).
  void iobuf_int(int op, int unit, std::span<std::int32_t> data, int* status = nullptr);
  void iobuf_real8(int op, int unit, std::span<double> data, int* status = nullptr);

  const iobuf_unit& unit(int u) const { return units_[static_cast<std::size_t>(u - 1)]; }

 private:
  // data: n 4-byte words, or nullptr when the caller gave no data vector.
  void run(int op, int unit, void* data, std::size_t n, int* status, std::optional<std::int32_t> bufsize,
           std::optional<std::string_view> file);
  void open_unit(int u, std::optional<std::int32_t> bufsize, std::optional<std::string_view> file);
  void write_words(int u, const char* data, std::size_t n);
  int read_words(int u, char* data, std::size_t n);
  int read_pair(iobuf_unit& t);
  void flush(int u);
  static void release(iobuf_unit& t);

  std::array<iobuf_unit, unit_count> units_;
};

// The program's table and the operations on it.
iobuf_units& iobuf_table();
void iobuf(int op, int unit, std::optional<std::span<float>> data = std::nullopt, int* status = nullptr,
           std::optional<std::int32_t> bufsize = std::nullopt, std::optional<std::string_view> file = std::nullopt);
void iobuf_int(int op, int unit, std::span<std::int32_t> data, int* status = nullptr);
void iobuf_real8(int op, int unit, std::span<double> data, int* status = nullptr);

}  // namespace mv
