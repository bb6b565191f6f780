// The run's standard output and standard error. Every report goes through
// these streams so that tests can capture them.
#pragma once
#include <ostream>
#include <sstream>
#include <string>

namespace mv {

std::ostream& out();
std::ostream& err();

// True when standard output is in error (a failed or short write). The first
// time it finds so it writes one line on standard error saying that standard
// output cannot be written, with the system's reason.
bool out_failed();

// While alive, out() and err() write into strings instead of the console.
class console_capture {
 public:
  console_capture();
  ~console_capture();
  console_capture(const console_capture&) = delete;
  console_capture& operator=(const console_capture&) = delete;
  std::string out_text() const { return out_.str(); }
  std::string err_text() const { return err_.str(); }
  void clear() { out_.str({}); err_.str({}); }

 private:
  std::ostringstream out_, err_;
  std::ostream* saved_out_;
  std::ostream* saved_err_;
  bool saved_told_;
};

}  // namespace mv
