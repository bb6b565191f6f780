// The ordering (mode 10) against Liu's published multiple minimum degree
// routine (genmmd with mmdint, mmdelm, mmdupd, mmdnum) transcribed literally,
// jump for jump, on a few hundred graphs: the permutation, its inverse and the
// subscript bound must be the same to the last entry, because the permutation
// decides which pivots of a singular system are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "factor/ordering/ordering.h"
#include "tests/factor/graph_fixtures.h"
#include "tests/factor/kelmu_fixture.h"

namespace mv::test {
namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using ivec = std::vector<i64>;  // 1-based, element 0 unused

// ---------------------------------------------------------------------------
// The published routine, statement for statement (labels as in the original).

void mmdint(i64 neqns, const ivec& xadj, ivec& dhead, ivec& dforw, ivec& dbakw, ivec& qsize,
            ivec& llist, ivec& marker) {
  // Each node starts as its own group of size 1, unmarked and unlinked.
  for (i64 node = 1; node <= neqns; ++node) {
    dhead[node] = 0;
    qsize[node] = 1;
    marker[node] = 0;
    llist[node] = 0;
  }
  // The bucket key is the degree plus one. A node with no off-diagonal neighbours goes to bucket
  // 1. Nodes are pushed at the head, so for a diagonal pattern bucket 1 lists n, n-1, ..., 1, and
  // genmmd numbers them in that order.
  for (i64 node = 1; node <= neqns; ++node) {
    const i64 ndeg = xadj[node + 1] - xadj[node] + 1;
    const i64 fnode = dhead[ndeg];
    dforw[node] = fnode;
    dhead[ndeg] = node;
    if (fnode > 0) dbakw[fnode] = node;
    // A negative back link marks the bucket head and holds its key, so a later removal can reset
    // dhead without searching.
    dbakw[node] = -ndeg;
  }
}

// Turns the minimum-degree node into an element. Its uneliminated neighbours stay packed at the
// front of its own list. Those neighbours, plus the nodes reached through neighbouring elements,
// form the reach set, and the element storage that was absorbed is reused through negative links.
// Each reach-set node is then taken out of its degree bucket and its list is purged. A node with
// nothing left merges into mdnode.
void mmdelm(i64 mdnode, const ivec& xadj, ivec& adjncy, ivec& dhead, ivec& dforw, ivec& dbakw,
            ivec& qsize, ivec& llist, ivec& marker, i64 maxint, i64 tag) {
  i64 elmnt, rloc, rlmt, istrt, istop, nabor, link, jstrt, jstop, node, rnode, pvnode, nxnode,
      xqnbr, nqnbrs;
  marker[mdnode] = tag;
  istrt = xadj[mdnode];
  istop = xadj[mdnode + 1] - 1;
  elmnt = 0;
  rloc = istrt;
  rlmt = istop;
  // A zero entry ends the list early. A negative entry is not expected here, since mdnode has not
  // been processed yet.
  for (i64 i = istrt; i <= istop; ++i) {
    nabor = adjncy[i];
    if (nabor == 0) goto l300;
    if (marker[nabor] >= tag) continue;
    marker[nabor] = tag;
    // dforw below zero means the neighbour is already eliminated. It is chained through llist to
    // be merged in, not copied into the reach set.
    if (dforw[nabor] < 0) goto l100;
    adjncy[rloc] = nabor;
    rloc = rloc + 1;
    continue;
  l100:
    llist[nabor] = elmnt;
    elmnt = nabor;
  }
l300:
  if (elmnt <= 0) goto l1000;
  // The last slot of the current storage becomes a link to the next element. The scan at l400 then
  // writes past it into that element's storage once rloc meets rlmt.
  adjncy[rlmt] = -elmnt;
  link = elmnt;
l400:
  jstrt = xadj[link];
  jstop = xadj[link + 1] - 1;
  for (i64 j = jstrt; j <= jstop; ++j) {
    node = adjncy[j];
    link = -node;
    if (node < 0) goto l400;
    if (node == 0) goto l900;
    if (marker[node] >= tag || dforw[node] < 0) continue;
    marker[node] = tag;
  l600:
    // When the room in use is full, writing moves to the storage of the element linked at its last
    // slot.
    if (rloc < rlmt) goto l700;
    link = -adjncy[rlmt];
    rloc = xadj[link];
    rlmt = xadj[link + 1] - 1;
    goto l600;
  l700:
    adjncy[rloc] = node;
    rloc = rloc + 1;
  }
l900:
  elmnt = llist[elmnt];
  goto l300;
l1000:
  // A zero closes the reach set unless it filled its storage exactly.
  if (rloc <= rlmt) adjncy[rloc] = 0;
  link = mdnode;
l1100:
  istrt = xadj[link];
  istop = xadj[link + 1] - 1;
  for (i64 i = istrt; i <= istop; ++i) {
    rnode = adjncy[i];
    link = -rnode;
    if (rnode < 0) goto l1100;
    if (rnode == 0) return;
    pvnode = dbakw[rnode];
    // A back link of 0 or -maxint means the node is in no bucket, so there is nothing to unlink.
    if (pvnode == 0 || pvnode == -maxint) goto l1300;
    nxnode = dforw[rnode];
    if (nxnode > 0) dbakw[nxnode] = pvnode;
    if (pvnode > 0) dforw[pvnode] = nxnode;
    if (pvnode < 0) dhead[-pvnode] = nxnode;
  l1300:
    jstrt = xadj[rnode];
    jstop = xadj[rnode + 1] - 1;
    xqnbr = jstrt;
    // Entries already tagged are dropped: the reach set and the elements just absorbed. The
    // survivors are compacted to the front of the list.
    for (i64 j = jstrt; j <= jstop; ++j) {
      nabor = adjncy[j];
      if (nabor == 0) break;
      if (marker[nabor] >= tag) continue;
      adjncy[xqnbr] = nabor;
      xqnbr = xqnbr + 1;
    }
    nqnbrs = xqnbr - jstrt;
    // When no entries survive, rnode's neighbours all lie inside the new element. It joins
    // mdnode's group: its size moves over and its dforw points to mdnode.
    if (nqnbrs > 0) goto l1600;
    qsize[mdnode] = qsize[mdnode] + qsize[rnode];
    qsize[rnode] = 0;
    marker[rnode] = maxint;
    dforw[rnode] = -mdnode;
    dbakw[rnode] = -maxint;
    continue;
  l1600:
    // dforw holds the kept count plus one for the element appended next, and dbakw 0 flags a
    // degree update as pending. mmdupd tests dforw == 2 to find nodes with a single other entry.
    dforw[rnode] = nqnbrs + 1;
    dbakw[rnode] = 0;
    adjncy[xqnbr] = mdnode;
    xqnbr = xqnbr + 1;
    if (xqnbr <= jstop) adjncy[xqnbr] = 0;
  }
}

// Recomputes the key of every node left pending by the elements chained from ehead. For each
// element, the group sizes of its nodes give deg0. Nodes with one other entry are handled first
// and may merge as indistinguishable; the rest are counted in full. Each node is then pushed back
// into its bucket, and mdeg falls to the smallest new key.
void mmdupd(i64 ehead, i64 neqns, const ivec& xadj, ivec& adjncy, i64 delta, i64& mdeg,
            ivec& dhead, ivec& dforw, ivec& dbakw, ivec& qsize, ivec& llist, ivec& marker,
            i64 maxint, i64& tag) {
  i64 elmnt, mtag, q2head, qxhead, deg0, link, istrt, istop, enode, iq2, deg, nabor, node,
      jstrt, jstop, fnode;
  const i64 mdeg0 = mdeg + delta;
  elmnt = ehead;
l100:
  if (elmnt <= 0) return;
  // Element members get the mark tag + mdeg0, which stays at or above the per-node tags used
  // below. A full reset of the markers clears every mark under maxint; merged and numbered nodes
  // keep theirs.
  mtag = tag + mdeg0;
  if (mtag < maxint) goto l300;
  tag = 1;
  for (i64 i = 1; i <= neqns; ++i)
    if (marker[i] < maxint) marker[i] = 0;
  mtag = tag + mdeg0;
l300:
  q2head = 0;
  qxhead = 0;
  deg0 = 0;
  link = elmnt;
l400:
  istrt = xadj[link];
  istop = xadj[link + 1] - 1;
  for (i64 i = istrt; i <= istop; ++i) {
    enode = adjncy[i];
    link = -enode;
    if (enode < 0) goto l400;
    if (enode == 0) goto l800;
    // Merged nodes have size 0 and add nothing to the count.
    if (qsize[enode] == 0) continue;
    deg0 = deg0 + qsize[enode];
    marker[enode] = mtag;
    if (dbakw[enode] != 0) continue;
    if (dforw[enode] == 2) goto l600;
    llist[enode] = qxhead;
    qxhead = enode;
    continue;
  l600:
    llist[enode] = q2head;
    q2head = enode;
  }
l800:
  enode = q2head;
  iq2 = 1;
l900:
  if (enode <= 0) goto l1500;
  // A node already re-keyed, merged or given -maxint in this pass is skipped.
  if (dbakw[enode] != 0) goto l2200;
  tag = tag + 1;
  deg = deg0;
  istrt = xadj[enode];
  nabor = adjncy[istrt];
  // The two entries are the other neighbour and an element link. Whichever one is not elmnt is
  // used.
  if (nabor == elmnt) nabor = adjncy[istrt + 1];
  link = nabor;
  if (dforw[nabor] < 0) goto l1000;
  deg = deg + qsize[nabor];
  goto l2100;
l1000:
  istrt = xadj[link];
  istop = xadj[link + 1] - 1;
  for (i64 i = istrt; i <= istop; ++i) {
    node = adjncy[i];
    link = -node;
    if (node == enode) continue;
    if (node < 0) goto l1000;
    if (node == 0) goto l2100;
    if (qsize[node] == 0) continue;
    // A node marked at or above tag is either in this element or already counted. If it also has a
    // single other entry that leads here, it is indistinguishable from enode and merges into it.
    if (marker[node] >= tag) goto l1200;
    marker[node] = tag;
    deg = deg + qsize[node];
    continue;
  l1200:
    if (dbakw[node] != 0) continue;
    if (dforw[node] != 2) goto l1300;
    qsize[enode] = qsize[enode] + qsize[node];
    qsize[node] = 0;
    marker[node] = maxint;
    dforw[node] = -enode;
    dbakw[node] = -maxint;
    continue;
  l1300:
    // A node met in both elements that is still pending gets -maxint, so the tests at l900 and
    // l1600 pass it over in this update.
    if (dbakw[node] == 0) dbakw[node] = -maxint;
  }
  goto l2100;
l1500:
  enode = qxhead;
  iq2 = 0;
l1600:
  if (enode <= 0) goto l2300;
  if (dbakw[enode] != 0) goto l2200;
  tag = tag + 1;
  deg = deg0;
  istrt = xadj[enode];
  istop = xadj[enode + 1] - 1;
  // General case: each uneliminated neighbour is added once, and each element neighbour is
  // expanded through its linked storage, with tag preventing double counting.
  for (i64 i = istrt; i <= istop; ++i) {
    nabor = adjncy[i];
    if (nabor == 0) goto l2100;
    if (marker[nabor] >= tag) continue;
    marker[nabor] = tag;
    link = nabor;
    if (dforw[nabor] < 0) goto l1700;
    deg = deg + qsize[nabor];
    continue;
  l1700:
    jstrt = xadj[link];
    jstop = xadj[link + 1] - 1;
    for (i64 j = jstrt; j <= jstop; ++j) {
      node = adjncy[j];
      link = -node;
      if (node < 0) goto l1700;
      if (node == 0) goto l2000;
      if (marker[node] >= tag) continue;
      marker[node] = tag;
      deg = deg + qsize[node];
    }
  l2000:;
  }
l2100:
  // The node's own group is subtracted and one is added, giving the external degree plus one, the
  // same key convention as mmdint.
  deg = deg - qsize[enode] + 1;
  fnode = dhead[deg];
  dforw[enode] = fnode;
  dbakw[enode] = -deg;
  if (fnode > 0) dbakw[fnode] = enode;
  dhead[deg] = enode;
  if (deg < mdeg) mdeg = deg;
l2200:
  enode = llist[enode];
  if (iq2 == 1) goto l900;
  goto l1600;
l2300:
  // The marks of this element all lie below mtag, so continuing from mtag keeps the next element's
  // marks fresh.
  tag = mtag;
  elmnt = llist[elmnt];
  goto l100;
}

// Gives each merged node a number after its representative's. genmmd advanced num by the group
// size, so those slots are already free. For example, a representative numbered 4 with two merged
// nodes gives them 5 and 6.
void mmdnum(i64 neqns, ivec& perm, ivec& invp, const ivec& qsize) {
  i64 father, root, num, nextf;
  for (i64 node = 1; node <= neqns; ++node) {
    const i64 nqsize = qsize[node];
    if (nqsize <= 0) perm[node] = invp[node];
    if (nqsize > 0) perm[node] = -invp[node];
  }
  // Follows the chain of merged nodes to the root. The root's entry holds the last number it
  // handed out.
  for (i64 node = 1; node <= neqns; ++node) {
    if (perm[node] > 0) continue;
    father = node;
  l200:
    if (perm[father] > 0) goto l300;
    father = -perm[father];
    goto l200;
  l300:
    root = father;
    num = perm[root] + 1;
    invp[node] = -num;
    perm[root] = num;
    father = node;
  l400:
    // Path compression: every node on the chain now points straight at the root.
    nextf = -perm[father];
    if (nextf <= 0) continue;
    perm[father] = -root;
    father = nextf;
    goto l400;
  }
  // Turns the negated numbers into the inverse permutation and fills perm from it.
  for (i64 node = 1; node <= neqns; ++node) {
    num = -invp[node];
    invp[node] = num;
    perm[num] = node;
  }
}

// Here invp and perm serve as the bucket forward and back links until mmdnum rebuilds them.
void genmmd(i64 neqns, const ivec& xadj, ivec& adjncy, ivec& invp, ivec& perm, i64 delta,
            ivec& dhead, ivec& qsize, ivec& llist, ivec& marker, i64 maxint, i64& nofsub) {
  i64 num, nextmd, mdnode, tag, mdeg, mdlmt, ehead;
  if (neqns <= 0) return;
  nofsub = 0;
  mmdint(neqns, xadj, dhead, invp, perm, qsize, llist, marker);
  num = 1;
  nextmd = dhead[1];
l100:
  // Nodes with no neighbours are numbered first, with no elimination work.
  if (nextmd <= 0) goto l200;
  mdnode = nextmd;
  nextmd = invp[mdnode];
  marker[mdnode] = maxint;
  invp[mdnode] = -num;
  num = num + 1;
  goto l100;
l200:
  if (num > neqns) goto l1000;
  tag = 1;
  dhead[1] = 0;
  mdeg = 2;
l300:
  if (dhead[mdeg] > 0) goto l400;
  mdeg = mdeg + 1;
  goto l300;
l400:
  mdlmt = mdeg + delta;
  ehead = 0;
l500:
  // Takes bucket heads while the key is at most mdlmt. With a negative delta the loop stops after
  // one node, because l363 goes straight to the update.
  mdnode = dhead[mdeg];
  if (mdnode > 0) goto l600;
  mdeg = mdeg + 1;
  if (mdeg > mdlmt) goto l900;
  goto l500;
l600:
  nextmd = invp[mdnode];
  dhead[mdeg] = nextmd;
  // The new head gets the key as its back link, as in mmdint.
  if (nextmd > 0) perm[nextmd] = -mdeg;
  invp[mdnode] = -num;
  // mdeg - 1 is the external degree, so the group's subscript count adds that plus the group size
  // minus one.
  nofsub = nofsub + mdeg + qsize[mdnode] - 2;
  // If this group holds all the remaining nodes, no elimination is needed before numbering.
  if (num + qsize[mdnode] > neqns) goto l1000;
  tag = tag + 1;
  // Once tag reaches maxint, the marks are cleared so tags can restart at 1.
  if (tag < maxint) goto l800;
  tag = 1;
  for (i64 i = 1; i <= neqns; ++i)
    if (marker[i] < maxint) marker[i] = 0;
l800:
  mmdelm(mdnode, xadj, adjncy, dhead, invp, perm, qsize, llist, marker, maxint, tag);
  num = num + qsize[mdnode];
  llist[mdnode] = ehead;
  ehead = mdnode;
  if (delta >= 0) goto l500;
l900:
  if (num > neqns) goto l1000;
  mmdupd(ehead, neqns, xadj, adjncy, delta, mdeg, dhead, invp, perm, qsize, llist, marker, maxint,
         tag);
  goto l300;
l1000:
  mmdnum(neqns, perm, invp, qsize);
}

// The adjacency of the off-diagonal pattern: per node first the rows above
// it that store an entry in its column, then its own row's columns.
void adjacency_of(const sparse_ija& s, ivec& xadj, ivec& adjncy) {
  // Builds a 1-based adjacency with both directions of each kept entry. Diagonal entries and
  // columns outside 1..n are dropped.
  const i32 n = s.n;
  ivec count(n + 2, 0);
  auto kept = [n](i32 i, i32 j) { return j != i && j > 0 && j <= n; };
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = s.ia(i); k < s.ia(i + 1); ++k)
      if (kept(i, s.ja(k))) ++count[i], ++count[s.ja(k)];
  xadj.assign(n + 2, 0);
  xadj[1] = 1;
  for (i32 i = 1; i <= n; ++i) xadj[i + 1] = xadj[i] + count[i];
  // The list is sized xadj[n+1] + 1, one more than the last index written.
  adjncy.assign(static_cast<std::size_t>(xadj[n + 1]) + 1, 0);
  for (i32 i = 1; i <= n; ++i) count[i] = xadj[i];
  for (i32 i = 1; i <= n; ++i)
    for (i64 k = s.ia(i); k < s.ia(i + 1); ++k) {
      const i32 j = s.ja(k);
      if (!kept(i, j)) continue;
      adjncy[count[i]++] = j;
      adjncy[count[j]++] = i;
    }
}

// The defaulted comparison checks perm, inv_perm and nsub together.
struct ordering {
  std::vector<i64> perm, inv_perm;
  i64 nsub = 0;
  bool operator==(const ordering&) const = default;
};

ordering literal_ordering(const sparse_ija& s, i64 maxint, i64 delta = 0) {
  const i32 n = s.n;
  ivec xadj, adjncy;
  adjacency_of(s, xadj, adjncy);
  // dhead is indexed by key, and keys reach n for a node joined to all the others, so n + 2
  // entries are enough.
  ivec invp(n + 2), perm(n + 2), dhead(n + 2), qsize(n + 2), llist(n + 2), marker(n + 2);
  ordering o;
  genmmd(n, xadj, adjncy, invp, perm, delta, dhead, qsize, llist, marker, maxint, o.nsub);
  o.perm.assign(perm.begin() + 1, perm.begin() + 1 + n);
  o.inv_perm.assign(invp.begin() + 1, invp.begin() + 1 + n);
  return o;
}

// Mode 10 of the package.
ordering package_ordering(const sparse_ija& s) {
  kelmu_run r(s);
  // A nonzero flag is reported, but the result is still read so the comparison can show what
  // differs.
  EXPECT_EQ(r.call(10), 0);
  ordering o;
  for (i32 k = 1; k <= s.n; ++k) {
    o.perm.push_back(r.perm(k));
    o.inv_perm.push_back(r.inv_perm(k));
  }
  o.nsub = r.pkg.stats.subscript_count;
  return o;
}

// The package's minimum-degree routine called directly with a marker limit.
ordering routine_ordering(const sparse_ija& s, i32 maxint, i32 delta = 0) {
  std::vector<i64> starts;
  std::vector<i32> lists;
  build_adjacency(s.n, s.ia, s.ja, starts, lists);
  std::vector<i32> invp(s.n + 1), perm(s.n + 1);
  ordering o;
  // The views begin at element 1 of vectors sized n + 1, so the copies below take every entry but
  // element 0.
  mmd_order(s.n, starts, lists, view1<i32>(invp.data() + 1), view1<i32>(perm.data() + 1), delta,
            maxint, o.nsub);
  o.perm.assign(perm.begin() + 1, perm.end());
  o.inv_perm.assign(invp.begin() + 1, invp.end());
  return o;
}

TEST(KelmuOrderingExact, SameAsThePublishedRoutineOnManyGraphs) {
  int compared = 0;
  for (const auto& [name, s] : named_graphs()) {
    const ordering want = literal_ordering(s, mmd_maxint(s.n));
    const ordering got = package_ordering(s);
    // The bound is checked first, since a different bound usually means the permutations differ
    // too.
    ASSERT_EQ(got.nsub, want.nsub) << name << " n " << s.n;
    ASSERT_EQ(got.perm, want.perm) << name << " n " << s.n;
    ASSERT_EQ(got.inv_perm, want.inv_perm) << name << " n " << s.n;
    ++compared;
  }
  // Guards against a fixture set that has shrunk and would let the test pass with little compared.
  EXPECT_GE(compared, 300);
}

TEST(KelmuOrderingExact, SameAsThePublishedRoutineOnGraphsCountedBothWays) {
  // Above 65,536 nodes the degrees are counted through the element lists
  // first, and through bit sets over the last nodes (renumbered as they
  // shrink) from there on.
  std::mt19937 gen(2027);
  // A fixed seed makes the graph the same on every run.
  graph g = animal_graph(70000, 1, gen);
  relabel(g, gen);
  const sparse_ija s = to_ija(g, gen, false);
  ASSERT_GT(s.n, 65536);
  EXPECT_EQ(routine_ordering(s, mmd_maxint(s.n)), literal_ordering(s, mmd_maxint(s.n)));
}

TEST(KelmuOrderingExact, MarkerResetsLeaveTheOrderingAlone) {
  // A marker limit just above the largest degree key forces the routine to
  // clear its markers many times; the published routine with the same limit
  // gives the same ordering.
  std::mt19937 gen(77);
  for (int k = 0; k < 24; ++k) {
    graph g = k % 2 ? animal_graph(40 + static_cast<i32>(gen() % 300), 1 + k % 3, gen)
                    : with_dense_rows(20 + static_cast<i32>(gen() % 200), 1, gen);
    const sparse_ija s = to_ija(g, gen, k % 3 == 0);
    // With keys up to n, tag + mdeg0 passes n + 3 after a few eliminations. For n = 50 the limit
    // is 53, so resets happen throughout the run.
    const i32 maxint = s.n + 3;
    const ordering want = literal_ordering(s, maxint);
    const ordering got = routine_ordering(s, maxint);
    ASSERT_EQ(got, want) << "graph " << k << " n " << s.n;
  }
}

TEST(KelmuOrderingExact, PositiveDeltaAsInThePublishedRoutine) {
  // Rounds that take every degree from the minimum to the minimum + delta.
  std::mt19937 gen(31);
  for (int k = 0; k < 30; ++k) {
    // Delta cycles through 1 to 4, so at l500 each round takes nodes whose keys are up to that far
    // above the minimum before updating.
    const i32 delta = 1 + k % 4;
    graph g = k % 2 ? animal_graph(40 + static_cast<i32>(gen() % 400), 1 + k % 3, gen)
                    : random_graph(20 + static_cast<i32>(gen() % 300), 4.0, gen);
    const sparse_ija s = to_ija(g, gen, false);
    const ordering want = literal_ordering(s, mmd_maxint(s.n), delta);
    ASSERT_EQ(routine_ordering(s, mmd_maxint(s.n), delta), want) << "graph " << k;
  }
}

TEST(KelmuOrderingExact, EntriesOutsideTheMatrixArePassedOver) {
  // Column 0 and columns above n in place of some entries.
  std::mt19937 gen(5);
  for (int k = 0; k < 20; ++k) {
    graph g = random_graph(10 + static_cast<i32>(gen() % 80), 3.0, gen);
    sparse_ija s = to_ija(g, gen, true);
    // About one entry in twenty gets column 0, and another one in twenty gets a column from n+1 to
    // n+5. adjacency_of drops both kinds, and the package must order as if they were absent.
    for (i64 e = 1; e <= s.nel; ++e) {
      const auto r = gen() % 20;
      if (r == 0) s.ja(e) = 0;
      if (r == 1) s.ja(e) = s.n + 1 + static_cast<i32>(gen() % 5);
    }
    const ordering want = literal_ordering(s, mmd_maxint(s.n));
    ASSERT_EQ(package_ordering(s), want) << "graph " << k;
  }
}

}  // namespace
}  // namespace mv::test
