// Graphs of many kinds for the tests of the ordering and the symbolic
// factorisation: animal-model equations, random graphs, isolated nodes,
// dense rows, disconnected parts, grids, empty and complete graphs, each
// written as the upper triangle of a matrix by rows.
#pragma once
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "matrix/matrix_types.h"

namespace mv::test {

// An edge list over nodes 1..n.
struct graph {
  // Node count; edges may repeat, come in either order or join a node to itself, and to_ija
  // resolves all three.
  std::int32_t n = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> edges;
};

// The graph as an upper triangle by rows: the diagonal first, then the
// columns in increasing order or shuffled.
inline sparse_ija to_ija(const graph& g, std::mt19937& gen, bool shuffle_rows) {
  // Indexed by the smaller endpoint, 1..n, each holding that row's columns greater than it; index
  // 0 is never filled.
  std::vector<std::vector<std::int32_t>> rows(g.n + 1);
  std::set<std::pair<std::int32_t, std::int32_t>> seen;
  // Each edge is turned to i < j and kept only the first time, so {3, 1} after {1, 3} adds
  // nothing; self-loops are skipped because the diagonal is written anyway.
  for (auto [i, j] : g.edges) {
    if (i == j) continue;
    if (i > j) std::swap(i, j);
    if (seen.insert({i, j}).second) rows[i].push_back(j);
  }
  sparse_ija s;
  s.n = g.n;
  std::vector<std::int32_t> ja;
  // One-based row starts with n + 1 entries; ia(n + 1) is one past the last stored element.
  s.ia.allocate(std::int64_t{g.n} + 1);
  for (std::int32_t i = 1; i <= g.n; ++i) {
    s.ia(i) = static_cast<std::int64_t>(ja.size()) + 1;
    if (shuffle_rows) std::shuffle(rows[i].begin(), rows[i].end(), gen);
    else std::sort(rows[i].begin(), rows[i].end());
    // The diagonal leads every row even without a self-loop, so each row has at least one entry
    // and nel is at least n.
    ja.push_back(i);
    ja.insert(ja.end(), rows[i].begin(), rows[i].end());
  }
  s.ia(std::int64_t{g.n} + 1) = static_cast<std::int64_t>(ja.size()) + 1;
  s.nel = static_cast<std::int64_t>(ja.size());
  // At least one slot, so a graph of no nodes still gets arrays; every value is 1.0, so the matrix
  // carries only a pattern.
  s.ja.allocate(std::max<std::int64_t>(s.nel, 1));
  s.a.allocate(std::max<std::int64_t>(s.nel, 1), 1.0);
  for (std::int64_t k = 0; k < s.nel; ++k) s.ja(k + 1) = ja[k];
  return s;
}
// Node labels shuffled, so that no generator's numbering favours the routine.
inline void relabel(graph& g, std::mt19937& gen) {
  // to[0] stays 0 and only labels 1..n are shuffled, giving a permutation of the nodes.
  std::vector<std::int32_t> to(g.n + 1);
  std::iota(to.begin(), to.end(), 0);
  std::shuffle(to.begin() + 1, to.end(), gen);
  for (auto& [i, j] : g.edges) i = to[i], j = to[j];
}

// Mixed-model equations of an animal model: herd-years, then animals with
// sires (few, many progeny) and dams (within the herd) of earlier
// generations; records in a herd-year; every level expands into `traits`
// fully coupled equations.
inline graph animal_graph(std::int32_t animals, std::int32_t traits, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Two to six generations; herd-years are levels 1..hy and animal a is level hy + a.
  const std::int32_t generations = 2 + static_cast<std::int32_t>(gen() % 5);
  const std::int32_t herds = std::max<std::int32_t>(1, animals / (10 + static_cast<std::int32_t>(gen() % 60)));
  const std::int32_t hy = herds * generations;
  // Rounded up: 100 animals over 3 generations give 34 per generation, animals 1-34 in generation
  // 0.
  const std::int32_t per_gen = (animals + generations - 1) / generations;
  const std::int32_t sire_every = 5 + static_cast<std::int32_t>(gen() % 50);
  std::vector<std::int32_t> herd_of(animals + 1);
  std::vector<std::pair<std::int32_t, std::int32_t>> level_edges;
  for (std::int32_t a = 1; a <= animals; ++a) {
    const std::int32_t g = (a - 1) / per_gen, h = static_cast<std::int32_t>(gen() % herds);
    herd_of[a] = h;
    std::int32_t s = 0, d = 0;
    if (g > 0) {
      // Parents come from the two generations before g; sires only from every sire_every-th animal
      // from lo. With lo = 1, hi = 34, sire_every = 10: bulls = 3, sires 1, 11 or 21.
      const std::int32_t lo = std::max(1, (g - 2) * per_gen + 1), hi = g * per_gen;
      const std::int32_t bulls = std::max(1, (hi - lo + 1) / sire_every);
      s = lo + static_cast<std::int32_t>(gen() % bulls) * sire_every;
      // Up to 20 draws for a dam in the same herd other than the sire; herd_of[c] is already set
      // because c is at most hi, below a. No hit leaves the dam unknown.
      for (int tries = 0; tries < 20 && !d; ++tries) {
        const std::int32_t c = lo + static_cast<std::int32_t>(gen() % (hi - lo + 1));
        if (herd_of[c] == h && c != s) d = c;
      }
      // About one in ten sires and one in seven dams are then made unknown.
      if (u(gen) < 0.1) s = 0;
      if (u(gen) < 0.15) d = 0;
    }
    const std::int32_t al = hy + a;
    if (s) level_edges.push_back({al, hy + s});
    if (d) level_edges.push_back({al, hy + d});
    // With both parents known the sire and dam are coupled too.
    if (s && d) level_edges.push_back({hy + s, hy + d});
    // About 85% of animals get a record in their herd-year (herd h, generation g); the rest are
    // linked only through pedigree.
    if (u(gen) < 0.85) level_edges.push_back({h * generations + g + 1, al});
  }
  graph out;
  // Level l becomes equations traits(l - 1) + 1 .. traits * l; with 2 traits, level 3 is equations
  // 5 and 6.
  out.n = (hy + animals) * traits;
  auto eq = [traits](std::int32_t level, std::int32_t t) { return traits * (level - 1) + t; };
  for (std::int32_t l = 1; l <= hy + animals; ++l)
    for (std::int32_t t1 = 1; t1 <= traits; ++t1)
      for (std::int32_t t2 = t1 + 1; t2 <= traits; ++t2) out.edges.push_back({eq(l, t1), eq(l, t2)});
  // Coupled levels couple every pair of their traits, including different traits.
  for (auto [l1, l2] : level_edges)
    for (std::int32_t t1 = 1; t1 <= traits; ++t1)
      for (std::int32_t t2 = 1; t2 <= traits; ++t2) out.edges.push_back({eq(l1, t1), eq(l2, t2)});
  return out;
}

inline graph random_graph(std::int32_t n, double mean_degree, std::mt19937& gen) {
  graph g;
  g.n = n;
  // n * mean_degree / 2 endpoint pairs drawn uniformly; loops and repeats among them are later
  // dropped, so the stored degree can fall below mean_degree. Fewer than two nodes give no edges.
  const std::int64_t m = static_cast<std::int64_t>(n * mean_degree / 2);
  for (std::int64_t k = 0; k < m && n > 1; ++k)
    g.edges.push_back({1 + static_cast<std::int32_t>(gen() % n), 1 + static_cast<std::int32_t>(gen() % n)});
  return g;
}

// A random graph in which a share of the nodes has no neighbour.
inline graph with_isolated(std::int32_t n, double share, std::mt19937& gen) {
  graph g = random_graph(n, 3.0, gen);
  std::vector<char> lonely(n + 1, 0);
  // A node is isolated when a draw below 1000 falls under share * 1000; erase_if then removes
  // every edge touching it.
  for (std::int32_t i = 1; i <= n; ++i) lonely[i] = (gen() % 1000) < share * 1000;
  std::erase_if(g.edges, [&](auto e) { return lonely[e.first] || lonely[e.second]; });
  return g;
}

// A sparse graph with a few rows coupled to most of the others.
inline graph with_dense_rows(std::int32_t n, std::int32_t hubs, std::mt19937& gen) {
  graph g = random_graph(n, 2.5, gen);
  for (std::int32_t h = 0; h < hubs; ++h) {
    // Hubs may repeat; each links to about 80% of the nodes, itself included, a loop to_ija drops.
    const std::int32_t hub = 1 + static_cast<std::int32_t>(gen() % n);
    for (std::int32_t j = 1; j <= n; ++j)
      if (gen() % 10 < 8) g.edges.push_back({hub, j});
  }
  return g;
}

// Several unconnected parts of different kinds side by side.
inline graph disconnected(std::int32_t parts, std::mt19937& gen) {
  graph g;
  for (std::int32_t p = 0; p < parts; ++p) {
    // Part p takes nodes base + 1 .. base + size, size 1 to 40; g.n advances only after its edges
    // are made.
    const std::int32_t size = 1 + static_cast<std::int32_t>(gen() % 40), base = g.n;
    switch (gen() % 5) {
      case 0:  // path
        for (std::int32_t i = 1; i < size; ++i) g.edges.push_back({base + i, base + i + 1});
        break;
      case 1:  // star
        for (std::int32_t i = 2; i <= size; ++i) g.edges.push_back({base + 1, base + i});
        break;
      case 2:  // clique
        for (std::int32_t i = 1; i <= size; ++i)
          for (std::int32_t j = i + 1; j <= size; ++j) g.edges.push_back({base + i, base + j});
        break;
      case 3: {  // random
        graph r = random_graph(size, 3.0, gen);
        for (auto [i, j] : r.edges) g.edges.push_back({base + i, base + j});
        break;
      }
      default:  // grid
        for (std::int32_t i = 1; i <= size; ++i) {
          // Grid rows are 6 wide: i % 6 != 0 keeps a row's last node from joining the next row's
          // first, and i + 6 links a node to the one below.
          if (i % 6 != 0 && i < size) g.edges.push_back({base + i, base + i + 1});
          if (i + 6 <= size) g.edges.push_back({base + i, base + i + 6});
        }
    }
    g.n += size;
  }
  return g;
}

inline graph grid(std::int32_t rows, std::int32_t cols, bool diagonals) {
  graph g;
  g.n = rows * cols;
  // Row r and column c, both from 0, map to node r * cols + c + 1.
  auto at = [cols](std::int32_t r, std::int32_t c) { return r * cols + c + 1; };
  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < cols; ++c) {
      if (c + 1 < cols) g.edges.push_back({at(r, c), at(r, c + 1)});
      if (r + 1 < rows) g.edges.push_back({at(r, c), at(r + 1, c)});
      if (diagonals && r + 1 < rows && c + 1 < cols) g.edges.push_back({at(r, c), at(r + 1, c + 1)});
      if (diagonals && r + 1 < rows && c > 0) g.edges.push_back({at(r, c), at(r + 1, c - 1)});
    }
  return g;
}

// The graphs of the comparison, each with a name for the failure message.
inline std::vector<std::pair<std::string, sparse_ija>> named_graphs() {
  std::vector<std::pair<std::string, sparse_ija>> out;
  // A fixed seed, so the list is the same on every run.
  std::mt19937 gen(20261214);
  auto add = [&](std::string name, graph g, bool shuffle_labels) {
    if (shuffle_labels) relabel(g, gen);
    // Half the graphs, by coin, have their rows' columns shuffled instead of sorted.
    const bool shuffle_rows = gen() % 2;
    out.emplace_back(std::move(name), to_ija(g, gen, shuffle_rows));
  };
  for (int k = 0; k < 110; ++k) {
    // The first 100 animal models have up to 409 animals, the last 10 up to 2009; every third is
    // relabelled.
    const std::int32_t animals = 10 + static_cast<std::int32_t>(gen() % (k < 100 ? 400 : 2000));
    const std::int32_t traits = 1 + static_cast<std::int32_t>(gen() % 3);
    add("animal model " + std::to_string(k), animal_graph(animals, traits, gen), k % 3 == 2);
  }
  for (int k = 0; k < 100; ++k) {
    const std::int32_t n = 2 + static_cast<std::int32_t>(gen() % 600);
    const double degree = 0.5 + (gen() % 100) / 10.0;
    add("random " + std::to_string(k), random_graph(n, degree, gen), false);
  }
  for (int k = 0; k < 30; ++k)
    add("isolated nodes " + std::to_string(k),
        with_isolated(2 + static_cast<std::int32_t>(gen() % 300), (gen() % 90) / 100.0, gen), false);
  for (int k = 0; k < 30; ++k)
    add("dense rows " + std::to_string(k),
        with_dense_rows(3 + static_cast<std::int32_t>(gen() % 300), 1 + static_cast<std::int32_t>(gen() % 4), gen),
        false);
  for (int k = 0; k < 40; ++k)
    add("disconnected " + std::to_string(k), disconnected(1 + static_cast<std::int32_t>(gen() % 12), gen),
        k % 2 == 1);
  // Each size r gives an r by r + 3 grid without and with diagonals.
  for (std::int32_t r : {1, 2, 3, 7, 12, 20})
    for (bool d : {false, true}) add("grid " + std::to_string(r), grid(r, r + 3, d), false);
  // Orders 1, 2, 3 and 17; at order 1 the complete graph has no edges either.
  for (std::int32_t n : {1, 2, 3, 17}) {
    graph empty;
    empty.n = n;
    add("no edges " + std::to_string(n), empty, false);
    graph complete;
    complete.n = n;
    for (std::int32_t i = 1; i <= n; ++i)
      for (std::int32_t j = i + 1; j <= n; ++j) complete.edges.push_back({i, j});
    add("complete " + std::to_string(n), complete, false);
  }
  return out;
}

}  // namespace mv::test
