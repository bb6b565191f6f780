// Arrays indexed from 1, as the numerical code is written, with an explicit
// "absent" state: an array exists only between its allocation and release.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/allocation.h"
#include "runtime/view1.h"

namespace mv {

template <class T>
class vec1 {
 public:
  vec1() = default;
  explicit vec1(std::int64_t n, const T& value = T()) { allocate(n, value); }

  // Allocates n elements (none when n <= 0), all set to value; `what` names
  // the array when the allocation fails (runtime/allocation.h).
  void allocate(std::int64_t n, const T& value = T(), std::string_view what = "an array") {
    const std::int64_t count = n > 0 ? n : 0;
    allocate_sized(what, count, 1, sizeof(T), static_cast<std::int64_t>(v_.capacity()),
                   [&] { v_.assign(static_cast<std::size_t>(count), value); });
    present_ = true;
  }
  void release() {
    std::vector<T>().swap(v_);
    present_ = false;
  }
  // Absent from here, but its storage (and size) stays for a later
  // allocation of the same or a smaller size.
  void release_keeping_storage() { present_ = false; }
  bool allocated() const { return present_; }
  std::int64_t size() const { return static_cast<std::int64_t>(v_.size()); }
  void fill(const T& value) { std::fill(v_.begin(), v_.end(), value); }

  T& operator()(std::int64_t i) { return v_[static_cast<std::size_t>(i - 1)]; }
  const T& operator()(std::int64_t i) const { return v_[static_cast<std::size_t>(i - 1)]; }

  // data()[0] is element 1.
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  // The elements indexed from 1, for code that takes views of storage.
  view1<T> view() { return view1<T>(v_.data()); }
  view1<const T> view() const { return view1<const T>(v_.data()); }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }
  std::vector<T>& vec() { return v_; }
  const std::vector<T>& vec() const { return v_; }

 private:
  std::vector<T> v_;
  bool present_ = false;
};

// Column-major matrix indexed from 1: element (i,j) at (i-1) + (j-1)*rows.
template <class T>
class mat1 {
 public:
  mat1() = default;
  mat1(std::int64_t rows, std::int64_t cols, const T& value = T()) { allocate(rows, cols, value); }

  // Allocates rows x cols elements (none when either is <= 0), all set to
  // value; `what` names the array when the allocation fails.
  void allocate(std::int64_t rows, std::int64_t cols, const T& value = T(),
                std::string_view what = "an array") {
    allocate_as(rows, cols, value, what, false);
  }
  // The same for a large array written all over at random (a hash table):
  // new storage is asked for on huge pages before it is filled.
  void allocate_on_huge_pages(std::int64_t rows, std::int64_t cols, const T& value,
                              std::string_view what) {
    allocate_as(rows, cols, value, what, true);
  }
  void release() {
    std::vector<T>().swap(v_);
    rows_ = cols_ = 0;
    present_ = false;
  }
  bool allocated() const { return present_; }
  std::int64_t rows() const { return rows_; }
  std::int64_t cols() const { return cols_; }
  std::int64_t size() const { return static_cast<std::int64_t>(v_.size()); }
  void fill(const T& value) { std::fill(v_.begin(), v_.end(), value); }

  T& operator()(std::int64_t i, std::int64_t j) {
    return v_[static_cast<std::size_t>((i - 1) + (j - 1) * rows_)];
  }
  // Column j as a span of rows() elements (empty when there are no rows).
  std::span<T> column(std::int64_t j) {
    return rows_ == 0 ? std::span<T>() : std::span<T>(v_.data() + (j - 1) * rows_, static_cast<std::size_t>(rows_));
  }
  const T& operator()(std::int64_t i, std::int64_t j) const {
    return v_[static_cast<std::size_t>((i - 1) + (j - 1) * rows_)];
  }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  std::vector<T>& vec() { return v_; }
  const std::vector<T>& vec() const { return v_; }

 private:
  void allocate_as(std::int64_t rows, std::int64_t cols, const T& value, std::string_view what,
                   bool huge) {
    const std::int64_t r = rows > 0 ? rows : 0, c = cols > 0 ? cols : 0;
    allocate_sized(what, r, c, sizeof(T), static_cast<std::int64_t>(v_.capacity()), [&] {
      const auto count = static_cast<std::size_t>(r * c);
      if (huge) reserve_on_huge_pages(v_, count);
      v_.assign(count, value);
    });
    rows_ = r;
    cols_ = c;
    present_ = true;
  }

  std::vector<T> v_;
  std::int64_t rows_ = 0, cols_ = 0;
  bool present_ = false;
};

}  // namespace mv
