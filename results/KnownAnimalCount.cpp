#include "KnownAnimalCount.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "MinCostFlow.h"

namespace {

// A join the count forces is dearer than any link the linking itself could have made: the two
// ends were left unjoined there, each at the cost of ending alone.
constexpr double kForcedJoinBase = 1.5;
// A frame in contact with another track counts a quarter of a free one: a chain in contact for
// most of its life may be a second track riding on an animal already followed.
constexpr double kContactFrameWeight = 0.25;
// Where a chain can reach many later ones, only the cheapest few could be chosen.
constexpr std::size_t kJoinsPerChain = 8;

// How far an animal walks between the end of one chain and the start of another: a body length,
// and the speed few animals exceed for every frame between them (of the gap, or the overlap).
double reachBetween(const Chain& from, const Chain& to, const ChainScale& scale) {
  return scale.bodyLength + scale.topSpeed * std::abs(to.firstFrame - from.lastFrame);
}

// Frames of `from` that a join to `to` gives up (0 when `to` starts after `from` ends).
int overlapOf(const Chain& from, const Chain& to) {
  return std::max(0, from.lastFrame - to.firstFrame + 1);
}

// `to` may follow `from` when it starts within from's last tracklet or later, and within three
// times an animal's reach: farther is never one animal.
bool mayFollow(const Chain& from, const Chain& to, const ChainScale& scale) {
  return to.firstFrame > from.lastPieceFrame &&
         (to.startPosition - from.endPosition).norm() <= 3.0 * reachBetween(from, to, scale);
}

struct JoinEdge {
  int from;
  int to;
  double cost;
  int edge = -1;  // in the flow
};

std::vector<JoinEdge> possibleJoins(const std::vector<Chain>& chains, const ChainScale& scale) {
  std::vector<JoinEdge> joins;
  for (int a = 0; a < static_cast<int>(chains.size()); ++a) {
    std::vector<JoinEdge> fromA;
    for (int b = 0; b < static_cast<int>(chains.size()); ++b)
      if (b != a && mayFollow(chains[a], chains[b], scale))
        fromA.push_back({a, b, chainJoinCost(chains[a], chains[b], scale)});
    std::sort(fromA.begin(), fromA.end(),
              [](const JoinEdge& x, const JoinEdge& y) { return x.cost < y.cost; });
    if (fromA.size() > kJoinsPerChain) fromA.resize(kJoinsPerChain);
    joins.insert(joins.end(), fromA.begin(), fromA.end());
  }
  return joins;
}

// How much dearer the next best join for the same end or the same start is.
double marginOf(const JoinEdge& chosen, const std::vector<JoinEdge>& joins) {
  double margin = 1.0;
  for (const JoinEdge& other : joins)
    if (&other != &chosen && (other.from == chosen.from || other.to == chosen.to))
      margin = std::min(margin, other.cost - chosen.cost);
  return margin;
}

// The frames each identity occupies, from its first chain's start to its last chain's end.
std::vector<std::pair<int, int>> identitySpans(const std::vector<Chain>& chains,
                                               const AnimalAssignment& assignment) {
  std::vector<int> next(chains.size(), -1);
  std::vector<bool> joined(chains.size(), false);
  for (const ChainJoin& join : assignment.joins) {
    next[join.from] = join.to;
    joined[join.to] = true;
  }
  std::vector<std::pair<int, int>> spans;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (!assignment.kept[c] || joined[c]) continue;
    int last = static_cast<int>(c);
    while (next[last] >= 0) last = next[last];
    spans.push_back({chains[c].firstFrame, chains[last].lastFrame});
  }
  return spans;
}

// Chains no animal could take (no join reaches them) are kept as identities of their own where
// every frame of theirs still has fewer identities than animals, longest first: only what would
// put more identities than animals on a frame is dropped.
void keepWhereRoomIsLeft(const std::vector<Chain>& chains, int animals,
                         AnimalAssignment* assignment) {
  int first = chains.front().firstFrame, last = chains.front().lastFrame;
  for (const Chain& chain : chains) {
    first = std::min(first, chain.firstFrame);
    last = std::max(last, chain.lastFrame);
  }
  std::vector<int> identities(static_cast<std::size_t>(last - first + 1), 0);
  for (const auto& [from, to] : identitySpans(chains, *assignment))
    for (int frame = from; frame <= to; ++frame) ++identities[frame - first];

  std::vector<int> left;
  for (int c = 0; c < static_cast<int>(chains.size()); ++c)
    if (!assignment->kept[c]) left.push_back(c);
  const auto length = [&](int c) { return chains[c].lastFrame - chains[c].firstFrame; };
  std::stable_sort(left.begin(), left.end(), [&](int a, int b) { return length(a) > length(b); });
  for (int c : left) {
    const auto from = identities.begin() + (chains[c].firstFrame - first);
    const auto to = identities.begin() + (chains[c].lastFrame - first) + 1;
    if (*std::max_element(from, to) >= animals) continue;
    for (auto frame = from; frame != to; ++frame) ++*frame;
    assignment->kept[c] = true;
  }
}

}  // namespace

double chainJoinCost(const Chain& from, const Chain& to, const ChainScale& scale) {
  const double distance = (to.startPosition - from.endPosition).norm();
  double cost = kForcedJoinBase + distance / reachBetween(from, to, scale) + overlapOf(from, to);
  const double moving = 0.05 * scale.bodyLength;
  if (from.endVelocity.norm() > moving && to.startVelocity.norm() > moving)
    cost += 0.25 * (1.0 - from.endVelocity.normalized().dot(to.startVelocity.normalized()));
  if (from.kind != to.kind) cost += 0.5;
  return cost;
}

AnimalAssignment assignChainsToAnimals(const std::vector<Chain>& chains, int animals,
                                       const ChainScale& scale) {
  const int n = static_cast<int>(chains.size());
  AnimalAssignment result;
  result.kept.assign(chains.size(), true);
  if (animals <= 0 || n <= animals) return result;

  // Nodes: source, sink, then each chain's entry (2 + 2c) and exit (3 + 2c). Passing through a
  // chain earns its frames (see kContactFrameWeight); a join costs a few frames' worth, so
  // coverage comes first.
  const int source = 0, sink = 1;
  MinCostFlow flow(2 + 2 * n);
  std::vector<int> through(chains.size());
  for (int c = 0; c < n; ++c) {
    flow.addEdge(source, 2 + 2 * c, 0.0);
    const double span = chains[c].lastFrame - chains[c].firstFrame + 1;
    const double frames =
        chains[c].freeFrames + kContactFrameWeight * (span - chains[c].freeFrames);
    through[c] = flow.addEdge(2 + 2 * c, 3 + 2 * c, -frames);
    flow.addEdge(3 + 2 * c, sink, 0.0);
  }
  std::vector<JoinEdge> joins = possibleJoins(chains, scale);
  for (JoinEdge& join : joins) join.edge = flow.addEdge(3 + 2 * join.from, 2 + 2 * join.to, join.cost);
  flow.send(source, sink, animals);

  for (int c = 0; c < n; ++c) result.kept[c] = flow.flowOn(through[c]);
  for (const JoinEdge& join : joins)
    if (flow.flowOn(join.edge)) result.joins.push_back({join.from, join.to, marginOf(join, joins)});
  keepWhereRoomIsLeft(chains, animals, &result);
  return result;
}
