// An unformatted sequential file as Fortran compilers lay it out: every
// record is a 4-byte byte count, the bytes, and the same count again.
// Writing a record makes it the last one of the file (what follows is cut).
#pragma once
#include <cstdint>
#include <string>

namespace mv {

class record_file {
 public:
  static constexpr int ok = 0;
  static constexpr int end_of_file = -1;
  static constexpr int damaged = 1;   // markers disagree or the record is cut short
  static constexpr int too_long = 2;  // the record is longer than the reader takes
  static constexpr int io_error = 3;  // the system refused the read

  // The largest record that one 4-byte marker frames without splitting.
  static constexpr std::uint32_t max_record_bytes = 2147483639u;

  record_file() = default;
  ~record_file() { close(); }
  record_file(const record_file&) = delete;
  record_file& operator=(const record_file&) = delete;

  // Opens (or creates) the file for reading and writing at its first record;
  // a file that may only be read is opened for reading. False on failure.
  bool open(const std::string& path);
  void close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  void rewind() { pos_ = 0; }
  // Byte offset of the next record, and a return to an earlier one.
  std::uint64_t tell() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }

  // Appends one record at the current position and cuts the file after it.
  // False when the system refuses the write.
  bool write_record(const void* data, std::uint32_t bytes);

  // Reads the next record into data if it holds at most max_bytes bytes
  // (nothing is copied otherwise); bytes receives its length. On any status
  // but ok the position stays at the start of that record.
  int read_record(void* data, std::uint32_t max_bytes, std::uint32_t& bytes);

 private:
  int read_exact(void* data, std::uint64_t at, std::uint32_t n);

  int fd_ = -1;
  std::string path_;
  std::uint64_t pos_ = 0;   // byte offset of the next record
  std::uint64_t size_ = 0;  // length of the file
};

}  // namespace mv
