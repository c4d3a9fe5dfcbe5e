#include "TrackStitching.h"

#include <algorithm>
#include <cmath>

#include "KrdWriter.h"

namespace {

int lastFrame(const Track& track) {
  return track.startFrame + static_cast<int>(track.poses.size()) - 1;
}

Eigen::Vector2d position(const Eigen::Matrix4f& pose) {
  return {static_cast<double>(pose(0, 3)), static_cast<double>(pose(1, 3))};
}

// Mean velocity in pixels per frame over the last few poses; poses are one per frame.
Eigen::Vector2d headingVelocity(const Track& track) {
  const int count = std::min<int>(kStitchVelocityPoses, static_cast<int>(track.poses.size()));
  if (count < 2) return Eigen::Vector2d::Zero();
  const Eigen::Vector2d last = position(track.poses.back());
  const Eigen::Vector2d first = position(track.poses[track.poses.size() - count]);
  return (last - first) / static_cast<double>(count - 1);
}

bool follows(const Track& predecessor, const Track& successor, const StitchOptions& options) {
  if (predecessor.modelIndex != successor.modelIndex) return false;
  const int gap = successor.startFrame - lastFrame(predecessor);
  if (gap < 1 || gap > options.maxGapFrames) return false;
  const Eigen::Vector2d predicted =
      position(predecessor.poses.back()) + headingVelocity(predecessor) * gap;
  // NaN positions fail this comparison and so never join.
  return (position(successor.poses.front()) - predicted).norm() <= options.maxDistance;
}

}  // namespace

StitchResult stitchTracks(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                          const StitchOptions& options) {
  std::vector<const Track*> written;
  for (const std::vector<Track*>* list : {&deadTracks, &tracks})
    for (const Track* track : *list)
      if (isWrittenToKrd(*track)) written.push_back(track);

  const std::size_t n = written.size();
  std::vector<int> successorCount(n, 0), predecessorCount(n, 0);
  std::vector<std::size_t> onlySuccessor(n, n);
  if (options.maxGapFrames > 0) {
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t s = 0; s < n; ++s)
        if (p != s && follows(*written[p], *written[s], options)) {
          ++successorCount[p];
          ++predecessorCount[s];
          onlySuccessor[p] = s;
        }
  }

  // An unambiguous link: one candidate each way.
  std::vector<std::size_t> next(n, n);
  std::vector<bool> hasPredecessor(n, false);
  StitchResult result;
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t s = onlySuccessor[p];
    if (successorCount[p] == 1 && predecessorCount[s] == 1) {
      next[p] = s;
      hasPredecessor[s] = true;
      ++result.joins;
    }
  }

  // Successors start strictly later than their predecessors, so the links form no cycle and
  // every chain is reached from its one first piece.
  for (std::size_t head = 0; head < n; ++head) {
    if (hasPredecessor[head]) continue;
    for (std::size_t k = head; k != n; k = next[k]) result.idOf[written[k]->id] = written[head]->id;
  }
  return result;
}

int stitchedId(const StitchResult& result, int trackId) {
  const auto found = result.idOf.find(trackId);
  return found == result.idOf.end() ? trackId : found->second;
}
