/*
 * Reads and writes length-framed records at a byte offset the object keeps itself: every transfer
 * is a pread or pwrite at pos_, so the descriptor's own file offset plays no part. open records
 * the file size and starts at offset 0. write_record frames a record with its byte count before
 * and after, and cuts off anything beyond it. read_record checks both counts and moves pos_ past
 * the record only when the whole record was read.
 */
#include "iobuf/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mv {

bool record_file::open(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Only a refusal of write access (EACCES or EROFS) leads to the read-only retry; any other error
  // fails at once.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  pos_ = 0;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void record_file::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = size_ = 0;
}

namespace {
bool write_all(int fd, const char* p, std::uint64_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    // An interrupted call is retried; a write of zero bytes counts as failure, so the loop cannot
    // spin.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::uint64_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}
}  // namespace

bool record_file::write_record(const void* data, std::uint32_t bytes) {
  if (fd_ < 0 || bytes > max_record_bytes) return false;
  const std::uint32_t marker = bytes;
  // Example: a 12-byte record at offset 0 puts its counts at bytes 0..3 and 16..19 and its data at
  // 4..15, then moves pos_ to 20. The counts are written in host byte order.
  if (!write_all(fd_, reinterpret_cast<const char*>(&marker), 4, pos_) ||
      !write_all(fd_, static_cast<const char*>(data), bytes, pos_ + 4) ||
      !write_all(fd_, reinterpret_cast<const char*>(&marker), 4, pos_ + 4 + bytes))
    return false;
  // pos_ moves only after all three writes succeed, so a failed write leaves it at the record's
  // start.
  pos_ += 8 + static_cast<std::uint64_t>(bytes);
  // The record just written ends the file.
  if (size_ > pos_ && ::ftruncate(fd_, static_cast<off_t>(pos_)) != 0) return false;
  size_ = pos_;
  return true;
}

// ok when all n bytes at offset at were read; end_of_file when there are none;
// damaged when the file ends within them.
int record_file::read_exact(void* data, std::uint64_t at, std::uint32_t n) {
  char* p = static_cast<char*>(data);
  std::uint32_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return io_error;
    if (r == 0) return got == 0 ? end_of_file : damaged;
    got += static_cast<std::uint32_t>(r);
  }
  return ok;
}

int record_file::read_record(void* data, std::uint32_t max_bytes, std::uint32_t& bytes) {
  bytes = 0;
  if (fd_ < 0) return io_error;
  std::uint32_t head = 0, tail = 0;
  int s = read_exact(&head, pos_, 4);
  if (s != ok) return s;
  // write_record never frames more than max_record_bytes, so a larger count is taken as damage
  // rather than as a too-long record.
  if (head > max_record_bytes) return damaged;
  if (head > max_bytes) return too_long;
  s = read_exact(data, pos_ + 4, head);
  if (s == ok) s = read_exact(&tail, pos_ + 4 + head, 4);
  if (s == end_of_file) s = damaged;  // the file ends inside the record
  if (s != ok) return s;
  if (tail != head) return damaged;
  bytes = head;
  pos_ += 8 + static_cast<std::uint64_t>(head);
  return ok;
}

}  // namespace mv
