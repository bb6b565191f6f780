// Quotient minimum degree ordering (George and Liu), which no mode of the
// package calls: only the tests reach it, as a reference beside the multiple
// minimum degree. One node of minimum degree is eliminated at a time on the
// quotient graph, whose eliminated nodes form elements; indistinguishable
// nodes are merged into supernodes and eliminated together.
//
// Quotient-graph storage: an eliminated node's list holds the reach set of
// its element; a negative entry -e continues the list in the storage of
// element e, a 0 ends it. Markers: 1 in the current reach set, -1 an
// eliminated neighbour met on the way (or a node merged into a supernode),
// 2 a node whose degree is already known.
#include "factor/reference/kelmu_alt.h"

namespace mv {

void qmd_reach(std::int32_t root, const std::int64_t* xadj, const std::int32_t* adjncy,
               const std::int32_t* deg, std::int32_t* marker, std::int32_t& rchsze,
               std::int32_t* rchset, std::int32_t& nhdsze, std::int32_t* nbrhd) {
  nhdsze = 0;
  rchsze = 0;
  for (std::int64_t i = xadj[root]; i < xadj[root + 1]; ++i) {
    const std::int32_t nabor = adjncy[i];
    if (nabor == 0) return;
    if (marker[nabor] != 0) continue;
    if (deg[nabor] >= 0) {  // an uneliminated neighbour
      rchset[++rchsze] = nabor;
      marker[nabor] = 1;
      continue;
    }
    // An eliminated neighbour: every node its element reaches.
    marker[nabor] = -1;
    nbrhd[++nhdsze] = nabor;
    std::int32_t element = nabor;
    for (bool more = true; more;) {
      more = false;
      for (std::int64_t j = xadj[element]; j < xadj[element + 1]; ++j) {
        const std::int32_t node = adjncy[j];
        if (node < 0) {  // the list continues elsewhere
          element = -node;
          more = true;
          break;
        }
        if (node == 0) break;
        if (marker[node] != 0) continue;
        rchset[++rchsze] = node;
        marker[node] = 1;
      }
    }
  }
}

void qmd_quotient_transform(std::int32_t root, const std::int64_t* xadj, std::int32_t* adjncy,
                            const std::int32_t* marker, std::int32_t rchsze,
                            const std::int32_t* rchset, const std::int32_t* nbrhd) {
  // The reach set goes into root's storage, continued in the storage of the
  // eliminated neighbours; the last slot of each piece links to the next.
  std::int32_t irch = 0, inhd = 0, node = root;
  std::int64_t end = 0;
  for (bool placed = false; !placed;) {
    const std::int64_t jstrt = xadj[node], jstop = xadj[node + 1] - 2;
    for (std::int64_t j = jstrt; j <= jstop; ++j) {
      adjncy[j] = rchset[++irch];
      if (irch >= rchsze) {
        end = j + 1;
        placed = true;
        break;
      }
    }
    if (placed) break;
    const std::int32_t link = adjncy[jstop + 1];
    if (link < 0) {
      node = -link;
      continue;
    }
    node = nbrhd[++inhd];
    adjncy[jstop + 1] = -node;
  }
  adjncy[end] = 0;
  // Each reach node's first eliminated neighbour becomes root.
  for (irch = 1; irch <= rchsze; ++irch) {
    const std::int32_t r = rchset[irch];
    if (marker[r] < 0) continue;
    for (std::int64_t j = xadj[r]; j < xadj[r + 1]; ++j)
      if (marker[adjncy[j]] < 0) {
        adjncy[j] = root;
        break;
      }
  }
}

void qmd_merge(const std::int64_t* xadj, const std::int32_t* adjncy, std::int32_t* deg,
               std::int32_t* qsize, std::int32_t* qlink, std::int32_t* marker, std::int32_t deg0,
               std::int32_t nhdsze, const std::int32_t* nbrhd, std::int32_t* rchset,
               std::int32_t* ovrlp) {
  if (nhdsze <= 0) return;
  for (std::int32_t inhd = 1; inhd <= nhdsze; ++inhd) marker[nbrhd[inhd]] = 0;
  for (std::int32_t inhd = 1; inhd <= nhdsze; ++inhd) {
    const std::int32_t root = nbrhd[inhd];
    marker[root] = -1;
    std::int32_t rchsze = 0, novrlp = 0, deg1 = 0;
    // The element's reach, split into new nodes (rchset) and nodes of the
    // list (the overlap).
    std::int32_t element = root;
    for (bool more = true; more;) {
      more = false;
      for (std::int64_t j = xadj[element]; j < xadj[element + 1]; ++j) {
        const std::int32_t nabor = adjncy[j];
        if (nabor < 0) {
          element = -nabor;
          more = true;
          break;
        }
        if (nabor == 0) break;
        const std::int32_t mark = marker[nabor];
        if (mark < 0 || mark > 1) continue;
        if (mark == 0) {
          rchset[++rchsze] = nabor;
          deg1 += qsize[nabor];
          marker[nabor] = 1;
        } else {
          ovrlp[++novrlp] = nabor;
          marker[nabor] = 2;
        }
      }
    }
    // Overlap nodes with no neighbour outside that reach merge into one
    // supernode, headed by the last of them.
    std::int32_t head = 0, mrgsze = 0;
    for (std::int32_t iov = 1; iov <= novrlp; ++iov) {
      const std::int32_t node = ovrlp[iov];
      bool outside = false;
      for (std::int64_t j = xadj[node]; j < xadj[node + 1]; ++j)
        if (marker[adjncy[j]] == 0) {
          outside = true;
          break;
        }
      if (outside) {
        marker[node] = 1;
        continue;
      }
      mrgsze += qsize[node];
      marker[node] = -1;
      std::int32_t last = node;
      while (qlink[last] > 0) last = qlink[last];
      qlink[last] = head;
      head = node;
    }
    if (head > 0) {
      qsize[head] = mrgsze;
      deg[head] = deg0 + deg1 - 1;
      marker[head] = 2;
    }
    marker[root] = 0;
    for (std::int32_t irch = 1; irch <= rchsze; ++irch) marker[rchset[irch]] = 0;
  }
}

void qmd_update(const std::int64_t* xadj, const std::int32_t* adjncy, std::int32_t nlist,
                const std::int32_t* list, std::int32_t* deg, std::int32_t* qsize,
                std::int32_t* qlink, std::int32_t* marker, std::int32_t* rchset,
                std::int32_t* nbrhd) {
  if (nlist <= 0) return;
  // deg0: the nodes of the list; nbrhd: the other eliminated supernodes next to it.
  std::int32_t deg0 = 0, nhdsze = 0;
  for (std::int32_t il = 1; il <= nlist; ++il) {
    const std::int32_t node = list[il];
    deg0 += qsize[node];
    for (std::int64_t j = xadj[node]; j < xadj[node + 1]; ++j) {
      const std::int32_t nabor = adjncy[j];
      if (marker[nabor] != 0 || deg[nabor] >= 0) continue;
      marker[nabor] = -1;
      nbrhd[++nhdsze] = nabor;
    }
  }
  if (nhdsze > 0)
    qmd_merge(xadj, adjncy, deg, qsize, qlink, marker, deg0, nhdsze, nbrhd, rchset, nbrhd + nhdsze);
  // Degrees of the nodes that were not merged: the list plus their own reach.
  for (std::int32_t il = 1; il <= nlist; ++il) {
    const std::int32_t node = list[il];
    const std::int32_t mark = marker[node];
    if (mark > 1 || mark < 0) continue;
    marker[node] = 2;
    std::int32_t rchsze = 0, nh = 0;
    qmd_reach(node, xadj, adjncy, deg, marker, rchsze, rchset, nh, nbrhd);
    std::int32_t deg1 = deg0;
    for (std::int32_t irch = 1; irch <= rchsze; ++irch) {
      deg1 += qsize[rchset[irch]];
      marker[rchset[irch]] = 0;
    }
    deg[node] = deg1 - 1;
    for (std::int32_t inhd = 1; inhd <= nh; ++inhd) marker[nbrhd[inhd]] = 0;
  }
}

void qmd_order(std::int32_t n, std::vector<std::int64_t>& xadj, std::vector<std::int32_t>& adjncy,
               std::vector<std::int32_t>& perm, std::vector<std::int32_t>& inv_perm,
               std::vector<std::int32_t>& deg, std::vector<std::int32_t>& marker,
               std::vector<std::int32_t>& rchset, std::vector<std::int32_t>& nbrhd,
               std::vector<std::int32_t>& qsize, std::vector<std::int32_t>& qlink,
               std::int64_t& subscript_count) {
  const std::int64_t* x = xadj.data();
  std::int32_t* adj = adjncy.data();
  std::int32_t mindeg = n;
  subscript_count = 0;
  for (std::int32_t node = 1; node <= n; ++node) {
    perm[node] = node;
    inv_perm[node] = node;
    marker[node] = 0;
    qsize[node] = 1;
    qlink[node] = 0;
    deg[node] = static_cast<std::int32_t>(x[node + 1] - x[node]);
    if (deg[node] < mindeg) mindeg = deg[node];
  }
  std::int32_t num = 0, search = 1, thresh = mindeg;
  mindeg = n;
  while (num < n) {
    // Cyclic search for a node of degree at most thresh; when none is left,
    // thresh becomes the smallest degree seen and the search starts again.
    if (num + 1 > search) search = num + 1;
    std::int32_t node = 0;
    while (node == 0) {
      for (std::int32_t j = search; j <= n; ++j) {
        const std::int32_t cand = perm[j];
        if (marker[cand] < 0) continue;
        if (deg[cand] <= thresh) {
          node = cand;
          search = j;
          break;
        }
        if (deg[cand] < mindeg) mindeg = deg[cand];
      }
      if (node == 0) {
        search = std::max(1, num + 1);
        thresh = mindeg;
        mindeg = n;
      }
    }
    subscript_count += deg[node];
    marker[node] = 1;
    std::int32_t rchsze = 0, nhdsze = 0;
    qmd_reach(node, x, adj, deg.data(), marker.data(), rchsze, rchset.data(), nhdsze, nbrhd.data());
    // Eliminate node and every node merged with it.
    for (std::int32_t next = node; next > 0; next = qlink[next]) {
      ++num;
      const std::int32_t np = inv_perm[next], ip = perm[num];
      perm[np] = ip;
      inv_perm[ip] = np;
      perm[num] = next;
      inv_perm[next] = num;
      deg[next] = -1;
    }
    if (rchsze <= 0) continue;
    qmd_update(x, adj, rchsze, rchset.data(), deg.data(), qsize.data(), qlink.data(),
               marker.data(), rchset.data() + rchsze, nbrhd.data() + nhdsze);
    marker[node] = 0;
    for (std::int32_t irch = 1; irch <= rchsze; ++irch) {
      const std::int32_t inode = rchset[irch];
      if (marker[inode] < 0) continue;
      marker[inode] = 0;
      const std::int32_t ndeg = deg[inode];
      if (ndeg < mindeg) mindeg = ndeg;
      if (ndeg > thresh) continue;
      mindeg = thresh;
      thresh = ndeg;
      search = inv_perm[inode];
    }
    if (nhdsze > 0) qmd_quotient_transform(node, x, adj, marker.data(), rchsze, rchset.data(), nbrhd.data());
  }
}

}  // namespace mv
