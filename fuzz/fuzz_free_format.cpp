// The free-format reader on any text: every kind of read, with and without
// finite numbers only; read again after a rewind it gives the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/stop.h"
#include "runtime/text_in.h"

namespace {

// Appends the bytes of the values (so that NaNs compare equal to themselves).
template <class T>
void note(std::string& trace, std::span<const T> v) {
  for (const T& x : v) {
    if constexpr (std::is_same_v<T, std::string>) trace += x + '\0';
    else trace.append(reinterpret_cast<const char*>(&x), sizeof x);
  }
}

// Reads of one kind until the input ends, a value is bad or the reader stops
// the run (a NUL byte, a line beyond the bound); what they read.
std::string read_all(mv::text_in& in, unsigned kind, std::size_t n) {
  std::string trace;
  try {
    std::vector<float> f(n);
    std::vector<double> d(n);
    std::vector<std::int32_t> i(n);
    std::vector<std::int64_t> l(n);
    std::vector<std::string> s(n);
    for (int status = mv::text_in::read_ok; status == mv::text_in::read_ok;) {
      switch (kind) {
        case 0: status = in.read(std::span(f)); note<float>(trace, f); break;
        case 1: status = in.read(std::span(d)); note<double>(trace, d); break;
        case 2: status = in.read(std::span(i)); note<std::int32_t>(trace, i); break;
        case 3: status = in.read(std::span(l)); note<std::int64_t>(trace, l); break;
        case 4: status = in.read(std::span(s)); note<std::string>(trace, s); break;
        case 5: {
          std::int32_t a = 0;
          float b = 0;
          std::string c;
          double e = 0;
          status = in.read({&a, &b, &c, &e});
          trace += std::to_string(a) + c + '\0';
          trace.append(reinterpret_cast<const char*>(&b), sizeof b);
          trace.append(reinterpret_cast<const char*>(&e), sizeof e);
          break;
        }
        default: {
          std::string line;
          status = in.read_line(line) ? mv::text_in::read_ok : mv::text_in::read_eof;
          trace += line + '\n';
        }
      }
      trace += std::to_string(status) + in.bad_text() + std::to_string(in.line_number());
    }
  } catch (const mv::run_stopped&) {
    trace += "stop" + std::to_string(in.line_number());
  }
  return trace;
}

}  // namespace

// First byte: bit 0 finite numbers only, bits 1-3 the values per read, bits
// 4-7 the kind of read; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::istringstream text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  mv::text_in in;
  in.attach(text, "fuzz");
  in.set_finite_only((data[0] & 1) != 0);
  const std::size_t n = (data[0] >> 1) & 7;
  const unsigned kind = (data[0] >> 4) % 7;
  const std::string first = read_all(in, kind, n);
  in.rewind();
  if (read_all(in, kind, n) != first) std::abort();
  return 0;
}
