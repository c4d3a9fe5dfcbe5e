/*
 * Sends flow one unit at a time along the cheapest remaining path. Edges are stored in pairs, the
 * forward one at 2k and its reverse at 2k + 1, so e ^ 1 gives the partner of e. Using an edge
 * opens its reverse at the negated cost, which lets a later path undo an earlier choice. Add the
 * edges first, then call send() and read flowOn(); capacities stay changed, so another send()
 * continues from there.
 */
#include "MinCostFlow.h"

#include <deque>
#include <limits>

MinCostFlow::MinCostFlow(int nodes) : outgoing_(static_cast<std::size_t>(nodes)) {}

int MinCostFlow::addEdge(int from, int to, double cost) {
  const int index = static_cast<int>(edges_.size()) / 2;
  outgoing_[static_cast<std::size_t>(from)].push_back(static_cast<int>(edges_.size()));
  edges_.push_back({to, 1, cost});
  outgoing_[static_cast<std::size_t>(to)].push_back(static_cast<int>(edges_.size()));
  edges_.push_back({from, 0, -cost});
  return index;
}

bool MinCostFlow::cheapestPath(int source, int sink, std::vector<int>* edgeInto,
                               double* cost) const {
  const double unreached = std::numeric_limits<double>::infinity();
  std::vector<double> distance(outgoing_.size(), unreached);
  std::vector<bool> queued(outgoing_.size(), false);
  edgeInto->assign(outgoing_.size(), -1);
  std::deque<int> queue{source};
  distance[static_cast<std::size_t>(source)] = 0.0;
  // Costs are sums of a few terms; a tolerance keeps rounding from relabelling a node forever.
  constexpr double kTolerance = 1e-9;
  while (!queue.empty()) {
    const int node = queue.front();
    queue.pop_front();
    queued[static_cast<std::size_t>(node)] = false;
    for (int e : outgoing_[static_cast<std::size_t>(node)]) {
      const Edge& edge = edges_[static_cast<std::size_t>(e)];
      if (edge.capacity == 0) continue;
      const double through = distance[static_cast<std::size_t>(node)] + edge.cost;
      if (through + kTolerance >= distance[static_cast<std::size_t>(edge.to)]) continue;
      distance[static_cast<std::size_t>(edge.to)] = through;
      (*edgeInto)[static_cast<std::size_t>(edge.to)] = e;
      // A node already waiting is not queued twice; it is expanded with its newest distance when
      // popped.
      if (!queued[static_cast<std::size_t>(edge.to)]) {
        queued[static_cast<std::size_t>(edge.to)] = true;
        queue.push_back(edge.to);
      }
    }
  }
  *cost = distance[static_cast<std::size_t>(sink)];
  return *cost < unreached;
}

int MinCostFlow::send(int source, int sink, int units) {
  int sent = 0;
  std::vector<int> edgeInto;
  double cost = 0.0;
  // With units = 3 and successive path costs -5, -2 and 1, two units are sent; a path costing
  // exactly 0 also ends the loop.
  while (sent < units && cheapestPath(source, sink, &edgeInto, &cost) && cost < 0.0) {
    for (int node = sink; node != source;) {
      const int e = edgeInto[static_cast<std::size_t>(node)];
      edges_[static_cast<std::size_t>(e)].capacity -= 1;
      edges_[static_cast<std::size_t>(e ^ 1)].capacity += 1;
      node = edges_[static_cast<std::size_t>(e ^ 1)].to;
    }
    ++sent;
  }
  return sent;
}
