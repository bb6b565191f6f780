#include "runtime/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/format.h"

namespace mv {

void stop_write_failed(std::string_view name, int error) {
  if (error != 0) fail("cannot write file ", name, ": ", std::strerror(error));
  fail("cannot write file ", name);
}

replacing_file::replacing_file(std::string name) : name_(std::move(name)), temp_(name_ + ".XXXXXX") {
  const int fd = ::mkstemp(temp_.data());
  if (fd < 0) {
    const int error = errno;
    temp_.clear();
    stop(error);
  }
  // mkstemp creates the file private; give it the mode of a newly created
  // file: read and write for all, less the process's umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  file_ = ::fdopen(fd, "w");
  if (file_ == nullptr || ::fchmod(fd, 0666 & ~mask) != 0) {
    const int error = errno;
    if (file_ == nullptr) ::close(fd);
    stop(error);
  }
}

replacing_file::~replacing_file() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void replacing_file::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) stop(errno);
}

void replacing_file::commit() {
  if (std::fflush(file_) != 0) stop(errno);
  // A file system that cannot sync (EINVAL) keeps the data all the same.
  if (::fsync(::fileno(file_)) != 0 && errno != EINVAL) stop(errno);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) stop(errno);
  if (std::rename(temp_.c_str(), name_.c_str()) != 0) stop(errno);
  temp_.clear();
}

void replacing_file::stop(int error) {
  // The temporary file goes before the line, as if nothing had been written.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  stop_write_failed(name_, error);
}

}  // namespace mv
