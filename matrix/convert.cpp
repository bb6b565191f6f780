/*
 * Converts symmetric matrices between the dense, packed, hash and row-compressed forms, and copies
 * each form. A hash table holds one element per slot, with row, column and value in rows 1..3 of
 * x; a row below 1 marks an empty slot. Row-compressed results are built in two passes: the first
 * counts elements per row to lay out ia, and the second places them. Conversions into dense form
 * rebuild the lower triangle from the upper one. convert_hashm_to_ija_opt keeps the upper triangle
 * and adds its mirror when the ija_both_triangles setting is 1.
 */
#include "matrix/convert.h"

#include <vector>

#include "matrix/hashm.h"
#include "runtime/format.h"

namespace mv {

namespace {

// Row and column of slot k of a table, as integers.
std::int32_t slot_row(const mat1<double>& x, std::int64_t k) {
  return static_cast<std::int32_t>(x(1, k));
}
std::int32_t slot_col(const mat1<double>& x, std::int64_t k) {
  return static_cast<std::int32_t>(x(2, k));
}

void check_index(const char* routine, std::int32_t i, std::int32_t j, std::int32_t n) {
  if (i < 1 || i > n || j < 1 || j > n)
    fail(std::string(routine) + ": element outside the matrix:", i, j, n);
}

}  // namespace

void convert_hashm_to_ija(sparse_ija& j, const sparse_hashm& h) { convert_hashm_to_ija_opt(j, h); }

void convert_hashm_to_ija_opt(sparse_ija& j, const sparse_hashm& h,
                              std::optional<std::int32_t> option) {
  // A given option is stored in the shared settings, so it also governs every later conversion
  // made without one.
  if (option) settings().ija_both_triangles = *option;
  const bool both = settings().ija_both_triangles == 1;
  const std::int32_t n = h.n;
  // count(i): off-diagonal entries of row i.
  std::vector<std::int64_t> count(static_cast<std::size_t>(n) + 1, 0);
  std::int64_t offdiag = 0;
  for (std::int64_t k = 1; k <= h.hsize; ++k) {
    const std::int32_t row = slot_row(h.x, k);
    // Slots with row > col are neither counted here nor placed later.
    if (row < 1) continue;
    const std::int32_t col = slot_col(h.x, k);
    check_index("convert_hashm_to_ija", row, col, n);
    if (row < col) {
      ++count[row];
      ++offdiag;
      if (both) {
        ++count[col];
        ++offdiag;
      }
    }
  }
  clear_ija(j);
  j.n = n;
  // Each row reserves one place for its diagonal whether or not a slot holds it, hence the n +
  // offdiag elements.
  j.nel = n + offdiag;
  j.ia.allocate(static_cast<std::int64_t>(n) + 1);
  j.ja.allocate(j.nel);
  j.a.allocate(j.nel);
  // Every row starts with its diagonal, 0 until a slot gives it.
  j.ia(1) = 1;
  for (std::int32_t i = 1; i <= n; ++i) {
    j.ja(j.ia(i)) = i;
    j.a(j.ia(i)) = 0.0;
    j.ia(i + 1) = j.ia(i) + count[i] + 1;
    // From here on, count[i] is the next free offset in row i, just past the diagonal.
    count[i] = 1;
  }
  // Place the off-diagonal entries in slot order (mirrored ones too).
  for (std::int64_t k = 1; k <= h.hsize; ++k) {
    const std::int32_t row = slot_row(h.x, k);
    if (row < 1) continue;
    const std::int32_t col = slot_col(h.x, k);
    const double v = h.x(3, k);
    if (col == row) {
      // A diagonal slot fills the place reserved at the row's start.
      j.a(j.ia(row)) = v;
    } else if (row < col) {
      // Example with n=2, slots (1,2)=5 and (2,2)=4, and both triangles: ia = 1, 3, 5. Row 1 holds
      // column 1 with 0, then column 2 with 5; row 2 holds column 2 with 4, then column 1 with 5.
      // Off-diagonal columns follow slot order, so they are not sorted.
      const std::int64_t p = j.ia(row) + count[row]++;
      j.ja(p) = col;
      j.a(p) = v;
      if (both) {
        const std::int64_t q = j.ia(col) + count[col]++;
        j.ja(q) = row;
        j.a(q) = v;
      }
    }
  }
}

void convert_ija_to_hashm(sparse_hashm& h, const sparse_ija& j) {
  init_hashm(h, j.n);
  // Every stored element enters the table whatever its triangle, including zero diagonals.
  for (std::int32_t i = 1; i <= j.n; ++i)
    for (std::int64_t k = j.ia(i); k < j.ia(i + 1); ++k) add_element_hashm(j.a(k), i, j.ja(k), h);
}

void convert_densem_to_hashm(sparse_hashm& h, const densem& d) {
  init_hashm(h, d.n);
  // Every nonzero element is added, from both triangles.
  for (std::int32_t i = 1; i <= d.n; ++i)
    for (std::int32_t c = 1; c <= d.n; ++c)
      if (d.x(i, c) != 0.0) add_element_hashm(d.x(i, c), i, c, h);
}

void convert_densem_to_ija(sparse_ija& j, const densem& d) {
  const std::int32_t n = d.n;
  // Only c >= i is visited. Every row keeps its diagonal, even a zero one, as its first element,
  // while zero off-diagonals are dropped.
  auto stored = [&](std::int32_t i, std::int32_t c) { return c == i || d.x(i, c) != 0.0; };
  clear_ija(j);
  j.n = n;
  j.ia.allocate(static_cast<std::int64_t>(n) + 1);
  j.ia(1) = 1;
  for (std::int32_t i = 1; i <= n; ++i) {
    std::int64_t count = 0;
    for (std::int32_t c = i; c <= n; ++c) count += stored(i, c) ? 1 : 0;
    j.ia(i + 1) = j.ia(i) + count;
  }
  j.nel = j.ia(static_cast<std::int64_t>(n) + 1) - 1;
  j.ja.allocate(j.nel);
  j.a.allocate(j.nel);
  std::int64_t p = 1;
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t c = i; c <= n; ++c)
      if (stored(i, c)) {
        j.ja(p) = c;
        j.a(p++) = d.x(i, c);
      }
}

void convert_hashm_to_densem(densem& d, const sparse_hashm& h) {
  init_densem(d, h.n);
  for (std::int64_t k = 1; k <= h.hsize; ++k) {
    if (h.x(1, k) == 0.0) continue;
    const std::int32_t i = slot_row(h.x, k), c = slot_col(h.x, k);
    check_index("convert_hashm_to_densem", i, c, h.n);
    d.x(i, c) += h.x(3, k);
    // Each off-diagonal slot fills both (i,c) and (c,i), so the dense result is full and
    // symmetric.
    if (i != c) d.x(c, i) += h.x(3, k);
  }
}

void convert_ija_to_densem(densem& d, const sparse_ija& j) {
  init_densem(d, j.n);
  for (std::int32_t i = 1; i <= j.n; ++i)
    for (std::int64_t k = j.ia(i); k < j.ia(i + 1); ++k) {
      const std::int32_t c = j.ja(k);
      // Lower entries are skipped, so a matrix that stores both triangles is not counted twice.
      if (c < i) continue;
      check_index("convert_ija_to_densem", i, c, j.n);
      d.x(i, c) += j.a(k);
      if (c != i) d.x(c, i) += j.a(k);
    }
}

void convert_densem_packed_to_densem(densem& d, const densem_packed& p) {
  init_densem(d, p.n);
  for (std::int32_t c = 1; c <= p.n; ++c)
    for (std::int32_t i = 1; i <= p.n; ++i) d.x(i, c) = p.x(index_densem_packed(i, c, p));
}

void copy_densem(densem& b, const densem& a) {
  // Copying onto itself returns at once, before init_densem acts on b.
  if (&b == &a) return;
  init_densem(b, a.n);
  b.x.vec() = a.x.vec();
}

void copy_densem_packed(densem_packed& b, const densem_packed& a) {
  if (&b == &a) return;
  init_densem_packed(b, a.n);
  b.x.vec() = a.x.vec();
}

void copy_ija(sparse_ija& b, const sparse_ija& a) {
  if (&b == &a) return;
  clear_ija(b);
  b.n = a.n;
  b.nel = a.nel;
  b.ia = a.ia;
  b.ja = a.ja;
  b.a = a.a;
}

void copy_hashm(sparse_hashm& b, const sparse_hashm& a) {
  if (&b == &a) return;
  // The round trip through row-compressed form follows the current ija_both_triangles setting.
  // Status 1 is copied by assignment, and any other status stops the run.
  if (a.status == 2) {
    // A packed and sorted table becomes a fresh table in hash order.
    sparse_ija t;
    convert_hashm_to_ija(t, a);
    convert_ija_to_hashm(b, t);
  } else if (a.status == 1) {
    b = a;
  } else {
    fail_plain("sparse_hashm matrix empty");
  }
}

void hashia(mat1<double>& x, std::int64_t nslots, std::int32_t n, vec1<std::int64_t>& ia,
            vec1<std::int32_t>& ja, vec1<double>& a, std::int64_t m) {
  // ia needs n+1 places, and x needs at least nslots columns.
  if (ia.size() < static_cast<std::int64_t>(n) + 1 || x.cols() < nslots)
    fail("hashia: arrays shorter than the order or the slots");
  std::vector<std::int64_t> count(static_cast<std::size_t>(n) + 1, 0);
  std::int64_t over = 0;
  for (std::int64_t k = 1; k <= nslots; ++k) {
    const std::int64_t i = static_cast<std::int64_t>(x(1, k));
    if (i == 0) continue;
    if (i < 0) fail("hashia: negative row index:", i);
    // A row or column above n drops the slot. Its row is set to 0 in the caller's table so that
    // the placing pass skips it, and it is counted for the closing message; for example, n=3 and a
    // slot (4,1) give over=1.
    if (i > n || x(2, k) > n) {
      x(1, k) = 0.0;  // the slot leaves the caller's table
      ++over;
    } else {
      ++count[i];
    }
  }
  ia(1) = 1;
  for (std::int32_t i = 1; i <= n; ++i) ia(i + 1) = ia(i) + count[i];
  const std::int64_t nel = ia(static_cast<std::int64_t>(n) + 1) - 1;
  // m is the caller's limit on the element count, and a larger nel stops the run.
  if (nel > m) fail_plain("Too small parameter m in hashia:should be > ", ia(static_cast<std::int64_t>(n) + 1));
  if (nel > ja.size() || nel > a.size()) fail("hashia: ja or a shorter than the elements:", nel);
  std::fill(count.begin(), count.end(), 0);
  for (std::int64_t k = 1; k <= nslots; ++k) {
    const std::int64_t i = static_cast<std::int64_t>(x(1, k));
    if (i == 0) continue;
    // Elements keep slot order within a row, and both triangles are placed as given.
    const std::int64_t p = ia(i) + count[i]++;
    ja(p) = static_cast<std::int32_t>(x(2, k));
    a(p) = x(3, k);
  }
  if (over >= 1) write_free(over, " elements in HASH->IJA conversion had index(es) over ", n);
}

}  // namespace mv
