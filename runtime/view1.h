// Views of storage they do not own, indexed as the numerical code is
// written: view1 from 1 (v[1] is the element it starts at), view_from from a
// first index given at run time (the positions of one column within the
// factor's values). Only the index moves, never the pointer, so that no
// address before the storage is ever formed (a pointer stepped back before
// an array's start is undefined, even unread).
#pragma once
#include <cstdint>
#include <type_traits>

namespace mv {

template <class T>
class view_from {
 public:
  view_from() = default;
  // The storage from `start` on, `start[0]` as element `first`.
  view_from(T* start, std::int64_t first) : p_(start), first_(first) {}
  operator view_from<const T>() const
    requires(!std::is_const_v<T>)
  {
    return view_from<const T>(p_, first_);
  }

  T& operator[](std::int64_t i) const { return p_[i - first_]; }
  // The address of element i, for the elements from i on (i may be one past
  // the last element).
  T* at(std::int64_t i) const { return p_ + (i - first_); }
  // The same elements with element i of this view as element `first`.
  view_from renumbered(std::int64_t i, std::int64_t first) const {
    return view_from(p_, first_ + (first - i));
  }

 private:
  T* p_ = nullptr;
  std::int64_t first_ = 0;
};

template <class T>
class view1 {
 public:
  view1() = default;
  // The storage from `start` on, `start[0]` as element 1.
  explicit view1(T* start) : p_(start) {}
  operator view1<const T>() const
    requires(!std::is_const_v<T>)
  {
    return view1<const T>(p_);
  }

  T& operator[](std::int64_t i) const { return p_[i - 1]; }
  // The address of element i, for the elements from i on (i may be one past
  // the last element).
  T* at(std::int64_t i) const { return p_ + (i - 1); }
  // The same elements with element i of this view as element `first`.
  view_from<T> renumbered(std::int64_t i, std::int64_t first) const {
    return view_from<T>(p_, 1 + (first - i));
  }

 private:
  T* p_ = nullptr;
};

}  // namespace mv
