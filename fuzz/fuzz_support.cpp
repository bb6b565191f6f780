#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <new>
#include <utility>

#include "factor/kelmu90/kelmu90.h"
#include "matrix/matrix_types.h"
#include "runtime/console.h"
#include "runtime/fpenv.h"
#include "runtime/stop.h"

// A single allocation beyond this fails as on a machine without the memory,
// so that a huge size from the input ends in the program's own stop instead
// of swapping (or the sanitizer's out-of-memory report).
namespace {
constexpr std::size_t allocation_limit = std::size_t{256} << 20;
}

void* operator new(std::size_t n) {
  if (n > allocation_limit) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return n > allocation_limit ? nullptr : std::malloc(n != 0 ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace mv::fuzz {

namespace fs = std::filesystem;

void enter_work_dir() {
  // Kept to the end of the process (never destroyed) for the clean-up at exit.
  static const fs::path* const dir = [] {
    set_fp_environment();
    std::string name = (fs::temp_directory_path() / "mv_fuzz_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    fs::current_path(name);
    std::atexit([] {
      std::error_code ec;
      fs::current_path(fs::temp_directory_path(), ec);
      fs::remove_all(*dir, ec);
    });
    return new fs::path(name);
  }();
  for (const auto& f : fs::directory_iterator(*dir)) fs::remove_all(f.path());
}

namespace {

bool safe_name(const std::string& name) {
  return !name.empty() && name.size() <= 20 && name[0] != '.' &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._") ==
             std::string::npos;
}

}  // namespace

std::string write_sections(std::string_view input) {
  std::string standard_input;
  std::string* text = &standard_input;
  std::deque<std::pair<std::string, std::string>> files;  // keeps its elements in place
  for (std::size_t p = 0; p < input.size();) {
    const std::size_t end = std::min(input.find('\n', p), input.size() - 1) + 1;
    const std::string_view line = input.substr(p, end - p);
    p = end;
    if (line.substr(0, 3) != "%% ") {
      *text += line;
      continue;
    }
    std::string name(line.substr(3));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    text = &files.emplace_back(std::move(name), std::string()).second;
  }
  for (const auto& [name, content] : files)
    if (safe_name(name)) std::ofstream(name, std::ios::binary | std::ios::app) << content;
  return standard_input;
}

void run_clean(const std::function<void()>& body) {
  settings() = {};
  sparse_ija none;
  KELMU90("reset", none);
  console_capture quiet;
  run_program(body);  // as the program's entry point: a stop ends the run
}

}  // namespace mv::fuzz
