// Modes 10 and 70: the fill-reducing ordering (Liu's multiple minimum
// degree on the graph of the off-diagonal pattern) and the ordering file.
//
// All arrays of the ordering are 1-based (element 0 unused). During the
// elimination inv_perm serves as the forward links of the degree lists and
// perm as the backward links; a negative forward link marks an eliminated
// node, a backward link of -maxint a merged or outmatched node. Adjacency
// lists end early at a 0 and continue elsewhere at a negative entry (-node:
// the rest is in that node's list).
#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "factor/kelmu_steps.h"
#include "runtime/format.h"

namespace mv {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Calls f(node) for the nodes of a list that continues at negative entries
// and ends at a 0 or at its storage's end.
template <class F>
void for_each_in_list(i32 link, const i64* xadj, const i32* adjncy, F f) {
  for (bool more = true; more;) {
    more = false;
    const i64 istop = xadj[link + 1] - 1;
    for (i64 i = xadj[link]; i <= istop; ++i) {
      const i32 node = adjncy[i];
      if (node < 0) {
        link = -node;
        more = true;
        break;
      }
      if (node == 0) break;
      f(node);
    }
  }
}

// Degree lists keyed by degree + 1; nodes pushed 1..n at the head.
void mmd_init(i32 n, const i64* xadj, i32* dhead, i32* dforw, i32* dbakw, i32* qsize, i32* llist,
              i32* marker, i32 nheads) {
  std::fill(dhead + 1, dhead + nheads + 1, 0);
  for (i32 node = 1; node <= n; ++node) {
    qsize[node] = 1;
    marker[node] = 0;
    llist[node] = 0;
  }
  for (i32 node = 1; node <= n; ++node) {
    const i32 ndeg = static_cast<i32>(xadj[node + 1] - xadj[node] + 1);
    const i32 fnode = dhead[ndeg];
    dforw[node] = fnode;
    dhead[ndeg] = node;
    if (fnode > 0) dbakw[fnode] = node;
    dbakw[node] = -ndeg;
  }
}

// Eliminates mdnode: its reach set through eliminated neighbours becomes the
// new element's list; reached nodes leave the degree lists and are flagged
// for a degree update, or merged into mdnode when no other neighbour is left.
void mmd_eliminate(i32 mdnode, const i64* xadj, i32* adjncy, i32* dhead, i32* dforw, i32* dbakw,
                   i32* qsize, i32* llist, i32* marker, i32 maxint, i32 tag) {
  marker[mdnode] = tag;
  i64 istrt = xadj[mdnode];
  i64 istop = xadj[mdnode + 1] - 1;
  i32 elmnt = 0;
  i64 rloc = istrt;
  i64 rlmt = istop;
  for (i64 i = istrt; i <= istop; ++i) {
    const i32 nabor = adjncy[i];
    if (nabor == 0) break;
    if (marker[nabor] >= tag) continue;
    marker[nabor] = tag;
    if (dforw[nabor] < 0) {
      llist[nabor] = elmnt;
      elmnt = nabor;
    } else {
      adjncy[rloc++] = nabor;
    }
  }
  // Merge in the nodes reachable through the eliminated neighbours (elements).
  while (elmnt > 0) {
    adjncy[rlmt] = -elmnt;
    for_each_in_list(elmnt, xadj, adjncy, [&](i32 node) {
      if (marker[node] >= tag || dforw[node] < 0) return;
      marker[node] = tag;
      // Use the storage of eliminated nodes when mdnode's own is full.
      while (rloc >= rlmt) {
        const i32 lk = -adjncy[rlmt];
        rloc = xadj[lk];
        rlmt = xadj[lk + 1] - 1;
      }
      adjncy[rloc++] = node;
    });
    elmnt = llist[elmnt];
  }
  if (rloc <= rlmt) adjncy[rloc] = 0;
  // For each node of the reach set.
  for_each_in_list(mdnode, xadj, adjncy, [&](i32 rnode) {
    // Remove rnode from the degree lists when it is in them.
    const i32 pvnode = dbakw[rnode];
    if (pvnode != 0 && pvnode != -maxint) {
      const i32 nxnode = dforw[rnode];
      if (nxnode > 0) dbakw[nxnode] = pvnode;
      if (pvnode > 0) dforw[pvnode] = nxnode;
      if (pvnode < 0) dhead[-pvnode] = nxnode;
    }
    // Purge the inactive quotient neighbours of rnode.
    const i64 jstrt = xadj[rnode];
    const i64 jstop = xadj[rnode + 1] - 1;
    i64 xqnbr = jstrt;
    for (i64 j = jstrt; j <= jstop; ++j) {
      const i32 nabor = adjncy[j];
      if (nabor == 0) break;
      if (marker[nabor] >= tag) continue;
      adjncy[xqnbr++] = nabor;
    }
    const i64 nqnbrs = xqnbr - jstrt;
    if (nqnbrs <= 0) {
      // No active neighbour left: rnode is indistinguishable from mdnode.
      qsize[mdnode] += qsize[rnode];
      qsize[rnode] = 0;
      marker[rnode] = maxint;
      dforw[rnode] = -mdnode;
      dbakw[rnode] = -maxint;
    } else {
      // Flag rnode for a degree update; mdnode becomes its neighbour.
      dforw[rnode] = static_cast<i32>(nqnbrs + 1);
      dbakw[rnode] = 0;
      adjncy[xqnbr++] = mdnode;
      if (xqnbr <= jstop) adjncy[xqnbr] = 0;
    }
  });
}

// Degree update of the nodes reached by one round of multiple elimination,
// merging indistinguishable nodes (those with two neighbours) first.
//
// An element whose nodes all lie in another live element adds nothing to a
// degree, so its nodes are not walked. For every element e next to the
// updated element's nodes, |e \ element| (weighted by supernode size) is
// counted from the nodes' own lists, with size(e) kept from e's formation
// (merges keep it: merged nodes share all their elements). An element found
// inside another stays inside a live element until it is absorbed: an
// eliminated node's new element takes in the rest of every element next to
// it.
struct mmd_absorption {
  std::vector<i64> size, outside;
  std::vector<i32> stamp;
  std::vector<char> inside;  // the element lies within another
  // Per element seen in this pass, its nodes outside the updated element:
  // pool[out_start .. out_start + outside count).
  std::vector<i64> out_start;
  std::vector<i32> pool;
  i32 pass = 0;
  explicit mmd_absorption(i32 n)
      : size(n + 1, 0), outside(n + 1, 0), stamp(n + 1, 0), inside(n + 1, 0),
        out_start(n + 1, 0) {}
};

void mmd_update(i32 ehead, i32 n, const i64* xadj, i32* adjncy, i32 delta, i32& mdeg, i32* dhead,
                i32* dforw, i32* dbakw, i32* qsize, i32* llist, i32* marker, i32 maxint,
                i32& tag, mmd_absorption& ab) {
  const i32 mdeg0 = mdeg + delta;
  for (i32 elmnt = ehead; elmnt > 0; elmnt = llist[elmnt]) {
    i64 sz = 0;
    for_each_in_list(elmnt, xadj, adjncy, [&](i32 node) { sz += qsize[node]; });
    ab.size[elmnt] = sz;
  }
  for (i32 elmnt = ehead; elmnt > 0; elmnt = llist[elmnt]) {
    i32 mtag = tag + mdeg0;
    if (mtag >= maxint) {
      tag = 1;
      for (i32 i = 1; i <= n; ++i)
        if (marker[i] < maxint) marker[i] = 0;
      mtag = tag + mdeg0;
    }
    // Two lists of the element's nodes that need an update: with two
    // neighbours (q2) and with more (qx); deg0 = size of the element.
    i32 q2head = 0, qxhead = 0;
    i64 deg0 = 0;
    for_each_in_list(elmnt, xadj, adjncy, [&](i32 enode) {
      if (qsize[enode] == 0) return;
      deg0 += qsize[enode];
      marker[enode] = mtag;
      if (dbakw[enode] != 0) return;
      if (dforw[enode] == 2) {
        llist[enode] = q2head;
        q2head = enode;
      } else {
        llist[enode] = qxhead;
        qxhead = enode;
      }
    });
    // For the elements next to the nodes awaiting an update: |e \ element|,
    // counted over those nodes (an upper bound that is exact when 0).
    const i32 stamp = ++ab.pass;
    ab.pool.clear();
    for (i32 node = qxhead; node > 0; node = llist[node]) {
      const i64 istop = xadj[node + 1] - 1;
      for (i64 i = xadj[node]; i <= istop; ++i) {
        const i32 e = adjncy[i];
        if (e == 0) break;
        if (e == elmnt || dforw[e] >= 0 || qsize[e] == 0 || ab.inside[e]) continue;
        if (ab.stamp[e] != stamp) {
          ab.stamp[e] = stamp;
          ab.outside[e] = ab.size[e];
          ab.out_start[e] = -1;
        }
        ab.outside[e] -= qsize[node];
      }
    }
    // Both lists in turn: first q2, then qx.
    for (int pass = 0; pass < 2; ++pass) {
      const bool iq2 = pass == 0;
      for (i32 enode = iq2 ? q2head : qxhead; enode > 0; enode = llist[enode]) {
        if (dbakw[enode] != 0) continue;
        ++tag;
        i64 deg = deg0;
        if (iq2) {
          // The other element neighbour of enode.
          const i64 istrt = xadj[enode];
          i32 nabor = adjncy[istrt];
          if (nabor == elmnt) nabor = adjncy[istrt + 1];
          if (dforw[nabor] >= 0) {
            deg += qsize[nabor];
          } else {
            // For each node of the second element.
            for_each_in_list(nabor, xadj, adjncy, [&](i32 node) {
              if (node == enode || qsize[node] == 0) return;
              if (marker[node] < tag) {
                marker[node] = tag;
                deg += qsize[node];
              } else if (dbakw[node] == 0) {
                if (dforw[node] == 2) {
                  // Indistinguishable from enode: merge into enode.
                  qsize[enode] += qsize[node];
                  qsize[node] = 0;
                  marker[node] = maxint;
                  dforw[node] = -enode;
                  dbakw[node] = -maxint;
                } else {
                  // Outmatched by enode.
                  dbakw[node] = -maxint;
                }
              }
            });
          }
        } else {
          // For each unmarked neighbour of enode.
          const i64 istrt = xadj[enode];
          const i64 istop = xadj[enode + 1] - 1;
          for (i64 i = istrt; i <= istop; ++i) {
            const i32 nabor = adjncy[i];
            if (nabor == 0) break;
            if (marker[nabor] >= tag) continue;
            marker[nabor] = tag;
            if (dforw[nabor] >= 0) {
              deg += qsize[nabor];
              continue;
            }
            // Eliminated: count the unmarked nodes of its element, unless
            // they all lie in the element being updated.
            if (ab.inside[nabor] || nabor == elmnt) continue;
            if (ab.stamp[nabor] == stamp) {
              if (ab.outside[nabor] == 0) {
                ab.inside[nabor] = 1;
                continue;
              }
              // The element's nodes outside the updated element, listed at
              // its first use in this update.
              if (ab.out_start[nabor] < 0) {
                ab.out_start[nabor] = static_cast<i64>(ab.pool.size());
                for_each_in_list(nabor, xadj, adjncy, [&](i32 node) {
                  if (qsize[node] != 0 && marker[node] < mtag) ab.pool.push_back(node);
                });
                ab.outside[nabor] = static_cast<i64>(ab.pool.size()) - ab.out_start[nabor];
              }
              const i32* out = ab.pool.data() + ab.out_start[nabor];
              for (i64 j = 0; j < ab.outside[nabor]; ++j) {
                const i32 node = out[j];
                if (marker[node] >= tag) continue;
                marker[node] = tag;
                deg += qsize[node];
              }
              continue;
            }
            for_each_in_list(nabor, xadj, adjncy, [&](i32 node) {
              if (marker[node] >= tag) return;
              marker[node] = tag;
              deg += qsize[node];
            });
          }
        }
        // Enode back in the degree lists under its new external degree.
        const i32 d = static_cast<i32>(deg - qsize[enode] + 1);
        const i32 fnode = dhead[d];
        dforw[enode] = fnode;
        dbakw[enode] = -d;
        if (fnode > 0) dbakw[fnode] = enode;
        dhead[d] = enode;
        if (d < mdeg) mdeg = d;
      }
    }
    tag = mtag;
  }
}

// Final numbering: merged nodes follow their representatives.
void mmd_number(i32 n, i32* perm, i32* invp, const i32* qsize) {
  for (i32 node = 1; node <= n; ++node) perm[node] = qsize[node] <= 0 ? invp[node] : -invp[node];
  for (i32 node = 1; node <= n; ++node) {
    if (perm[node] > 0) continue;
    i32 father = node;
    while (perm[father] <= 0) father = -perm[father];
    const i32 root = father;
    const i32 num = perm[root] + 1;
    invp[node] = -num;
    perm[root] = num;
    // Shorten the merge tree.
    father = node;
    for (i32 nextf = -perm[father]; nextf > 0; nextf = -perm[father]) {
      perm[father] = -root;
      father = nextf;
    }
  }
  for (i32 node = 1; node <= n; ++node) {
    const i32 num = -invp[node];
    invp[node] = num;
    perm[num] = node;
  }
}

void write_ordering_file(std::ostream& os, i32 n, i64 nsub, const vec1<i32>& perm,
                         const vec1<i32>& inv_perm) {
  os.clear();
  os.seekp(0);
  write_free_to(os, n, nsub);
  const std::string fmt = "(10i" + std::to_string(ordering_field_width(n)) + ")";
  // Perm and its inverse as one list, ten to a line; lines in blocks.
  const i64 total = 2 * i64{n};
  constexpr i64 block = 1000;
  for (i64 first = 1; first <= total; first += block) {
    flist items;
    const i64 last = std::min(total, first + block - 1);
    for (i64 k = first; k <= last; ++k) items.add(k <= n ? perm(k) : inv_perm(k - n));
    os << format_text(fmt, items);
  }
  os.flush();
}

}  // namespace

// Width of one field of the ordering file: 7 up to the order 9,999,999; a
// larger order gets one column more than its digits, so that the numbers
// stay apart and read back.
int ordering_field_width(std::int64_t n) {
  if (n <= 9999999) return 7;
  int digits = 0;
  for (i64 v = n; v > 0; v /= 10) ++digits;
  return digits + 1;
}

std::int32_t mmd_maxint(std::int32_t n) {
  // Tags run up to the minimum degree plus the tag in use; keep the marker
  // of merged nodes above them for any order.
  const i64 need = 2 * i64{n} + 2;
  return static_cast<i32>(std::max<i64>(9999999, need));
}

void build_adjacency(std::int32_t n, const vec1<std::int64_t>& ia, const vec1<std::int32_t>& ja,
                     std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists) {
  std::vector<i64> counters(static_cast<std::size_t>(n) + 2, 0);
  auto counted = [n](i32 i, i32 j) { return j != i && j > 0 && j <= n; };
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      const i32 j = ja(k);
      if (!counted(i, j)) continue;
      ++counters[i];
      ++counters[j];
    }
  starts.assign(static_cast<std::size_t>(n) + 2, 0);
  starts[1] = 1;
  for (i32 i = 1; i <= n; ++i) starts[i + 1] = starts[i] + counters[i];
  lists.assign(static_cast<std::size_t>(starts[n + 1]), 0);
  for (i32 i = 1; i <= n; ++i) counters[i] = starts[i];
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = ia(i); k < ia(i + 1); ++k) {
      const i32 j = ja(k);
      if (!counted(i, j)) continue;
      lists[counters[i]++] = j;
      lists[counters[j]++] = i;
    }
}

void mmd_order(std::int32_t n, std::vector<std::int64_t>& starts, std::vector<std::int32_t>& lists,
               std::int32_t* invp, std::int32_t* perm, std::int32_t delta, std::int32_t maxint,
               std::int64_t& subscript_count) {
  subscript_count = 0;
  if (n <= 0) return;
  const i64* xadj = starts.data();
  i32* adjncy = lists.data();
  // Degree keys never pass the largest list length + 1 (n for a clean graph).
  i64 maxkey = n;
  for (i32 i = 1; i <= n; ++i) maxkey = std::max(maxkey, xadj[i + 1] - xadj[i] + 1);
  const i32 nheads = static_cast<i32>(maxkey);
  std::vector<i32> dhead_v(static_cast<std::size_t>(nheads) + 2), qsize_v(n + 1), llist_v(n + 1),
      marker_v(n + 1);
  i32 *dhead = dhead_v.data(), *qsize = qsize_v.data(), *llist = llist_v.data(),
      *marker = marker_v.data();
  mmd_absorption absorption(n);
  mmd_init(n, xadj, dhead, invp, perm, qsize, llist, marker, nheads);
  // Isolated nodes are numbered first.
  i32 num = 1;
  for (i32 nextmd = dhead[1]; nextmd > 0;) {
    const i32 mdnode = nextmd;
    nextmd = invp[mdnode];
    marker[mdnode] = maxint;
    invp[mdnode] = -num;
    ++num;
  }
  if (num <= n) {
    i32 tag = 1;
    dhead[1] = 0;
    i32 mdeg = 2;
    for (;;) {
      // The smallest degree present.
      while (dhead[mdeg] <= 0) ++mdeg;
      const i32 mdlmt = mdeg + delta;
      i32 ehead = 0;
      bool finished = false;
      // Eliminate every node of that degree not reached in this round.
      for (;;) {
        const i32 mdnode = dhead[mdeg];
        if (mdnode <= 0) {
          ++mdeg;
          if (mdeg > mdlmt) break;
          continue;
        }
        const i32 nextmd = invp[mdnode];
        dhead[mdeg] = nextmd;
        if (nextmd > 0) perm[nextmd] = -mdeg;
        invp[mdnode] = -num;
        subscript_count += mdeg + qsize[mdnode] - 2;
        if (num + qsize[mdnode] > n) {
          finished = true;
          break;
        }
        ++tag;
        if (tag >= maxint) {
          tag = 1;
          for (i32 i = 1; i <= n; ++i)
            if (marker[i] < maxint) marker[i] = 0;
        }
        mmd_eliminate(mdnode, xadj, adjncy, dhead, invp, perm, qsize, llist, marker, maxint, tag);
        num += qsize[mdnode];
        llist[mdnode] = ehead;
        ehead = mdnode;
        if (delta < 0) break;
      }
      if (finished || num > n) break;
      mmd_update(ehead, n, xadj, adjncy, delta, mdeg, dhead, invp, perm, qsize, llist, marker,
                 maxint, tag, absorption);
    }
  }
  mmd_number(n, perm, invp, qsize);
}

void kelmu_ordering(kelmu_call& c) {
  const i32 n = c.n;
  const i64 nze = c.pkg.stats.matrix_nonzeros;
  c.needed_words = 7 * i64{n} + 2 * nze + 2;
  if (!check_storage(c.mode, c.needed_words, c.pkg.stats, c.free_words, c.flag)) return;
  std::vector<i64> starts;
  std::vector<i32> lists;
  build_adjacency(n, c.ia, c.ja, starts, lists);
  kelmu_work& w = c.work;
  w.perm.allocate(std::max<i64>(n, 1));
  w.inv_perm.allocate(std::max<i64>(n, 1));
  const double t0 = package_clock();
  i64 nsub = 0;
  mmd_order(n, starts, lists, w.inv_perm.data() - 1, w.perm.data() - 1, 0, mmd_maxint(n), nsub);
  c.pkg.stats.ordering_time += package_clock() - t0;
  c.pkg.stats.subscript_count = nsub;
  if (c.IOOR) write_ordering_file(*c.IOOR, n, nsub, w.perm, w.inv_perm);
}

void kelmu_read_ordering(kelmu_call& c) {
  const i32 n = c.n;
  std::iostream* io = c.IOOR;
  auto unit_error = [&] {
    write_free_to(c.message_unit, "error in unit IOOR ");
    c.flag = -2;
  };
  if (!io) return unit_error();
  io->clear();
  io->seekg(0);
  std::string line;
  i64 found = 0, nsub = 0;
  if (!std::getline(*io, line)) return unit_error();
  {
    std::istringstream first(line);
    if (!(first >> found >> nsub)) return unit_error();
  }
  c.pkg.stats.subscript_count = nsub;
  if (found != n) {
    if (found != 0) {
      write_free_to(c.message_unit, "incorrect size of permutation vector");
      write_free_to(c.message_unit, "size ", found, " found; size ", n, " required");
    }
    c.flag = -1;
    return;
  }
  // perm and inv_perm as one list in fixed fields, ten to a line; a blank
  // field reads as 0.
  const int width = ordering_field_width(n);
  std::vector<i32> values;
  values.reserve(2 * static_cast<std::size_t>(n));
  while (values.size() < 2 * static_cast<std::size_t>(n)) {
    if (!std::getline(*io, line)) return unit_error();
    for (int f = 0; f < 10 && values.size() < 2 * static_cast<std::size_t>(n); ++f) {
      const std::size_t at = static_cast<std::size_t>(f) * width;
      std::string field = at < line.size() ? line.substr(at, width) : std::string();
      field.erase(std::remove(field.begin(), field.end(), ' '), field.end());
      i64 v = 0;
      if (!field.empty()) {
        std::size_t used = 0;
        try {
          v = std::stoll(field, &used);
        } catch (...) {
          return unit_error();
        }
        if (used != field.size()) return unit_error();
      }
      values.push_back(static_cast<i32>(v));
    }
  }
  // Only a permutation and its inverse are taken.
  for (i32 k = 1; k <= n; ++k) {
    const i32 p = values[k - 1], q = values[n + k - 1];
    if (p < 1 || p > n || q < 1 || q > n) return unit_error();
  }
  for (i32 k = 1; k <= n; ++k)
    if (values[n + values[k - 1] - 1] != k) return unit_error();
  c.work.perm.allocate(std::max<i64>(n, 1));
  c.work.inv_perm.allocate(std::max<i64>(n, 1));
  for (i32 k = 1; k <= n; ++k) {
    c.work.perm(k) = values[k - 1];
    c.work.inv_perm(k) = values[n + k - 1];
  }
}

}  // namespace mv
