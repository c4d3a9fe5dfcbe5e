#include <gtest/gtest.h>

#include <vector>

#include "MinCostFlow.h"

namespace {

struct Arc {
  int from, to;
  double cost;
};

// Nodes 0 (source) and 1 (sink). Each case: the arcs, the units asked for, the units sent and the
// arcs that carry flow.
TEST(MinCostFlow, SendsTheCheapestUnitsAndReroutesWhereAnotherUnitNeedsTheWay) {
  struct Case {
    const char* name;
    int nodes;
    std::vector<Arc> arcs;
    int units;
    int sent;
    std::vector<bool> flow;
  };
  const std::vector<Case> cases = {
      {"two separate rewarding ways", 4,
       {{0, 2, 0}, {2, 1, -3}, {0, 3, 0}, {3, 1, -2}}, 5, 2, {true, true, true, true}},
      {"a unit that would only cost is not sent", 3, {{0, 2, 0}, {2, 1, 4}}, 1, 0, {false, false}},
      {"the cheapest of two ways for one unit", 4,
       {{0, 2, 0}, {2, 1, -1}, {0, 3, 0}, {3, 1, -5}}, 1, 1, {false, false, true, true}},
      // The first unit takes 0-2-3-1 (cost -10); the second needs 2-3's way back: 0-2-1 and
      // 0-3-1 together cost -12, two less than the first unit alone.
      {"the second unit undoes the first's middle arc", 4,
       {{0, 2, -4}, {2, 3, -2}, {3, 1, -4}, {2, 1, -1}, {0, 3, -3}}, 2, 2,
       {true, false, true, true, true}},
  };
  for (const Case& c : cases) {
    MinCostFlow flow(c.nodes);
    std::vector<int> edges;
    for (const Arc& arc : c.arcs) edges.push_back(flow.addEdge(arc.from, arc.to, arc.cost));
    EXPECT_EQ(flow.send(0, 1, c.units), c.sent) << c.name;
    for (std::size_t k = 0; k < edges.size(); ++k)
      EXPECT_EQ(flow.flowOn(edges[k]), c.flow[k]) << c.name << ", arc " << k;
  }
}

}  // namespace
