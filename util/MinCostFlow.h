#pragma once

#include <vector>

// Minimum-cost flow on a small sparse graph of unit-capacity edges, by successive shortest paths
// (Bellman-Ford with a queue, so edge costs may be negative as long as the graph has no negative
// cycle, as in a graph whose edges all point forward in time).
class MinCostFlow {
 public:
  explicit MinCostFlow(int nodes);

  // Adds an edge of capacity 1; returns its index for flowOn.
  int addEdge(int from, int to, double cost);

  // Sends up to `units` units from source to sink, one shortest path at a time, and stops early
  // when no path is left or the cheapest one would not lower the total cost. Returns the units
  // sent.
  int send(int source, int sink, int units);

  bool flowOn(int edge) const { return edges_[2 * edge].capacity == 0; }

 private:
  struct Edge {
    int to;
    int capacity;
    double cost;
  };
  bool cheapestPath(int source, int sink, std::vector<int>* edgeInto, double* cost) const;

  std::vector<Edge> edges_;  // each edge followed by its reverse
  std::vector<std::vector<int>> outgoing_;
};
